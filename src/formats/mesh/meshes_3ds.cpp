/*
 * Turns a mesh model into a 3DS file with materials, mesh parts and cameras, plus texture files
 * under shortened names. writeStream does the document: it checks the faces, splits vertices at
 * texture seams, sorts the faces by page and height, cuts them into parts small enough for 16-bit
 * point numbers, adds the cameras and serializes the result. The three routes (file, archive, map)
 * call it on a memory buffer first, so a model that fails there produces no output, and then hand
 * the textures to writeShortTextures. textureNames supplies the names for both the materials and
 * the files, which is what keeps them in agreement. An export may rewrite the writer's camera
 * labels in place.
 */
#include "formats/mesh/meshes_3ds.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "formats/mesh/io3ds.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/staged_file.h"
#include "foundation/text_form.h"

namespace orb {

namespace {

// A point as the file needs it: one position with one texture coordinate. The position is still
// internal; the transform and the shift are applied when the point goes into a part.
struct SplitVertex {
    vector3<float> position;
    float u = 0;
    float v = 0;
};

// The corners index the split vertices, not the mesh's own. A negative page is kept here and left
// out in add3dsParts.
struct SplitFace {
    std::array<std::uint32_t, 3> v{};
    std::int32_t page = 0;
};

// The folder part of a path or entry name with its separator ("" without one).
std::string folderOf3ds(const std::string& name) {
    // Both separators count on every platform, so "a/b\m.3ds" gives "a/b\" and the separator can
    // be followed directly by a texture name.
    const std::size_t slash = name.find_last_of("/\\");
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// Split vertices: one per distinct (vertex, texture vertex) pair the faces use.
void split3dsVertices(const Mesh& mesh, bool uv, std::vector<SplitVertex>& split,
                      std::vector<SplitFace>& faces) {
    const std::size_t F = mesh.faces.size();
    faces.assign(F, SplitFace());
    // The key holds the vertex in the upper 32 bits and the texture vertex in the lower 32, so
    // different pairs cannot share a key.
    std::unordered_map<std::uint64_t, std::uint32_t> number;
    for (std::size_t f = 0; f < F; ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t v = mesh.faces[f].v[k];
            // Without texture coordinates the second half of the key is 0, which leaves one split
            // vertex per used vertex.
            const std::uint32_t t = uv ? mesh.texFaces[f].t[k] : 0;
            // The candidate number is the current size of split, that is the index the new element
            // will get; for a known pair emplace ignores it and returns the earlier number. Vertex
            // 5 used with texture vertices 7 and 9 becomes two points, and a vertex that no face
            // uses becomes none. The indices are not checked here, so checkFaceIndices has to run
            // first.
            const auto [it, added] =
                number.emplace((std::uint64_t(v) << 32) | t, std::uint32_t(split.size()));
            if (added) {
                SplitVertex s;
                s.position = mesh.vertices[v].position;
                if (uv) {
                    s.u = mesh.texVertices[t].u;
                    s.v = mesh.texVertices[t].v;
                }
                split.push_back(s);
            }
            faces[f].v[k] = it->second;
        }
        faces[f].page = uv ? mesh.texFaces[f].page : 0;
    }
}

// The faces by increasing lowest height (NaN last).
std::vector<std::uint32_t> order3dsFaces(const std::vector<SplitVertex>& split,
                                         const std::vector<SplitFace>& faces) {
    const std::size_t F = faces.size();
    std::vector<float> low(F);
    for (std::size_t f = 0; f < F; ++f) {
        // Heights are those of the internal coordinates, before any transform.
        low[f] = std::min({split[faces[f].v[0]].position.z, split[faces[f].v[1]].position.z,
                           split[faces[f].v[2]].position.z});
    }
    std::vector<std::uint32_t> order(F);
    for (std::uint32_t f = 0; f < F; ++f) {
        order[f] = f;
    }
    std::stable_sort(order.begin(), order.end(), [&low](std::uint32_t a, std::uint32_t b) {
        // A plain < would make NaN equivalent to every number, which is not a valid ordering for
        // the sort. Here NaN comes after each number and ties with NaN; ties keep the mesh's face
        // order.
        if (std::isnan(low[a]) || std::isnan(low[b])) {
            return !std::isnan(low[a]) && std::isnan(low[b]);
        }
        return low[a] < low[b];
    });
    return order;
}

// What the parts of the file take from the writer and the mesh.
struct Parts3ds {
    // The references borrow locals of writeStream, so the struct must not outlive that call.
    const MeshWriter3DS& writer;
    const std::string& name;
    const std::vector<std::string>& textures;
    const std::vector<SplitVertex>& split;
    const std::vector<SplitFace>& faces;
    const std::vector<std::uint32_t>& order;  // by page, each page's run in height order
    std::uint32_t P = 1;                      // pages
    bool uv = false;
    // In output coordinates, hence subtracted after the transform.
    vector3<double> floatShift;
    bool shifted = false;
};

// One material per page and the page's faces in parts within the face and point limits, each
// part a mesh with its node.
void add3dsParts(Io3ds::File& file, const Parts3ds& d, const ProgressCallback& progress) {
    const std::vector<SplitVertex>& split = d.split;
    const std::vector<SplitFace>& faces = d.faces;
    const std::vector<std::uint32_t>& order = d.order;
    const std::vector<std::string>& textures = d.textures;
    const std::size_t F = faces.size();
    const bool uv = d.uv;
    const bool shifted = d.shifted;
    const vector3<double>& floatShift = d.floatShift;
    const CoordinateTransform* transform = d.writer.transform;
    // One cursor runs through the sorted faces across all pages. This works only because order is
    // sorted by page.
    std::size_t at = 0;
    // Negative pages sort to the front. If they were not skipped, the run search for page 0 would
    // stop at the first of them and no face would be written at all.
    while (at < F && faces[order[at]].page < 0) {
        ++at;  // no page below 0 is written
    }
    // Maps a split vertex to its point number in the current part; 0xFFFFFFFF means not in this
    // part.
    std::vector<std::uint32_t> pointOf(split.size(), 0xFFFFFFFFu);
    std::vector<std::uint32_t> used;
    std::size_t parts = 0;
    std::size_t written = 0;
    // A page without faces still gets its material, so material m3 belongs to page 3 even when
    // page 2 is empty.
    for (std::uint32_t page = 0; page < d.P; ++page) {
        auto material = std::make_shared<Io3ds::Material>();
        material->name = "m" + toString(page);
        // The list is sized by the model's texture ids and P by the faces' pages, so a page may
        // lie beyond its end; it then gets the plain colour.
        const std::string texture = page < textures.size() ? textures[page] : "";
        if (!texture.empty()) {
            if (texture != fileName(d.writer.textureFileName(d.name, page))) {
                logOut() << "WARNING: texture name is truncated to 12 characters" << std::endl;
            }
            material->maps[Io3ds::kTexture1].name = texture;
            material->maps[Io3ds::kTexture1].percent = 100;
        } else {
            material->diffuse = {87, 143, 224};
        }
        file.materials.push_back(material);
        std::size_t end = at;
        while (end < F && faces[order[end]].page == std::int32_t(page)) {
            ++end;
        }
        // Zero outside the UDIM layout, so the addition below can stay unconditional.
        const vector2<double> tile =
            d.writer.udim ? MeshWriter::udimOffset(std::int32_t(page)) : vector2<double>();
        while (at < end) {
            used.clear();
            std::size_t first = at;
            // A part takes at least one face, so the outer loop advances even on the first pass.
            // The limits are tested before the next face, which can bring three new points: a part
            // may end with kPartPointLimit + 3 points, and the constant has to leave that room
            // within 16-bit point numbers.
            do {
                for (const std::uint32_t s : faces[order[at]].v) {
                    if (pointOf[s] == 0xFFFFFFFFu) {
                        // Just a mark that the vertex is taken; its real number follows after the
                        // sort.
                        pointOf[s] = 0;
                        used.push_back(s);
                    }
                }
                ++at;
            } while (at < end && at - first < MeshWriter3DS::kMaxPartFaces &&
                     used.size() <= MeshWriter3DS::kPartPointLimit);
            // Points go out in split vertex order instead of the order in which the height-sorted
            // faces first meet them.
            std::sort(used.begin(), used.end());
            auto part = std::make_shared<Io3ds::Mesh>();
            // The counter runs on across pages, so part names do not repeat within the file.
            part->name = "mesh" + toString(static_cast<unsigned long long>(++parts));
            part->material = material->name;
            for (std::size_t i = 0; i < used.size(); ++i) {
                pointOf[used[i]] = std::uint32_t(i);
                const SplitVertex& s = split[used[i]];
                vector3<float> p = s.position;
                if (transform || shifted) {
                    const vector3<double> internal(double(p.x), double(p.y), double(p.z));
                    // The shift is subtracted in double and the result narrowed afterwards. At
                    // 500000.01 a float has steps of 0.03125 and would lose the centimetre; less a
                    // shift of 500000, the remaining 0.01 survives.
                    const vector3<double> q =
                        (transform ? transform->transformPoint(internal) : internal) - floatShift;
                    p = vector3<float>(float(q.x), float(q.y), float(q.z));
                }
                part->points.push_back({p.x, p.y, p.z});
                if (uv) {
                    // Moves the coordinate into the page's tile: u = 0.25 on page 3 becomes 3.25
                    // in the UDIM layout.
                    part->texCoords.push_back(
                        {float(double(s.u) + tile.x), float(double(s.v) + tile.y)});
                }
            }
            // The faces need a second pass because the point numbers are known only after the
            // sort.
            for (std::size_t k = first; k < at; ++k) {
                Io3ds::Mesh::Face f;
                for (int c = 0; c < 3; ++c) {
                    // The narrowing loses nothing as long as the part limits above keep point
                    // numbers within 16 bits.
                    f.points[c] = std::uint16_t(pointOf[faces[order[k]].v[c]]);
                }
                part->faces.push_back(f);
            }
            // Resets just the entries this part touched. A vertex shared with the next part then
            // gets a new number there, and the cost follows the part's size, not the mesh's.
            for (const std::uint32_t s : used) {
                pointOf[s] = 0xFFFFFFFFu;
            }
            file.meshes.push_back(part);
            file.nodes.push_back(
                std::make_shared<Io3ds::MeshInstanceNode>(part->name, file.nextNodeId++, 0xFFFF));
            written += part->faces.size();
            // F cannot be 0 here, since a part holds at least one face. Faces skipped for a
            // negative page are not counted, so the last value may stay below 100.
            progress.setProgress(100.0 * double(written) / double(F));
        }
    }
}

// One camera per camera with its camera and target nodes: position, target, roll and field of
// view.
void add3dsCameras(Io3ds::File& file, const std::vector<MeshWriter::Camera>& cameras,
                   const CoordinateTransform* transform, const vector3<double>& floatShift) {
    for (const MeshWriter::Camera& c : cameras) {
        // The pose is row-major: elements 3, 7, 11 are the camera's position, the first column its
        // x axis and the third its viewing direction, all in internal coordinates.
        vector3<double> P3(c.pose[3], c.pose[7], c.pose[11]);
        vector3<double> X(c.pose[0], c.pose[4], c.pose[8]);
        vector3<double> D(c.pose[2], c.pose[6], c.pose[10]);
        if (transform) {
            // Taken at the internal position, so it must come before P3 is replaced by its
            // transformed value. Directions are only rotated; transformPoint would add the
            // translation to them.
            const Matrix3x3 R = transform->localRotation(P3);
            const auto turn = [&R](const vector3<double>& a) {
                return vector3<double>(R.m[0] * a.x + R.m[1] * a.y + R.m[2] * a.z,
                                       R.m[3] * a.x + R.m[4] * a.y + R.m[5] * a.z,
                                       R.m[6] * a.x + R.m[7] * a.y + R.m[8] * a.z);
            };
            X = turn(X);
            D = turn(D);
            P3 = transform->transformPoint(P3);
        }
        // The same shift as for the mesh points; otherwise the cameras would stand away from the
        // model.
        P3 = P3 - floatShift;
        auto camera = std::make_shared<Io3ds::Camera>();
        camera->name = c.label;
        camera->position = {float(P3.x), float(P3.y), float(P3.z)};
        // The target lies on the viewing axis, one viewing-direction vector away from the
        // position.
        camera->target = {camera->position[0] + float(D.x), camera->position[1] + float(D.y),
                          camera->position[2] + float(D.z)};
        camera->nearRange = 0.1f;
        camera->farRange = 100.0f;
        const vector3<double> W(0, 0, 1);
        const double dw = D.x * W.x + D.y * W.y + D.z * W.z;
        // The vertical with its part along the viewing direction removed: the direction that
        // appears as up in an image without roll.
        vector3<double> U(W.x - dw * D.x, W.y - dw * D.y, W.z - dw * D.z);
        const double length = std::sqrt(U.x * U.x + U.y * U.y + U.z * U.z);
        // A camera looking straight up or down has no such direction. With U zero both arguments
        // of atan2 are 0 and the roll comes out as 0 instead of NaN.
        U = length < 1e-20 ? vector3<double>() : U / length;
        const vector3<double> UxX(U.y * X.z - U.z * X.y, U.z * X.x - U.x * X.z,
                                  U.x * X.y - U.y * X.x);
        const double along = U.x * X.x + U.y * X.y + U.z * X.z;
        const double across = UxX.x * D.x + UxX.y * D.y + UxX.z * D.z;
        // Measures how far the camera's x axis is turned out of the horizontal. With D = (0,1,0)
        // and X = (1,0,0), U is (0,0,1), along 0 and across 1, so the roll is 0; with X = (0,0,1),
        // along is 1 and across 0, which gives -90 degrees.
        camera->roll = -float(std::atan2(along, across) * 180 / std::numbers::pi);
        // Horizontal angle in degrees, with the mean of the two focal lengths: width / (K[0] +
        // K[4]) equals half the width over that mean. Width 4000 with both focal lengths 2000
        // gives 2 * atan(1) = 90.
        camera->fieldOfView =
            float(2 * std::atan(double(c.width) / (c.K[0] + c.K[4])) * 180 / std::numbers::pi);
        file.cameras.push_back(camera);
        auto node = std::make_shared<Io3ds::CameraNode>();
        node->name = c.label;
        node->id = file.nextNodeId++;
        node->parent = 0xFFFF;
        // Each track gets a single key that repeats the camera object's value, so the object and
        // its node have to be filled from the same numbers.
        node->position.keys.resize(1);
        node->position.keys[0].value = {camera->position[0], camera->position[1],
                                        camera->position[2], 0};
        node->fieldOfView.keys.resize(1);
        node->fieldOfView.keys[0].value[0] = camera->fieldOfView;
        node->roll.keys.resize(1);
        node->roll.keys[0].value[0] = camera->roll;
        file.nodes.push_back(node);
        auto target = std::make_shared<Io3ds::TargetNode>();
        // The target node carries the same label as its camera node, so labels have to be distinct
        // between cameras; normalizeCameraNames sees to that.
        target->name = c.label;
        target->id = file.nextNodeId++;
        target->parent = 0xFFFF;
        target->position.keys.resize(1);
        target->position.keys[0].value = {camera->target[0], camera->target[1], camera->target[2],
                                          0};
        file.nodes.push_back(target);
    }
}

}  // namespace

int MeshWriter3DS::capabilities() const {
    return kCanBinary | kCanTexture | kCanCameras | kCanUdim;
}

// Changes the labels in the writer's own list, so the caller finds the shortened or renamed ones
// after an export.
void MeshWriter3DS::normalizeCameraNames() {
    for (Camera& c : cameras) {
        if (c.label.size() > kMaxCameraName) {
            // What follows the last dot goes first, as it tells cameras apart least; the hard cut
            // applies only if the label is still too long.
            const std::size_t dot = c.label.rfind('.');
            if (dot != std::string::npos) {
                c.label.erase(dot);
            }
            if (c.label.size() > kMaxCameraName) {
                c.label.resize(kMaxCameraName);
            }
        }
    }
    // Checked after the cut, because two long labels that differ only near their ends become equal
    // there.
    std::set<std::string> seen;
    bool repeated = false;
    for (const Camera& c : cameras) {
        repeated = !seen.insert(c.label).second || repeated;
    }
    // One repetition renames every camera (camera1, camera2, ...), including those whose label was
    // unique, so the numbering follows the list without gaps.
    for (std::size_t i = 0; repeated && i < cameras.size(); ++i) {
        cameras[i].label = "camera" + toString(static_cast<unsigned long long>(i + 1));
    }
}

// The result is indexed by texture id, with an empty string for an id that has no texture: ids 0
// and 3 give four entries, the middle two empty. Callers must skip the empty ones.
std::vector<std::string> MeshWriter3DS::textureNames(MeshModel* model,
                                                     const std::string& name) const {
    std::vector<std::string> names;
    if (!model || textureFormat == 0 || !model->hasTexture()) {
        return names;
    }
    names.resize(std::size_t(*model->textureIds().rbegin() + 1));
    for (const std::uint64_t id : model->textureIds()) {
        std::string file = fileName(textureFileName(name, unsigned(id)));
        if (file.size() > kMaxTextureName) {
            const std::size_t dot = file.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
            const std::string suffix = id == 0 ? "" : toString(static_cast<unsigned long long>(id));
            // The stem gives way to the page number and the extension. With a limit of 12,
            // cathedral3.jpg keeps 12 - 5 = 7 letters and becomes cathedr3.jpg. The inner min
            // stops the unsigned subtraction from wrapping when number and extension alone exceed
            // the limit.
            const std::size_t keep =
                kMaxTextureName - std::min(kMaxTextureName, ext.size() + suffix.size());
            file = file.substr(0, std::min(keep, dot)) + suffix + ext;
        }
        names[id] = file;
    }
    // Cut names can still meet: with the stem abcdef1x and a limit of 12, page 1 gives abcdef1 + 1
    // and page 11 gives abcdef + 11, both abcdef11.jpg.
    std::set<std::string> distinct;
    bool collide = false;
    for (const std::string& n : names) {
        collide = (!n.empty() && !distinct.insert(n).second) || collide;
    }
    if (collide) {
        // On a collision all pages are renamed, not just the two that met; ids are distinct, so
        // tex1.jpg and tex11.jpg are too.
        for (std::size_t id = 0; id < names.size(); ++id) {
            if (!names[id].empty()) {
                const std::size_t dot = names[id].rfind('.');
                names[id] = "tex" + toString(static_cast<unsigned long long>(id)) +
                            (dot == std::string::npos ? "" : names[id].substr(dot));
            }
        }
    }
    return names;
}

// Builds the whole file in memory and touches the stream only at the end, so a missing model or a
// bad face fails before a byte is written. The name serves just to derive the texture names.
bool MeshWriter3DS::writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                const ProgressCallback& progress) {
    if (!model) {
        return fail("no model");
    }
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    const std::size_t F = mesh.faces.size();
    // Texture coordinates need one texture face per face; otherwise the mesh goes out as a single
    // page without them.
    const bool uv = exportTexture && mesh.texFaces.size() == F;
    // split3dsVertices indexes the mesh without checks, so this has to come first.
    if (!checkFaceIndices(mesh, uv)) {
        return false;
    }
    // Points and cameras are floats, and the format has no place to state a shift: georeferenced
    // coordinates go out less the logged one.
    const vector3<double> floatShift = this->floatShift(mesh, "3DS");
    const bool shifted = floatShift.x != 0 || floatShift.y != 0 || floatShift.z != 0;
    std::vector<SplitVertex> split;
    std::vector<SplitFace> faces;
    split3dsVertices(mesh, uv, split, faces);
    // Height first, page second: the later sort by page is stable and keeps this order within each
    // page. In the opposite order the pages would be mixed and add3dsParts would lose faces.
    std::vector<std::uint32_t> order = order3dsFaces(split, faces);
    std::int32_t maxPage = 0;
    for (const SplitFace& f : faces) {
        maxPage = std::max(maxPage, f.page);
    }
    // At least 1, so an empty mesh still gets a material. Pages 0 and 5 alone give P = 6.
    const std::uint32_t P = uv && F > 0 ? std::uint32_t(maxPage) + 1 : 1;

    Io3ds::File file;
    file.meshVersion = 3;
    file.keyframerRevision = 5;
    file.name = "Kestrin";
    file.masterScale = 1;
    file.frames = 100;
    file.segmentStart = 0;
    file.segmentEnd = 100;
    file.currentFrame = 0;
    const std::vector<std::string> textures =
        uv ? textureNames(model, name) : std::vector<std::string>();
    // The pages' faces in height order, each page's run in that order.
    std::stable_sort(order.begin(), order.end(), [&faces](std::uint32_t a, std::uint32_t b) {
        return faces[a].page < faces[b].page;
    });
    add3dsParts(file, {*this, name, textures, split, faces, order, P, uv, floatShift, shifted},
                progress);

    // Has to precede add3dsCameras, which copies the labels into the file.
    normalizeCameraNames();
    add3dsCameras(file, cameras, transform, floatShift);
    Io3ds::writeFile(file, out);
    return out ? true : fail("the stream failed");
}

