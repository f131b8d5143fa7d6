// Scene import through Assimp: our own COLLADA, 3DS and DXF files and an FBX file made from our
// OBJ by Assimp's exporter come back corner for corner, their shared points and texture
// coordinates shared; polygon sizes, pages and merged meshes; damaged and oversized files fail.
#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "document/components/mesh_model.h"
#include "document/photos/meta_data.h"
#include "formats/mesh/dae_meshes.h"
#include "formats/mesh/dxf_meshes.h"
#include "formats/mesh/fbx_export.h"
#include "formats/mesh/fbx_import.h"
#include "formats/mesh/meshes_3ds.h"
#include "formats/mesh/obj_meshes.h"
#include "formats/mesh/testing/assimp_oracle.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "foundation/testing/test_scratch_directory.h"
#include "image/core/decode_budget.h"

namespace orb {
namespace fbx_import_test {

using mesh_format_test::cornersOf;
using mesh_format_test::FaceCorners;

// The faces as a multiset of their corner positions (rotated to start at the smallest corner,
// and reversed when `reverse`), so that face order and starting corner do not matter.
std::multiset<std::vector<float>> faceSet(const std::vector<FaceCorners>& faces, bool reverse) {
    std::multiset<std::vector<float>> out;
    for (const FaceCorners& f : faces) {
        std::array<std::array<float, 3>, 3> p = f.p;
        if (reverse) {
            std::swap(p[0], p[2]);
        }
        const auto smallest = std::min_element(p.begin(), p.end()) - p.begin();
        std::vector<float> key;
        for (int k = 0; k < 3; ++k) {
            const auto& c = p[(smallest + k) % 3];
            key.insert(key.end(), c.begin(), c.end());
        }
        out.insert(key);
    }
    return out;
}

bool importFile(const std::string& path, MeshModel& model, std::string* error = nullptr) {
    const auto reader = MeshReader::create(meshFormatFromPath(path));
    EXPECT_NE(dynamic_cast<MeshReaderFBX*>(reader.get()), nullptr) << path;
    const bool ok = reader->read(&model, path, ProgressCallback());
    if (error) {
        *error = reader->error();
    }
    return ok;
}

TEST(FbxImport, OurOwnFilesComeBackCornerForCorner) {
    auto model = mesh_format_test::texturedGrid(3, {0, 1});
    ScratchDirectory dir;
    MeshWriterDAE dae;
    dae.precision = 6;
    MeshWriter3DS tds;
    MeshWriterDXF dxf(true);
    dxf.precision = 6;
    const struct {
        MeshWriter* writer;
        const char* name;
        bool reversed;
        bool textured;
    } cases[] = {
        {&dae, "m.dae", false, true}, {&tds, "m.3ds", false, true}, {&dxf, "m.dxf", true, false}};
    const auto ours = cornersOf(*model->mesh());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.writer->write(model.get(), dir / c.name, ProgressCallback()));
        MeshModel back;
        std::string error;
        ASSERT_TRUE(importFile(dir / c.name, back, &error)) << error;
        EXPECT_EQ(faceSet(cornersOf(*back.mesh()), c.reversed), faceSet(ours, false));
        // The grid's shared points come back shared, not one vertex per corner.
        EXPECT_EQ(back.mesh()->vertices.size(), model->mesh()->vertices.size());
        if (!c.textured) {
            continue;
        }
        // Each corner keeps its texture coordinates through the weld.
        std::map<std::array<float, 3>, std::array<float, 2>> uvAt;
        for (const FaceCorners& f : ours) {
            for (int k = 0; k < 3; ++k) {
                uvAt[f.p[k]] = f.uv[k];
            }
        }
        for (const FaceCorners& f : cornersOf(*back.mesh())) {
            for (int k = 0; k < 3; ++k) {
                ASSERT_EQ(uvAt.count(f.p[k]), 1u);
                EXPECT_EQ(f.uv[k], uvAt[f.p[k]]);
            }
        }
        // Equal texture coordinates share one texture vertex, as equal positions share one
        // vertex: the grid's per-corner coordinates are equal wherever their points are.
        std::set<std::array<float, 2>> uvs;
        for (const auto& [point, uv] : uvAt) {
            uvs.insert(uv);
        }
        EXPECT_EQ(back.mesh()->texVertices.size(), uvs.size());
        // Faces of one page of ours share one page of theirs, and pages stay apart.
        const auto theirs = cornersOf(*back.mesh());
        std::map<std::vector<float>, std::int32_t> pageOf;
        for (const FaceCorners& f : theirs) {
            pageOf[*faceSet({f}, false).begin()] = f.page;
        }
        std::map<std::int32_t, std::set<std::int32_t>> mapped;
        for (const FaceCorners& f : ours) {
            mapped[f.page].insert(pageOf.at(*faceSet({f}, false).begin()));
        }
        ASSERT_EQ(mapped.size(), 2u);
        EXPECT_EQ(mapped[0].size(), 1u);
        EXPECT_EQ(mapped[1].size(), 1u);
        EXPECT_NE(*mapped[0].begin(), *mapped[1].begin());
    }
}

