/*
 * Runs short Python scripts against wrapped mesh models and checks both what the scripts see and
 * what ends up in the C++ objects. Each test starts the Python session before it creates any
 * wrapper, builds a small model, usually through cubeAndQuad(), and passes it to runScript() under
 * a name such as m. The scripts do their own asserts, and the expected result of a script whose
 * asserts all hold is an empty string. Wrapper and test share one MeshModel, so a script's writes
 * can be checked afterwards through the mesh and the modified flags.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "scripting/components/calibration_wrapper.h"
#include "scripting/components/component_wrappers.h"
#include "scripting/components/image_wrapper.h"
#include "scripting/components/testing/component_session.h"

namespace orb {
namespace model_test {

using testing::runScript;

// A closed unit cube (12 outward faces over 8 vertices) and, apart from it, a quad of 2 faces.
std::shared_ptr<MeshModel> cubeAndQuad() {
    // The sizes matter to nearly every test: 14 faces (cube 0 to 11, quad 12 and 13) and 12
    // vertices (cube 0 to 7, quad 8 to 11). Changing them shifts the index limits, array lengths
    // and areas expected below.
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    for (int i = 0; i < 8; ++i) {
        // The bits of the index give the corner: bit 0 is x, bit 1 is y and bit 2 is z. Vertex 6
        // is binary 110, so it lies at (0, 1, 1).
        mesh->vertices.push_back({{float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)}, {}});
    }
    // The winding must stay consistent and outward. Face {0, 2, 1} runs (0,0,0), (0,1,0), (1,0,0),
    // which gives a normal along -z, away from the cube.
    const uint32_t cube[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (const auto& f : cube) {
        mesh->faces.push_back({{f[0], f[1], f[2]}, 0});
    }
    // The quad starts at x = 10 and shares no vertex index with the cube, so the two form separate
    // components. Vertex 11 comes from i = 3 and lies at (11, 1, 0).
    for (int i = 0; i < 4; ++i) {
        mesh->vertices.push_back({{10.0f + float(i & 1), float(i >> 1), 0}, {}});
    }
    mesh->faces.push_back({{8, 9, 10}, 0});
    mesh->faces.push_back({{9, 11, 10}, 0});
    model->setMesh(mesh);
    // Model and mesh carry separate modified flags. Both are cleared last, after the mesh is set,
    // so that a flag found set later comes from the script under test.
    model->setModified(false, 0);
    mesh->modified = false;
    return model;
}

TEST(Model, ElementAttributesRoundTripAndMarkTheModelModified) {
    testing::pythonSession();
    struct Case {
        const char* script;
        const char* check;  // read back through a fresh model object
    };
    // Some checks also look at a neighbour: selecting face 3 must leave face 4 alone, and hiding
    // it must not select it. The value 7 reads back as True, so any truthy number is reduced to a
    // boolean there. Index -1 means vertex 11 of 12.
    const Case cases[] = {
        {"m.faces[3].selected = True",
         "m.faces[3].selected is True and m.faces[4].selected is False"},
        {"m.faces[3].hidden = 7", "m.faces[3].hidden is True and m.faces[3].selected is False"},
        {"m.faces[0].vertices = (11, 10, 9)", "m.faces[0].vertices == (11, 10, 9)"},
        {"m.vertices[2].coord = (1.5, 2.5, 3.5)", "list(m.vertices[2].coord) == [1.5, 2.5, 3.5]"},
        {"m.vertices[-1].color = (255, 0, 7)", "m.vertices[11].color == (255, 0, 7)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        auto model = cubeAndQuad();
        // The first run writes and reads back within one script, through the same wrapper.
        EXPECT_EQ(runScript(std::string(c.script) + "\nassert " + c.check + "\n",
                            {{"m", PyModel::create(model)}}),
                  "");
        // The second run wraps the same MeshModel again without writing. It passes only if the
        // value was stored in the model and not just in the first wrapper.
        EXPECT_EQ(
            runScript(std::string("assert ") + c.check + "\n", {{"m", PyModel::create(model)}}),
            "");
        EXPECT_TRUE(model->isModified());
        EXPECT_TRUE(model->mesh()->modified);
    }
}

TEST(Model, OutOfRangeIndicesAndWrongValuesAreRefused) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    // The limits are tested one step outside: face 14 of 14, and vertex -13 where -12 is the
    // lowest. Negative indices work for lookup but not inside a face's vertex tuple. 2**32 must be
    // checked before it is narrowed to 32 bits, where it would become the valid index 0, while
    // 2**64 is already refused as an overflow. The last assert shows that a refused tuple or
    // colour leaves no partial write.
    EXPECT_EQ(
        runScript(
            "f = m.faces[0]\n"
            "raises(IndexError, 'index out of range', lambda: m.faces[14])\n"
            "raises(IndexError, 'index out of range', lambda: m.vertices[-13])\n"
            "raises(IndexError, 'vertex index out of range', "
            "lambda: setattr(f, 'vertices', (0, 1, 12)))\n"
            "raises(IndexError, 'vertex index out of range', "
            "lambda: setattr(f, 'vertices', (0, -1, 2)))\n"
            "raises(OverflowError, 'value out of range', "
            "lambda: setattr(f, 'vertices', (0, 1, 2**64)))\n"
            "raises(IndexError, 'vertex index out of range', "
            "lambda: setattr(f, 'vertices', (0, 1, 2**32)))\n"
            "raises(TypeError, 'invalid value type', lambda: setattr(f, 'vertices', (0, 1)))\n"
            "raises(TypeError, 'invalid value type', lambda: setattr(f, 'vertices', (0, 1, 2.0)))\n"
            "raises(TypeError, 'boolean value expected', lambda: setattr(f, 'selected', 'x'))\n"
            "assert f.tex_vertices is None\n"
            "raises(IndexError, 'texture coordinates not available', "
            "lambda: setattr(f, 'tex_vertices', (0, 0, 0)))\n"
            "raises(OverflowError, 'value out of range', "
            "lambda: setattr(m.vertices[0], 'color', (256, 0, 0)))\n"
            "raises(TypeError, 'expected 3 component vector', "
            "lambda: setattr(m.vertices[0], 'coord', (1, 2)))\n"
            "raises(TypeError, \"cannot create 'MeshFace' instances\", type(f))\n"
            "assert f.vertices == (0, 2, 1) and m.vertices[0].color == (0, 0, 0)\n",
            {{"m", PyModel::create(model)}}),
        "");
    // A refused assignment must not mark the model as modified either, so validation has to come
    // before the flag is set.
    EXPECT_FALSE(model->isModified());
}

TEST(Model, TextureIndicesAreCheckedAgainstTheTextureVertices) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    auto mesh = model->mesh();
    mesh->texVertices = {{0, 0}, {1, 0}, {0, 1}};
    // Texture faces run parallel to the mesh faces, one entry for each, so the array is sized from
    // faces. With three texture vertices the valid indices are 0 to 2, and 3 is the first one
    // refused.
    mesh->texFaces.assign(mesh->faces.size(), Mesh::TexFace{{0, 1, 2}, 3});
    EXPECT_EQ(runScript("f = m.faces[1]\n"
                        "assert f.tex_vertices == (0, 1, 2)\n"
                        "f.tex_vertices = [2, 2, 0]\n"
                        "raises(IndexError, 'texture vertex index out of range', "
                        "lambda: setattr(f, 'tex_vertices', (0, 1, 3)))\n"
                        "t = m.tex_vertices\n"
                        "t[1].coord = (0.25, 0.75)\n"
                        "assert list(t[1].coord) == [0.25, 0.75]\n"
                        "raises(IndexError, 'index out of range', lambda: m.tex_vertices[3])\n",
                        {{"m", PyModel::create(model)}}),
              "");
    // Read straight from the C++ mesh: the list [2, 2, 0] was stored, repeated index included, and
    // the later refused tuple did not overwrite it.
    EXPECT_EQ(mesh->texFaces[1].t, (std::array<uint32_t, 3>{2, 2, 0}));
    // Assigning texture indices from a script replaces only the indices and keeps the face's page.
    EXPECT_EQ(mesh->texFaces[1].page, 3);
}

TEST(Model, BulkViewsHoldWholeArraysInOneObject) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    // Two flag bits on the last face show that flags() hands out the raw value 3, not a boolean.
    model->mesh()->faces[13].flags = 3;
    // Views are flat, three values per element: 12 vertices give 36 floats and 14 faces give 42
    // indices. Vertex 3 therefore sits at v[9:12]. An empty mesh yields views of length 0, but
    // texture indices that do not exist yield None.
    EXPECT_EQ(runScript("v = m.vertices.coords()\n"
                        "assert v.format == 'f' and len(v) == 36 and v.readonly\n"
                        "assert list(v[9:12]) == [1, 1, 0] and list(v[-3:]) == [11, 1, 0]\n"
                        "i = m.faces.vertices()\n"
                        "assert i.format == 'I' and len(i) == 42 and list(i[:3]) == [0, 2, 1]\n"
                        "assert list(m.faces.flags())[12:] == [0, 3]\n"
                        "assert len(m.vertices.colors()) == 36\n"
                        "assert m.faces.tex_vertices() is None\n"
                        "assert len(Model().vertices.coords()) == 0\n"
                        "assert len(m.tex_vertices.coords()) == 0\n"
                        "assert [f.vertices for f in m.faces][13] == (9, 11, 10)\n",
                        {{"m", PyModel::create(model)}}),
              "");
}

TEST(Model, RemoveComponentsDropsSmallPiecesAndTheOldSelection) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    model->mesh()->faces[2].flags = Mesh::kSelected;
    // Size 1 drops nothing, since the smallest piece has 2 faces, yet it returns True and clears
    // the selection. Size 10 drops the quad and its 4 vertices and keeps the 12 cube faces. The
    // face object taken before that still refers to index 13, so its access must be checked
    // against the current face count and raise an error instead of reading past the end.
    EXPECT_EQ(runScript("assert m.removeComponents(1) is True and len(m.faces) == 14\n"
                        "assert m.faces[2].selected is False\n"
                        "old = m.faces[13]\n"
                        "assert m.removeComponents(10) is True\n"
                        "assert len(m.faces) == 12 and len(m.vertices) == 8\n"
                        "assert not any(f.selected for f in m.faces)\n"
                        "raises(IndexError, 'face index out of range', lambda: old.vertices)\n"
                        "raises(TypeError, \"removeComponents() missing required argument "
                        "'size' (pos 1)\", lambda: m.removeComponents())\n",
                        {{"m", PyModel::create(model)}}),
              "");
    EXPECT_TRUE(model->canUndo());
}

TEST(Model, TwoTrianglesSharingOnlyAVertexAreTwoComponents) {
    testing::pythonSession();
    auto model = std::make_shared<MeshModel>();
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(5);
    // Vertex 2 is the only one in common, and no edge is shared. The positions keep their defaults
    // because only the indices matter here.
    mesh->faces = {{{0, 1, 2}, 0}, {{2, 3, 4}, 0}};
    model->setMesh(mesh);
    // Each triangle counts as a component of one face, below the size of 2, so both go and the
    // mesh ends up empty.
    EXPECT_EQ(runScript("assert m.removeComponents(2) and len(m.faces) == 0\n",
                        {{"m", PyModel::create(model)}}),
              "");
}

TEST(Model, AreaAndVolumeNeedAGeoreferencedChunk) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    // This model belongs to no chunk, so there is no scale to measure with and both results are
    // None rather than 0.
    EXPECT_EQ(
        runScript("assert m.area() is None and m.volume() is None\n"
                  "e = Model()\n"
                  "assert repr(e) == \"<Model '0 faces, 0 vertices'>\" and e.texture() is None\n",
                  {{"m", PyModel::create(model)}}),
        "");
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    auto closed = std::make_shared<MeshModel>();
    auto mesh = cubeAndQuad()->mesh()->copy();
    // Cuts off the quad's 2 faces but leaves its 4 vertices, which is why the repr below reports
    // 12 faces and 12 vertices.
    mesh->faces.resize(12);
    closed->setMesh(mesh);
    frame->setModel(closed);
    ChunkTransform t;
    t.setMatrix(Matrix4x4::identity());
    // Lengths double, so the unit cube's area of 6 becomes 6 * 4 = 24 and its volume of 1 becomes
    // 8.
    t.scale_ = 2;
    chunk->setTransform(t);
    // A copy made by the script is not attached to the chunk, so its area is None again although
    // its 12 faces came along.
    EXPECT_EQ(runScript("assert abs(m.area() - 24) < 1e-9 and abs(m.volume() - 8) < 1e-9\n"
                        "assert repr(m) == \"<Model '12 faces, 12 vertices'>\"\n"
                        "c = m.copy()\n"
                        "assert c != m and c.area() is None and len(c.faces) == 12\n",
                        {{"m", PyModel::create(closed)}}),
              "");
    auto open = std::make_shared<MeshModel>();
    frame->setModel(open);  // replaces the closed one
    auto openMesh = mesh->copy();
    // Dropping one triangle opens the surface. The volume is then 0.0, not None, while the area
    // still counts what is left: 24 - 0.5 * 4 = 22.
    openMesh->faces.resize(11);
    open->setMesh(openMesh);
    EXPECT_EQ(runScript("assert m.volume() == 0.0 and abs(m.area() - 22) < 1e-9\n",
                        {{"m", PyModel::create(open)}}),
              "");
}

TEST(Model, TexturesRoundTripThroughImages) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    typed_image<unsigned char> rgba(4, 2, 4);
    for (size_t i = 0; i < 4 * 2 * 4; ++i) {
        // The largest value is 31 * 7 = 217, so every sample fits in a byte without wrapping.
        rgba.data[i] = static_cast<unsigned char>(i * 7);
    }
    rgba.R = 0;
    rgba.G = 1;
    rgba.B = 2;
    rgba.A = 3;
    typed_image<unsigned short> wide(2, 2, 1);
    // The texture goes to page 2, so the default page and page -1 still give None. A 16-bit
    // single-channel image is refused with False, whereas an argument that is no image raises
    // TypeError. Passing None without a page also removes the texture on page 2, which leaves
    // saveTexture() with nothing to write.
    EXPECT_EQ(runScript("assert m.setTexture(rgba, 2) is True\n"
                        "t = m.texture(2)\n"
                        "assert (t.width, t.height, t.cn, t.data_type) == (4, 2, 4, 'U8')\n"
                        "assert m.texture() is None and m.texture(-1) is None\n"
                        "assert m.setTexture(wide) is False\n"
                        "raises(TypeError, 'setTexture(): expected argument of class Image', "
                        "lambda: m.setTexture(5))\n"
                        "assert m.setTexture(None) is True and m.texture(2) is None\n"
                        "raises(RuntimeError, 'Model.exportTexture(): model has no texture', "
                        "lambda: m.saveTexture('/tmp/x.png'))\n"
                        "raises(TypeError, 'Model.exportTexture(): expected path string', "
                        "lambda: m.saveTexture(1))\n"
                        "raises(TypeError, 'Model.importTexture(): expected path string', "
                        "lambda: m.loadTexture(None))\n",
                        {{"m", PyModel::create(model)},
                         {"rgba", PyImage::create(Image(rgba))},
                         {"wide", PyImage::create(Image(wide))}}),
              "");
    EXPECT_TRUE(model->isModified());
}

TEST(Model, RendersCheckTheirCameraAndGiveTheirImageTypes) {
    testing::pythonSession();
    auto model = cubeAndQuad();
    Calibration c;
    c.width = 40;
    c.height = 30;
    // At a distance of 3 the cube's unit-wide front face spans about 40 / 3 = 13 pixels, well
    // within the 40 by 30 image.
    c.f = 40;
    Matrix4x4 pose = Matrix4x4::identity();  // camera at (0.5, 0.5, -3) looking along +z
    pose(0, 3) = 0.5;
    pose(1, 3) = 0.5;
    pose(2, 3) = -3;
    PyObject* cal = PyCalibration::create(c);
    Py_INCREF(cal);
    Py_INCREF(cal);
    // Only size, channel count and data type are checked, not pixel values. The output size
    // follows the calibration. A 3x3 matrix or a number in place of the calibration must raise
    // TypeError.
    EXPECT_EQ(
        runScript("mask = m.renderMask(T, c)\n"
                  "assert (mask.width, mask.height, mask.cn, mask.data_type) == "
                  "(40, 30, 1, 'U8')\n"
                  "d = m.renderDepth(T, c)\n"
                  "assert (d.cn, d.data_type) == (1, 'F32')\n"
                  "n = m.renderNormalMap(T, c)\n"
                  "assert (n.cn, n.data_type) == (3, 'F32')\n"
                  "i = m.renderImage(T, c)\n"
                  "assert (i.cn, i.data_type) == (4, 'U8')\n"
                  "raises(TypeError, 'expected 4x4 Matrix', "
                  "lambda: m.renderDepth(Matrix([[1, 0, 0], [0, 1, 0], [0, 0, 1]]), c))\n"
                  "raises(TypeError, 'expected Calibration object', "
                  "lambda: m.renderMask(T, 1))\n",
                  {{"m", PyModel::create(model)}, {"T", PyMatrix::create(pose.m)}, {"c", cal}}),
        "");
    Py_DECREF(cal);
}

}  // namespace model_test
}  // namespace orb