// The loop shared by the three routes; writeOne alone knows where a texture goes. It stops at the
// first failure.
template <class WriteOne>
bool MeshWriter3DS::writeShortTextures(MeshModel* model, const std::string& name,
                                       const ProgressCallback& progress, const WriteOne& writeOne) {
    // Computed from the same name as in writeStream, so the files bear the names that the
    // materials refer to.
    const std::vector<std::string> names = textureNames(model, name);
    const std::string folder = folderOf3ds(name);
    std::size_t k = 0;
    for (std::size_t id = 0; id < names.size(); ++id) {
        // Counts textures against all slots, gaps included: ids 0 and 3 report 0, 25, 25, 25 and
        // then 100 after the loop.
        progress.setProgress(100.0 * double(k) / double(names.size()));
        if (names[id].empty()) {
            continue;
        }
        ++k;
        if (!writeOne(std::uint64_t(id), folder + names[id])) {
            return fail("Can't write texture: " + folder + names[id]);
        }
    }
    progress.setProgress(100);
    return true;
}

bool MeshWriter3DS::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    const bool textures = texturesFollow(model);
    // The list is handed over before the body runs, so a refused target stops the export early. It
    // has to name the same files that the body then writes.
    return writeFileSet(outputFiles(model, path), [&] {
        {
            ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
            // Rendered to memory first, so a failing model does not get as far as opening the
            // file.
            std::ostringstream bytes;
            if (!writeStream(model, bytes, path, meshPart)) {
                return false;
            }
            const std::string data = bytes.str();
            if (!writeFileSafely(path, [&data](std::ostream& out) {
                    out.write(data.data(), std::streamsize(data.size()));
                    return bool(out);
                })) {
                return false;
            }
        }
        if (!textures) {
            return true;
        }
        ProgressAdaptor texturePart(progress, 50, 100);
        return writeShortTextures(model, path, texturePart,
                                  [this, model](std::uint64_t id, const std::string& file) {
                                      // The member function, not writeTextureFile: it stages the
                                      // texture with the document, so they are renamed into place
                                      // together.
                                      return writeTexture(model, id, file);
                                  });
    });
}