TEST(FbxImport, QuadsOfAnFbxFileRecordTheirSize) {
    auto model = mesh_format_test::quadGrid(2);
    model->meta()->setValue("model/mesh_face_size", "4");
    ScratchDirectory dir;
    MeshWriterOBJ obj;
    ASSERT_TRUE(obj.write(model.get(), dir / "q.obj", ProgressCallback()));
    // Assimp 5.2 cannot read its own binary FBX back; its ascii FBX it can.
    assimp_oracle::convert(dir / "q.obj", dir / "q.fbx", "fbxa");
    MeshModel back;
    std::string error;
    ASSERT_TRUE(importFile(dir / "q.fbx", back, &error)) << error;
    EXPECT_EQ(back.meta()->value("model/mesh_face_size"), "4");
    EXPECT_EQ(faceSet(cornersOf(*back.mesh()), false), faceSet(cornersOf(*model->mesh()), false));
    // Triangles and quads mixed: no size.
    ScratchDirectory other;
    other.write("mixed.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 2 0\nf 1 2 3 4\nf 3 5 4\n");
    assimp_oracle::convert(other / "mixed.obj", other / "mixed.fbx", "fbxa");
    MeshModel mixed;
    ASSERT_TRUE(importFile(other / "mixed.fbx", mixed, &error)) << error;
    EXPECT_EQ(mixed.mesh()->faces.size(), 3u);
    EXPECT_FALSE(mixed.meta()->contains("model/mesh_face_size"));
}

TEST(FbxImport, SeveralMeshesMerge) {
    ScratchDirectory dir;
    dir.write("two.obj",
              "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 5 5\nv 5 6 5\nv 5 5 6\n"
              "o a\nf 1 2 3\no b\nf 4 5 6\nf 4 6 7\n");
    assimp_oracle::convert(dir / "two.obj", dir / "two.dae", "collada");
    MeshModel back;
    std::string error;
    ASSERT_TRUE(importFile(dir / "two.dae", back, &error)) << error;
    EXPECT_EQ(back.mesh()->faces.size(), 3u);
    EXPECT_EQ(back.mesh()->vertices.size(), 7u);
    back.validate();
    for (const auto& f : back.mesh()->faces) {
        for (const std::uint32_t v : f.v) {
            EXPECT_LT(v, back.mesh()->vertices.size());
        }
    }
}