// The document comes first because writeFileSet renames the first file last. The companions follow
// the same naming as writeShortTextures, in id order.
std::vector<std::string> MeshWriter3DS::outputFiles(MeshModel* model,
                                                    const std::string& path) const {
    std::vector<std::string> files{path};
    if (texturesFollow(model)) {
        const std::string folder = folderOf3ds(path);
        for (const std::string& name : textureNames(model, path)) {
            if (!name.empty()) {
                files.push_back(folder + name);
            }
        }
    }
    return files;
}

bool MeshWriter3DS::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    clearError();
    const bool textures = texturesFollow(model);
    {
        ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
        // The document is complete before beginEntry is called, so a model that cannot be written
        // starts no entry.
        std::ostringstream bytes;
        if (!writeStream(model, bytes, entry, meshPart)) {
            return false;
        }
        const std::string data = bytes.str();
        std::ostream& out = archive.beginEntry(entry, true);
        out.write(data.data(), std::streamsize(data.size()));
        if (!out) {
            return fail("Can't write entry: " + entry);
        }
    }
    if (!textures) {
        return true;
    }
    ProgressAdaptor texturePart(progress, 50, 100);
    // Texture entries go into the document entry's folder. Entries written before a failure stay
    // in the archive.
    return writeShortTextures(model, entry, texturePart,
                              [model, &archive](std::uint64_t id, const std::string& file) {
                                  return writeTextureToArchive(model, id, archive, file);
                              });
}

bool MeshWriter3DS::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    clearError();
    const bool textures = texturesFollow(model);
    {
        ProgressAdaptor meshPart(progress, 0, textures ? 50 : 100);
        std::ostringstream bytes;
        if (!writeStream(model, bytes, name, meshPart)) {
            return false;
        }
        // A name already in the map is refused instead of replaced. If a texture fails later, the
        // document inserted here remains in the map.
        if (!files.insert(name, bytes.str())) {
            return fail("A file of that name is already there: " + name);
        }
    }
    if (!textures) {
        return true;
    }
    ProgressAdaptor texturePart(progress, 50, 100);
    return writeShortTextures(model, name, texturePart,
                              [model, &files](std::uint64_t id, const std::string& file) {
                                  return writeTextureToFileMap(model, id, files, file);
                              });
}

}  // namespace orb