TEST(FbxImport, DamagedAndOversizedFilesFail) {
    ScratchDirectory dir;
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"garbage.fbx", std::string(1000, 'x')},
        {"cut.dae", "<?xml version=\"1.0\"?><COLLADA><library_geometries><geometry>"},
        {"empty.fbx", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        MeshModel model;
        std::string error;
        EXPECT_FALSE(importFile(dir / c.name, model, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(model.mesh()->vertices.empty());
    }
    auto grid = mesh_format_test::quadGrid(2);
    MeshWriterDAE dae;
    ASSERT_TRUE(dae.write(grid.get(), dir / "g.dae", ProgressCallback()));
    const std::uint64_t size = std::filesystem::file_size(dir / "g.dae");
    for (const std::uint64_t budget : {size - 1, std::uint64_t(1) << 30}) {
        ScopedDecodeBudget scope(budget);
        MeshModel model;
        std::string error;
        EXPECT_EQ(importFile(dir / "g.dae", model, &error), budget != size - 1) << error;
    }
}

// --- Hostile scenes: files that nest, link or expand past the limits, generated here. ---

// A COLLADA document of one triangle whose visual scene holds `nodes` (the triangle instanced by
// <instance_geometry url="#g"/> where a node wants it) and `library`, a node library.
std::string colladaScene(const std::string& nodes, const std::string& library = "") {
    return "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
           "COLLADASchema\" version=\"1.4.1\"><library_geometries><geometry id=\"g\"><mesh>"
           "<source id=\"p\"><float_array id=\"pa\" count=\"9\">0 0 0 1 0 0 0 1 0</float_array>"
           "<technique_common><accessor source=\"#pa\" count=\"3\" stride=\"3\"><param name=\"X\" "
           "type=\"float\"/><param name=\"Y\" type=\"float\"/><param name=\"Z\" type=\"float\"/>"
           "</accessor></technique_common></source><vertices id=\"v\"><input "
           "semantic=\"POSITION\" source=\"#p\"/></vertices><triangles count=\"1\"><input "
           "semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh>"
           "</geometry></library_geometries>" +
           (library.empty() ? "" : "<library_nodes>" + library + "</library_nodes>") +
           "<library_visual_scenes><visual_scene id=\"s\">" + nodes +
           "</visual_scene></library_visual_scenes><scene><instance_visual_scene url=\"#s\"/>"
           "</scene></COLLADA>\n";
}

// `levels` nodes nested in one another, the innermost holding the triangle.
std::string nestedColladaNodes(int levels) {
    std::string open;
    std::string close;
    for (int i = 0; i < levels; ++i) {
        open += "<node id=\"n" + std::to_string(i) + "\">";
        close += "</node>";
    }
    return open + "<instance_geometry url=\"#g\"/>" + close;
}

// An ASCII FBX file of one triangle in one model, made by Assimp's exporter.
std::string asciiFbxTriangle(const ScratchDirectory& dir) {
    dir.write("tri.obj", "o tri\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    assimp_oracle::convert(dir / "tri.obj", dir / "tri.fbx", "fbxa");
    std::ifstream in(dir / "tri.fbx", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The triangle's model placed below a chain of `chain` empty models (so at level chain + 1),
// and, with `ring`, the chain's first model made a child of its last as well.
std::string fbxModelChain(const std::string& triangle, int chain, bool ring) {
    const std::size_t model = triangle.find("\tModel: ");
    EXPECT_NE(model, std::string::npos);
    const std::string id = triangle.substr(model + 8, triangle.find(',', model) - model - 8);
    const std::string rootLink = "C: \"OO\", " + id + ", 0\n";
    const std::size_t link = triangle.find(rootLink);
    EXPECT_NE(link, std::string::npos);
    std::string models;
    std::string links;
    for (int i = 0; i < chain; ++i) {
        const std::string self = std::to_string(5000000 + i);
        models += "\tModel: " + self + ", \"Model::c" + std::to_string(i) +
                  "\", \"Null\" {\n\t\tVersion: 232\n\t}\n";
        links +=
            "\tC: \"OO\", " + self + ", " + (i == 0 ? "0" : std::to_string(5000000 + i - 1)) + "\n";
    }
    if (ring) {
        links += "\tC: \"OO\", 5000000, " + std::to_string(5000000 + chain - 1) + "\n";
    }
    const std::string parent = chain == 0 ? "0" : std::to_string(5000000 + chain - 1);
    std::string out = triangle;
    out.replace(link, rootLink.size(), "C: \"OO\", " + id + ", " + parent + "\n" + links);
    out.insert(model, models);
    return out;
}

// `levels` scopes nested in one another at the file's top level, after the triangle.
std::string fbxNestedScopes(const std::string& triangle, int levels) {
    std::string open;
    std::string close;
    for (int i = 0; i < levels; ++i) {
        open += "Deep: {\n";
        close += "}\n";
    }
    return triangle + open + close;
}

// A binary FBX 7.4 node record (32-bit header fields) at `offset` of the file.
struct FbxRecord {
    std::string name;
    std::string properties;
    int propertyCount = 0;
    std::vector<FbxRecord> children;

    FbxRecord& id(std::int64_t v) {
        properties += 'L' + std::string(reinterpret_cast<const char*>(&v), 8);
        ++propertyCount;
        return *this;
    }
    FbxRecord& text(const std::string& v) {
        const std::uint32_t n = std::uint32_t(v.size());
        properties += 'S' + std::string(reinterpret_cast<const char*>(&n), 4) + v;
        ++propertyCount;
        return *this;
    }
    std::string bytes(std::size_t offset) const {
        std::string body = properties;
        const std::size_t head = 13 + name.size();
        if (!children.empty()) {
            for (const FbxRecord& c : children) {
                body += c.bytes(offset + head + body.size());
            }
            body += std::string(13, '\0');
        }
        const std::uint32_t fields[3] = {std::uint32_t(offset + head + body.size()),
                                         std::uint32_t(propertyCount),
                                         std::uint32_t(properties.size())};
        return std::string(reinterpret_cast<const char*>(fields), 12) + char(name.size()) + name +
               body;
    }
};

std::string binaryFbx(const std::vector<FbxRecord>& top) {
    const std::uint32_t version = 7400;
    std::string out = std::string("Kaydara FBX Binary  \0\x1a\0", 23) +
                      std::string(reinterpret_cast<const char*>(&version), 4);
    for (const FbxRecord& r : top) {
        out += r.bytes(out.size());
    }
    return out + std::string(13, '\0');
}

// DXF group pairs, one "code\nvalue\n" each.
std::string dxfPairs(const std::vector<std::pair<int, std::string>>& pairs) {
    std::string out;
    for (const auto& [code, value] : pairs) {
        out += std::to_string(code) + "\n" + value + "\n";
    }
    return out;
}

// Blocks B0 (one triangle face) to B<levels>, each inserting the one before it `copies` times,
// and the entities inserting the last (or, with `self`, a block that inserts itself).
std::string dxfInsertions(int levels, int copies, bool self) {
    std::vector<std::pair<int, std::string>> p = {
        {0, "SECTION"}, {2, "BLOCKS"}, {0, "BLOCK"}, {2, "B0"}};
    const std::vector<std::pair<int, std::string>> face = {
        {0, "3DFACE"}, {8, "0"},  {10, "0"}, {20, "0"}, {30, "0"}, {11, "1"}, {21, "0"},
        {31, "0"},     {12, "0"}, {22, "1"}, {32, "0"}, {13, "0"}, {23, "1"}, {33, "0"}};
    p.insert(p.end(), face.begin(), face.end());
    p.push_back({0, "ENDBLK"});
    for (int level = 1; level <= levels; ++level) {
        p.push_back({0, "BLOCK"});
        p.push_back({2, "B" + std::to_string(level)});
        for (int c = 0; c < copies; ++c) {
            p.push_back({0, "INSERT"});
            p.push_back({8, "0"});
            p.push_back({2, "B" + std::to_string(self ? level : level - 1)});
        }
        p.push_back({0, "ENDBLK"});
    }
    const std::vector<std::pair<int, std::string>> tail = {
        {0, "ENDSEC"}, {0, "SECTION"}, {2, "ENTITIES"},
        {0, "INSERT"}, {8, "0"},       {2, "B" + std::to_string(levels)}};
    p.insert(p.end(), tail.begin(), tail.end());
    p.insert(p.end(), face.begin(), face.end());
    p.push_back({0, "ENDSEC"});
    p.push_back({0, "EOF"});
    return dxfPairs(p);
}

// Hostile scenes of every kind: each refused before Assimp reads it, with the limit
// it passed named, no crash and an empty mesh.
TEST(FbxImport, FilesThatNestLinkOrExpandTooFarAreRefused) {
    ScratchDirectory dir;
    const std::string triangle = asciiFbxTriangle(dir);
    std::string doubling;
    for (int i = 0; i < 40; ++i) {
        const std::string next = "#d" + std::to_string(i + 1);
        doubling += "<node id=\"d" + std::to_string(i) + "\"><instance_node url=\"" + next +
                    "\"/><instance_node url=\"" + next + "\"/></node>";
    }
    doubling += "<node id=\"d40\"><instance_geometry url=\"#g\"/></node>";
    FbxRecord deep{"Objects", "", 0, {}};
    FbxRecord* at = &deep;
    for (int i = 0; i < 2000; ++i) {
        at->children.push_back({"Deep", "", 0, {}});
        at = &at->children.back();
    }
    at->id(1);
    FbxRecord objects{"Objects", "", 0, {}};
    objects.children.push_back(FbxRecord{"Model", "", 0, {}}.id(7).text("Model::a").text("Null"));
    objects.children.push_back(FbxRecord{"Model", "", 0, {}}.id(8).text("Model::b").text("Null"));
    FbxRecord connections{"Connections", "", 0, {}};
    connections.children.push_back(FbxRecord{"C", "", 0, {}}.text("OO").id(7).id(0));
    connections.children.push_back(FbxRecord{"C", "", 0, {}}.text("OO").id(8).id(7));
    connections.children.push_back(FbxRecord{"C", "", 0, {}}.text("OO").id(7).id(8));
    struct Case {
        const char* name;
        std::string bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"nested.dae", colladaScene(nestedColladaNodes(10000)), "elements nest deeper than"},
        {"self.dae",
         colladaScene("<node id=\"a\"><instance_node url=\"#a\"/>"
                      "<instance_geometry url=\"#g\"/></node>"),
         "cycle through node \"a\""},
        {"ring.dae",
         colladaScene("<node id=\"top\"><instance_node url=\"#a\"/></node>",
                      "<node id=\"a\"><instance_node url=\"#b\"/></node>"
                      "<node id=\"b\"><instance_node url=\"#a\"/></node>"),
         "cycle"},
        {"named.dae", colladaScene("<node name=\"x\"><instance_node url=\"#x\"/></node>"), "cycle"},
        {"doubling.dae",
         colladaScene("<node id=\"top\"><instance_node url=\"#d0\"/></node>", doubling),
         "expands into more than"},
        {"scopes.fbx", fbxNestedScopes(triangle, 100000), "scopes nest deeper than 1024 levels"},
        {"chain.fbx", fbxModelChain(triangle, 2000, false), "nest deeper than 1024 levels"},
        {"ring.fbx", fbxModelChain(triangle, 2, true), "cycle through node \"Model 5000000\""},
        {"records.fbx", binaryFbx({deep}), "node records nest deeper than 1024 levels"},
        {"binary-ring.fbx", binaryFbx({objects, connections}), "cycle"},
        {"self.dxf", dxfInsertions(1, 1, true), "the block \"B1\" inserts itself"},
        {"bomb.dxf", dxfInsertions(12, 10, false), "copy more than"},
        {"obj.fbx", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "not an FBX, 3DS, COLLADA or DXF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        MeshModel model;
        std::string error;
        EXPECT_FALSE(importFile(dir / c.name, model, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(model.mesh()->vertices.empty());
    }
}

// The depth limit from both sides, for COLLADA nodes nested and instanced, FBX models and FBX
// scopes: 1024 levels import (on the import's own stack, whatever the test thread's), 1025 are
// refused. The block insertions of a DXF file within the limit import too.
TEST(FbxImport, TheDepthLimitFromJustInsideAndJustOutside) {
    ScratchDirectory dir;
    const std::string triangle = asciiFbxTriangle(dir);
    const int limit = MeshReaderFBX::kMaxNodeDepth;
    // A chain of library nodes each instancing the next, the last holding the triangle.
    const auto instanced = [](int levels) {
        std::string library;
        for (int i = 1; i < levels; ++i) {
            library += "<node id=\"i" + std::to_string(i) + "\">" +
                       (i + 1 < levels ? "<instance_node url=\"#i" + std::to_string(i + 1) + "\"/>"
                                       : "<instance_geometry url=\"#g\"/>") +
                       "</node>";
        }
        return colladaScene("<node id=\"i0\"><instance_node url=\"#i1\"/></node>", library);
    };
    struct Case {
        const char* name;
        std::string inside;
        std::string outside;
    };
    const Case cases[] = {
        {"nested.dae", colladaScene(nestedColladaNodes(limit)),
         colladaScene(nestedColladaNodes(limit + 1))},
        {"instanced.dae", instanced(limit), instanced(limit + 1)},
        {"chain.fbx", fbxModelChain(triangle, limit - 1, false),
         fbxModelChain(triangle, limit, false)},
        {"scopes.fbx", fbxNestedScopes(triangle, limit), fbxNestedScopes(triangle, limit + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.inside);
        MeshModel inside;
        std::string error;
        EXPECT_TRUE(importFile(dir / c.name, inside, &error)) << error;
        EXPECT_EQ(inside.mesh()->faces.size(), 1u);
        dir.write(c.name, c.outside);
        MeshModel outside;
        EXPECT_FALSE(importFile(dir / c.name, outside, &error));
        EXPECT_NE(error.find("deeper than"), std::string::npos) << error;
    }
    // The deepest nesting accepted, imported from a thread whose own stack (256 KiB) holds a
    // fifth of what Assimp's recursion needs for it.
    dir.write("nested.dae", colladaScene(nestedColladaNodes(limit)));
    bool readOnSmallStack = false;
    std::function<void()> body = [&] {
        MeshModel m;
        std::string e;
        readOnSmallStack = importFile(dir / "nested.dae", m, &e) && m.mesh()->faces.size() == 1;
    };
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 << 10), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* p) -> void* {
                      (*static_cast<std::function<void()>*>(p))();
                      return nullptr;
                  },
                  &body),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(readOnSmallStack);
    dir.write("inserts.dxf", dxfInsertions(3, 2, false));
    MeshModel inserts;
    std::string error;
    EXPECT_TRUE(importFile(dir / "inserts.dxf", inserts, &error)) << error;
    EXPECT_FALSE(inserts.mesh()->faces.empty());
}

// Our binary FBX reads through the record scan and Assimp's binary parser, and so it does with
// a chain of records nested 1024 lists deep added at its top level; 1025 are refused.
TEST(FbxImport, OurBinaryFbxImportsWithRecordsNestedUpToTheLimit) {
    auto model = mesh_format_test::quadGrid(2);
    ScratchDirectory dir;
    MeshWriterFBX writer;
    writer.binary = true;
    ASSERT_TRUE(writer.write(model.get(), dir / "b.fbx", ProgressCallback())) << writer.error();
    MeshModel back;
    std::string error;
    ASSERT_TRUE(importFile(dir / "b.fbx", back, &error)) << error;
    EXPECT_EQ(faceSet(cornersOf(*back.mesh()), false), faceSet(cornersOf(*model->mesh()), false));
    std::ifstream in(dir / "b.fbx", std::ios::binary);
    std::stringstream read;
    read << in.rdbuf();
    const std::string ours = read.str();
    // The top level's null record: after the last record, whose end the one before gives.
    std::size_t end = 27;
    for (std::uint32_t next = 0; std::memcpy(&next, ours.data() + end, 4), next != 0;) {
        end = next;
    }
    for (const int levels : {MeshReaderFBX::kMaxNodeDepth, MeshReaderFBX::kMaxNodeDepth + 1}) {
        SCOPED_TRACE(levels);
        FbxRecord chain{"Deep", "", 0, {}};
        FbxRecord* at = &chain;
        for (int i = 0; i < levels; ++i) {  // `levels` records holding records, then a leaf
            at->children.push_back({"Deep", "", 0, {}});
            at = &at->children.back();
        }
        at->id(1);
        std::string bytes = ours;
        bytes.insert(end, chain.bytes(end));
        dir.write("deep.fbx", bytes);
        MeshModel deep;
        const bool read = importFile(dir / "deep.fbx", deep, &error);
        EXPECT_EQ(read, levels == MeshReaderFBX::kMaxNodeDepth) << error;
        EXPECT_EQ(deep.mesh()->faces.size(), read ? back.mesh()->faces.size() : 0u);
    }
}

}  // namespace fbx_import_test
}  // namespace orb
