/*
 * Writes a mesh as an uncompressed U3D scene, turns such a scene into a 3D PDF, and reads U3D
 * scenes back. The writer gathers flags, counts and the centre in one U3dExport; the block
 * builders add declarations and continuations to it, and a header stating their sizes goes in
 * front. The PDF writer runs the U3D writer into a scratch file first. The reader walks the blocks
 * in file order into a U3dScene, then follows the names from the first model to its mesh and
 * textures. Builders and block readers have to agree field by field.
 */
#include "formats/mesh/u3d_meshes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "formats/mesh/internal/u3d_blocks.h"
#include "formats/mesh/pdf3d.h"
#include "foundation/file_utils.h"
#include "foundation/output_file.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"
#include "image/core/decode_budget.h"
#include "image/core/image.h"
#include "image/core/image_format.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

using internal::kU3dClodBaseMesh;
using internal::kU3dClodDeclaration;
using internal::kU3dExcludeNormals;
using internal::kU3dFileHeader;
using internal::kU3dLightNode;
using internal::kU3dLightResource;
using internal::kU3dLitTextureShader;
using internal::kU3dMaterial;
using internal::kU3dModelNode;
using internal::kU3dModifierChain;
using internal::kU3dNoCompression;
using internal::kU3dPng;
using internal::kU3dRgb;
using internal::kU3dShadingDiffuse;
using internal::kU3dShadingModifier;
using internal::kU3dTextureContinuation;
using internal::kU3dTextureDeclaration;
using internal::kU3dUtf8;
using internal::kU3dViewNode;
using internal::kU3dViewResource;
using internal::u3dBlock;
using internal::u3dChain;
using internal::U3dCursor;
using internal::U3dData;
using internal::u3dNextBlock;
using internal::u3dNumbered;

// The attribute bits and the layer count say which indices follow the position at a face corner;
// u3dReadBaseMesh cannot step through the faces without them.
struct U3dShading {
    std::uint32_t attributes = 0;
    std::uint32_t layers = 0;
};

struct U3dClod {
    std::uint32_t attributes = 0;
    std::vector<U3dShading> shadings;
};

// One placed model. If the file gives no parent, the matrix stays the identity. The outer index of
// shaderLists is the page number under which u3dSceneTextures files a texture.
struct U3dModelNode {
    std::string name;
    std::string resource;
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<std::vector<std::string>> shaderLists;
};

// Flat arrays as stored: three floats per position and normal, four per colour and texture
// coordinate. faces, texFaces and shading grow together and share the face number as index.
struct U3dBaseMesh {
    std::vector<float> positions, normals, diffuse, texCoords;
    std::vector<Mesh::Face> faces;
    std::vector<std::array<std::uint32_t, 3>> texFaces;
    std::vector<std::uint32_t> shading;
};

// Blocks refer to one another by name, so the walk files them here and the links from node to mesh
// and from shader to image are followed afterwards. In the maps, a name met twice keeps the later
// block.
struct U3dScene {
    std::vector<U3dModelNode> models;
    std::map<std::string, U3dClod> clods;
    std::map<std::string, U3dBaseMesh> meshes;
    std::map<std::string, std::string> shaderTexture;  // shader -> texture of layer 0
    std::map<std::string, std::string> textureImage;   // texture -> image bytes
};

// What the parts of one written file share: the mesh, what of it goes out, the centre the
// positions are stored from, the page images, and the blocks written so far.
struct U3dExport {
    // Holds the mesh by reference and the transform by pointer, so both must outlive the export.
    // The transform may be null.
    U3dExport(const Mesh& m, const CoordinateTransform* t) : mesh(m), transform(t) {}
    const Mesh& mesh;
    const CoordinateTransform* transform;
    bool normals = false;
    bool texCoords = false;
    bool textured = false;
    bool colours = false;
    // Faces, vertices and texture vertices; M below is the number of pages. It is 1 without
    // texture coordinates, so a plain mesh still gets one shading and one material.
    std::size_t F = 0, V = 0, T = 0;
    std::uint32_t M = 1;
    vector3<double> floatShift;
    float cx = 0, cy = 0, cz = 0;
    std::vector<std::string> images;                             // PNG per page, or empty
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;  // width, height per page
    // Finished blocks in the order they go out. The header states the size of the declarations
    // apart from that of the file, so a block has to land in the right list.
    std::vector<std::string> declarations;
    std::vector<std::string> continuations;
};

// The centre of the box, in single precision as stored, in the output frame less the shift.
void u3dCentre(U3dExport& e) {
    const Mesh& mesh = e.mesh;
    float low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
    // The first vertex starts both bounds; starting from the zeros would pull the origin into the
    // box. With no vertices the box stays at 0.
    for (std::size_t i = 0; i < e.V; ++i) {
        const auto& p = mesh.vertices[i].position;
        const float q[3] = {p.x, p.y, p.z};
        for (int a = 0; a < 3; ++a) {
            low[a] = i == 0 ? q[a] : std::min(low[a], q[a]);
            high[a] = i == 0 ? q[a] : std::max(high[a], q[a]);
        }
    }
    vector3<double> centre((low[0] + high[0]) / 2.0f, (low[1] + high[1]) / 2.0f,
                           (low[2] + high[2]) / 2.0f);
    // Only the middle of the box is transformed, so it need not be the exact middle of the
    // transformed mesh. That is enough, since the same centre goes into the node's matrix and
    // comes off the positions. Without a transform, a box from 10 to 14 and a shift of 5 give 7; x
    // = 14 is stored as 2 and read back as 9, its shifted place.
    if (e.transform) {
        centre = e.transform->transformPoint(centre);
    }
    centre = centre - e.floatShift;
    e.cx = static_cast<float>(centre.x);
    e.cy = static_cast<float>(centre.y);
    e.cz = static_cast<float>(centre.z);
}

// Page images, PNG, for the pages that have a texture; the failure, or empty.
std::string u3dPageImages(U3dExport& e, MeshModel& model) {
    // Both lists get M entries even when no image is made, because u3dResources looks at images[k]
    // for each page.
    e.images.assign(e.M, std::string());
    e.sizes.assign(e.M, {0, 0});
    if (!e.textured) {
        return {};
    }
    for (std::uint32_t k = 0; k < e.M; ++k) {
        const std::shared_ptr<Texture> texture = model.textureById(k);
        if (!texture || texture->imageData.empty()) {
            continue;
        }
        // Decoded and encoded again whatever the stored format, since the texture blocks declare
        // PNG with RGB channels and need the image's width and height.
        const Image image = decodeImage(texture->imageData, ChannelLayout(ChannelLayout::kRGB));
        if (image.empty()) {
            return "the texture of page " + std::to_string(k) + " cannot be decoded";
        }
        std::ostringstream png;
        if (!writeImage(png, ImageFormat::PNG, image, TagMap())) {
            return "the texture of page " + std::to_string(k) + " cannot be encoded";
        }
        e.images[k] = png.str();
        e.sizes[k] = {static_cast<std::uint32_t>(image.width),
                      static_cast<std::uint32_t>(image.height)};
    }
    return {};
}

// Nodes.
void u3dNodes(U3dExport& e) {
    const std::uint32_t M = e.M;
    auto& declarations = e.declarations;
    U3dData modelNode;
    // The centre travels in the node's matrix while u3dBaseMesh stores positions relative to it.
    // The name ModelResource1 ties the node to the mesh blocks.
    modelNode.text("ModelNode1").parentWorld(e.cx, e.cy, e.cz).text("ModelResource1").u32(3);
    U3dData shading;
    shading.text("ModelNode1").u32(1).u32(1).u32(M);
    // One list per page, with one shader each. List k has to stand at place k, because a face's
    // shading number selects the list, and the shader's name has to match the one u3dResources
    // builds.
    for (std::uint32_t k = 0; k < M; ++k) {
        shading.u32(1).text(u3dNumbered("ShaderLitTexture", k));
    }
    declarations.push_back(
        u3dChain("ModelNode1", 0,
                 {u3dBlock(kU3dModelNode, modelNode), u3dBlock(kU3dShadingModifier, shading)}));
    // A textured scene gets no light; its materials are emissive instead. The condition has to
    // match the one in u3dResources, which writes the light's resource.
    if (!e.textured) {
        U3dData light;
        light.text("DirectionalLight1").parentWorld(0, 0, 0).text("LightResource1");
        declarations.push_back(u3dChain("DirectionalLight1", 0, {u3dBlock(kU3dLightNode, light)}));
    }
    U3dData view;
    view.text("Camera1").parentWorld(0, 0, 50).text("CameraResource1").u32(0);
    view.f32(1).f32(10000).f32(30);        // near and far clipping, field of view
    view.f32(500).f32(500).f32(0).f32(0);  // viewport
    view.u32(0).u32(0);                    // no backdrops, no overlays
    declarations.push_back(u3dChain("Camera1", 0, {u3dBlock(kU3dViewNode, view)}));
}

// The mesh's declaration: all of it in the base mesh.
void u3dMeshDeclaration(U3dExport& e) {
    const bool colours = e.colours, texCoords = e.texCoords, exportNormals = e.normals;
    const std::size_t F = e.F, V = e.V, T = e.T;
    const std::uint32_t M = e.M;
    // The base mesh states these counts again and derives them in the same way; the two have to
    // change together.
    const std::uint32_t normalsCount = exportNormals ? static_cast<std::uint32_t>(V) : 0;
    const std::uint32_t diffuseCount = colours ? static_cast<std::uint32_t>(V) : 0;
    U3dData decl;
    decl.text("ModelResource1").u32(0);
    decl.u32(exportNormals ? 0 : kU3dExcludeNormals);
    decl.u32(static_cast<std::uint32_t>(F)).u32(static_cast<std::uint32_t>(V)).u32(normalsCount);
    decl.u32(diffuseCount).u32(0).u32(static_cast<std::uint32_t>(T)).u32(M);
    for (std::uint32_t k = 0; k < M; ++k) {
        // Per page: the colour bit, the number of texture layers, one word for each layer, and the
        // page number. The first two promise indices at the face corners, so they have to agree
        // with what u3dBaseMesh writes there.
        decl.u32(colours ? kU3dShadingDiffuse : 0).u32(texCoords ? 1 : 0);
        if (texCoords) {
            decl.u32(2);
        }
        decl.u32(k);
    }
    decl.u32(static_cast<std::uint32_t>(V)).u32(static_cast<std::uint32_t>(V));
    decl.u32(1000).u32(1000).u32(1000);
    decl.f32(1).f32(1).f32(1).f32(1).f32(1);
    decl.f32(0.9f).f32(0.5f).f32(0.985f);
    decl.u32(0);  // no bones
    e.declarations.push_back(u3dChain("ModelResource1", 1, {u3dBlock(kU3dClodDeclaration, decl)}));
}

// The base mesh: positions from the centre, normals, colours, texture coordinates and faces.
void u3dBaseMesh(U3dExport& e) {
    const Mesh& mesh = e.mesh;
    const CoordinateTransform* transform = e.transform;
    const bool colours = e.colours, texCoords = e.texCoords, exportNormals = e.normals;
    const std::size_t F = e.F, V = e.V, T = e.T;
    const std::uint32_t M = e.M;
    const std::uint32_t normalsCount = exportNormals ? static_cast<std::uint32_t>(V) : 0;
    const std::uint32_t diffuseCount = colours ? static_cast<std::uint32_t>(V) : 0;
    std::vector<vector3<float>> normals;
    if (exportNormals) {
        mesh.vertexNormals(normals);
    }
    U3dData base;
    base.text("ModelResource1").u32(0);
    base.u32(static_cast<std::uint32_t>(F)).u32(static_cast<std::uint32_t>(V)).u32(normalsCount);
    base.u32(diffuseCount).u32(0).u32(static_cast<std::uint32_t>(T));
    for (const Mesh::Vertex& v : mesh.vertices) {
        vector3<double> p(v.position.x, v.position.y, v.position.z);
        if (transform) {
            p = transform->transformPoint(p);
        }
        // The shift comes off in double precision, before the cast, so that large coordinates keep
        // their small digits. The centre is a float already and comes off afterwards; u3dSceneMesh
        // adds it back through the node's matrix.
        p = p - e.floatShift;
        base.f32(static_cast<float>(p.x) - e.cx).f32(static_cast<float>(p.y) - e.cy);
        base.f32(static_cast<float>(p.z) - e.cz);
    }
    for (std::size_t i = 0; i < normalsCount; ++i) {
        vector3<double> n(normals[i].x, normals[i].y, normals[i].z);
        if (transform) {
            // The rotation is asked for at this vertex, since a transform between coordinate
            // systems can turn the local axes differently from place to place. The position passed
            // is the mesh's own, before transform and shift.
            const auto& q = mesh.vertices[i].position;
            const Matrix3x3 L = transform->localRotation(vector3<double>(q.x, q.y, q.z));
            n = vector3<double>(L(0, 0) * n.x + L(0, 1) * n.y + L(0, 2) * n.z,
                                L(1, 0) * n.x + L(1, 1) * n.y + L(1, 2) * n.z,
                                L(2, 0) * n.x + L(2, 1) * n.y + L(2, 2) * n.z);
        }
        base.f32(static_cast<float>(n.x)).f32(static_cast<float>(n.y)).f32(static_cast<float>(n.z));
    }
    if (colours) {
        // A byte becomes a share of 1: 51 gives 0.2 and 255 gives 1. The factor lies a little
        // above 1/255, which keeps the reader's truncating conversion from landing one byte value
        // lower.
        const float scale = 0.003921569f;
        for (const Mesh::Vertex& v : mesh.vertices) {
            base.f32(v.color[0] * scale).f32(v.color[1] * scale).f32(v.color[2] * scale).f32(1);
        }
    }
    for (std::size_t i = 0; i < T; ++i) {
        const Mesh::TexVertex& t = mesh.texVertices[i];
        // The v axis runs the other way in the file: 0.25 is stored as 0.75, and u3dSceneMesh
        // turns it back. Two zeros fill up the four floats of a coordinate.
        base.f32(t.u).f32(1 - t.v).f32(0).f32(0);
    }
    for (std::size_t f = 0; f < F; ++f) {
        std::uint32_t page = 0;
        // A face may only name a declared shading, so a negative page, or one from M upward, falls
        // back to shading 0.
        if (texCoords && mesh.texFaces[f].page >= 0 &&
            static_cast<std::uint32_t>(mesh.texFaces[f].page) < M) {
            page = static_cast<std::uint32_t>(mesh.texFaces[f].page);
        }
        base.u32(page);
        for (int k = 0; k < 3; ++k) {
            // The order is fixed: position, normal, colour, texture coordinate, the last three
            // only if the declaration promised them. Normals and colours are stored one per
            // vertex, so the vertex index serves for all three.
            const std::uint32_t v = mesh.faces[f].v[k];
            base.u32(v);
            if (exportNormals) {
                base.u32(v);
            }
            if (colours) {
                base.u32(v);
            }
            if (texCoords) {
                const std::uint32_t t = mesh.texFaces[f].t[k];
                base.u32(t < T ? t : 0);
            }
        }
    }
    e.continuations.push_back(u3dBlock(kU3dClodBaseMesh, base));
}

// Resources: the light, the view, and per page its shader, material and image.
void u3dResources(U3dExport& e) {
    const bool textured = e.textured, colours = e.colours;
    const std::uint32_t M = e.M;
    const auto& images = e.images;
    const auto& sizes = e.sizes;
    auto& declarations = e.declarations;
    auto& continuations = e.continuations;
    if (!textured) {
        U3dData light;
        light.text("LightResource1").u32(1).u8(1);
        light.f32(1).f32(1).f32(1).f32(1).f32(0).f32(0).f32(180).f32(1);
        declarations.push_back(u3dBlock(kU3dLightResource, light));
    }
    U3dData viewResource;
    viewResource.text("CameraResource1").u32(1).text("").u32(0).u32(0);
    viewResource.f32(0).f32(0).f32(0).f32(0).f32(0).f32(1000);
    declarations.push_back(u3dBlock(kU3dViewResource, viewResource));
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (std::uint32_t k = 0; k < M; ++k) {
        const bool hasImage = !images[k].empty();
        U3dData shader;
        shader.text(u3dNumbered("ShaderLitTexture", k)).u32(1).f32(0).u32(0x617).u32(0x606);
        // The second value here says whether a texture layer follows. Without an image it is 0 and
        // the shader ends at the material's name; u3dReadShader tests its lowest bit before
        // reading on.
        shader.u32(1).u32(hasImage ? 1 : 0).u32(0).text(u3dNumbered("Material", k));
        if (hasImage) {
            // u3dReadShader steps over this layer by size: 4 + 2 + 4 + 1 bytes, two matrices of 16
            // floats (128 bytes), one byte, then the texture's name. A field added here has to be
            // skipped there too.
            shader.f32(1).u8(0).u8(0).f32(1).u8(0);
            for (float v : identity) {
                shader.f32(v);
            }
            for (float v : identity) {
                shader.f32(v);
            }
            shader.u8(3).text(u3dNumbered("Texture", k));
        }
        declarations.push_back(u3dBlock(kU3dLitTextureShader, shader));
        U3dData material;
        material.text(u3dNumbered("Material", k));
        float diffuse[3] = {0.341176f, 0.560784f, 0.878431f};
        float emissive[3] = {0, 0, 0};
        std::uint32_t attributes = 0x02;
        // A textured page is emissive white, as no light is written for it. Vertex colours get a
        // white diffuse colour so that it does not tint them. A plain mesh keeps the fixed diffuse
        // colour above.
        if (textured) {
            attributes = 0x08;
            std::fill(std::begin(emissive), std::end(emissive), 1.0f);
        } else if (colours) {
            std::fill(std::begin(diffuse), std::end(diffuse), 1.0f);
        }
        material.u32(attributes).f32(0).f32(0).f32(0);
        material.f32(diffuse[0]).f32(diffuse[1]).f32(diffuse[2]);
        material.f32(0).f32(0).f32(0);
        material.f32(emissive[0]).f32(emissive[1]).f32(emissive[2]).f32(0).f32(1);
        declarations.push_back(u3dBlock(kU3dMaterial, material));
        if (hasImage) {
            U3dData texture;
            // Height goes before width, so the pair is taken in reverse.
            texture.text(u3dNumbered("Texture", k)).u32(sizes[k].second).u32(sizes[k].first);
            texture.u8(kU3dRgb).u32(1).u8(kU3dPng).u8(kU3dRgb).u16(0);
            texture.u32(static_cast<std::uint32_t>(images[k].size()));
            declarations.push_back(u3dChain(u3dNumbered("Texture", k), 2,
                                            {u3dBlock(kU3dTextureDeclaration, texture)}));
            U3dData image;
            image.text(u3dNumbered("Texture", k)).u32(0);
            image.bytes += images[k];
            continuations.push_back(u3dBlock(kU3dTextureContinuation, image));
        }
    }
}

}  // namespace

MeshWriterU3D::MeshWriterU3D() {
    exportNormals = false;
    exportColors = true;
    exportTexture = true;
    transform = nullptr;
}

int MeshWriterU3D::capabilities() const {
    return kCanBinary | kCanTexture | kCanNormals | kCanColors;
}

bool MeshWriterU3D::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    clearError();
    if (!model) {
        return fail("no model");
    }
    const bool ok =
        writeFileSafely(path, [&](std::ostream& out) { return writeDocument(model, out); });
    progress.setProgress(100);
    return ok;
}

bool MeshWriterU3D::writeDocument(MeshModel* model, std::ostream& out) {
    if (!model) {
        return fail("no model");
    }
    const std::shared_ptr<Mesh> handle = model->mesh();
    const Mesh& mesh = *handle;
    // Has to come before the builders, since u3dBaseMesh writes the vertex indices of the faces as
    // they are.
    if (!checkFaceIndices(mesh, false)) {
        return false;
    }
    const std::size_t F = mesh.faces.size();
    const std::size_t V = mesh.vertices.size();
    // There has to be one texture face for each face, because u3dBaseMesh looks them up by face
    // number. Coordinates can go out without images, but not images without coordinates, and
    // vertex colours give way to images.
    const bool texCoords = exportTexture && mesh.texFaces.size() == F && F > 0;
    const bool textured = texCoords && model->hasTexture();
    const bool colours = exportColors && mesh.hasVertexColors && !textured;
    const std::size_t T = texCoords ? mesh.texVertices.size() : 0;
    const std::uint32_t M = texCoords ? mesh.textureCount() : 1;
    // The file holds these counts in 32 bits; beyond that the casts in the builders would wrap.
    if (F > 0xFFFFFFFFu || V > 0xFFFFFFFFu || T > 0xFFFFFFFFu) {
        return fail("the mesh is too large for a U3D file");
    }

    U3dExport e(mesh, transform);
    e.normals = exportNormals;
    e.texCoords = texCoords;
    e.textured = textured;
    e.colours = colours;
    e.F = F;
    e.V = V;
    e.T = T;
    e.M = M;
    // Positions and the node's place are floats: georeferenced ones go out less a shift.
    e.floatShift = this->floatShift(mesh, "U3D");
    // The order counts: the centre needs the shift, the nodes need the centre, and the resources
    // need the images and their sizes. An image that fails ends the export before a byte reaches
    // the stream.
    u3dCentre(e);
    const std::string imageFailure = u3dPageImages(e, *model);
    if (!imageFailure.empty()) {
        return fail(imageFailure);
    }
    u3dNodes(e);
    u3dMeshDeclaration(e);
    u3dBaseMesh(e);
    u3dResources(e);
    const auto& declarations = e.declarations;
    const auto& continuations = e.continuations;

    // The header: sizes of the declarations and of the whole file.
    std::uint64_t declarationSize = 0, fileSize = 0;
    for (const std::string& d : declarations) {
        declarationSize += d.size();
    }
    for (const std::string& c : continuations) {
        fileSize += c.size();
    }
    // The header states sizes that include its own, so a copy with zeros in fields of the same
    // widths is built first to learn its length. If that is 36, then 300 bytes of declarations and
    // 1000 of continuations give a declaration size of 336 and a file size of 1336.
    U3dData header;
    header.u16(0).u16(0).u32(kU3dNoCompression);
    const std::size_t headerSize =
        u3dBlock(kU3dFileHeader, U3dData(header).u32(0).put(std::uint64_t{0}).u32(0)).size();
    declarationSize += headerSize;
    fileSize += declarationSize;
    // The declaration size has a 32-bit field; the file size is written in 64 bits and may go past
    // 4 GiB.
    if (declarationSize > 0xFFFFFFFFu) {
        return fail("the scene declarations pass 4 GiB");
    }
    header.u32(static_cast<std::uint32_t>(declarationSize)).put(fileSize).u32(kU3dUtf8);
    const std::string head = u3dBlock(kU3dFileHeader, header);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    // Declarations go before continuations because u3dReadBaseMesh needs the mesh's declaration to
    // have been read.
    for (const std::string& d : declarations) {
        out.write(d.data(), static_cast<std::streamsize>(d.size()));
    }
    for (const std::string& c : continuations) {
        out.write(c.data(), static_cast<std::streamsize>(c.size()));
    }
    if (!out.good()) {
        return fail("the stream cannot be written");
    }
    return true;
}

int MeshWriterPDF::capabilities() const {
    return MeshWriterU3D::capabilities() | kCanComment;
}

bool MeshWriterPDF::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    clearError();
    if (!model) {
        return fail("no model");
    }
    // The scene goes to a scratch file beside the document, claimed with it.
    OutputFile scratch(path);
    if (!scratch.isOpen()) {
        return fail(scratch.error());
    }
    const std::string u3d = scratch.release();
    // Deletes the scratch file on each return below, failed or not. It is set up before the scene
    // is written so that a failed write is covered too.
    struct RemoveTemporary {
        std::string path;
        ~RemoveTemporary() {
            std::error_code ignored;  // a leftover only costs space
            std::filesystem::remove(path, ignored);
        }
    } removal{u3d};
    // The qualified name matters: an unqualified call would come back to this method and recurse
    // without end.
    if (!MeshWriterU3D::write(model, u3d, progress)) {
        return false;
    }
    // The viewpoint follows the vertices into the scene's frame in the same order, transform first
    // and shift second; without both steps the camera would not aim at the model as stored.
    Viewpoint view = transform ? transform->transformViewpoint(viewpoint) : viewpoint;
    // The view orbits the scene as the U3D file holds it, less its shift.
    view.coo = view.coo - floatShift(*model->mesh(), nullptr);
    std::string reason;
    if (!writePdf3d(path, u3d, view, comment, reason)) {
        return fail("Can't write 3D PDF: " + reason);
    }
    return true;
}

namespace {

// The readers of the blocks the walk keeps: each takes its block's data into the scene and
// gives the failure, or nothing.

// A modifier chain's head; the data is left at its first block.
std::string u3dReadChainHead(U3dCursor& data, const char* file) {
    // The optional bounding volumes change the length of the head, so the padding is worked out
    // from the position reached: at offset 45 it is 3 bytes, at 48 none, which is what the outer
    // remainder is for. The cursor has to point into the buffer that starts at file.
    data.text();
    data.u32();
    const std::uint32_t attributes = data.u32();
    if (attributes & 1) {
        data.skip(16);  // bounding sphere
    }
    if (attributes & 2) {
        data.skip(24);  // bounding box
    }
    // Padding to a four-byte boundary (blocks start on one, so the file offset tells).
    data.skip(static_cast<std::size_t>((4 - (data.at() - file) % 4) % 4));
    data.u32();  // modifier count: the blocks themselves say how many there are
    if (!data.ok) {
        return "a U3D modifier chain is cut short";
    }
    return {};
}

// A parent takes at least 66 bytes, a name's 2-byte length and 16 floats, so a count the block has
// no room for is refused before the loop. The first parent's matrix places the model; the others
// are read only to get past them.
std::string u3dReadModelNode(U3dCursor& data, U3dScene& scene) {
    U3dModelNode node;
    node.name = data.text();
    const std::uint32_t parents = data.u32();
    if (!data.holds(parents, 2 + 64)) {
        return "a U3D model node states more parents than its data hold";
    }
    for (std::uint32_t p = 0; p < parents; ++p) {
        data.text();
        float m[16];
        for (float& v : m) {
            v = data.f32();
        }
        if (p == 0) {
            std::copy(std::begin(m), std::end(m), node.matrix);
        }
    }
    node.resource = data.text();
    if (!data.ok) {
        return "a U3D model node is cut short";
    }
    scene.models.push_back(node);
    return {};
}

// Hands the shader lists to the nodes of that name read so far, so a node has to come before its
// modifier, as u3dNodes writes them. The lists are collected locally first, so a damaged block
// changes no node. A list takes at least 4 bytes for its count, a shader 2 for its name.
std::string u3dReadShading(U3dCursor& data, U3dScene& scene) {
    const std::string name = data.text();
    data.u32();
    data.u32();
    const std::uint32_t lists = data.u32();
    if (!data.holds(lists, 4)) {
        return "a U3D shading modifier states more lists than its data hold";
    }
    std::vector<std::vector<std::string>> shaderLists;
    for (std::uint32_t l = 0; l < lists && data.ok; ++l) {
        const std::uint32_t count = data.u32();
        if (!data.holds(count, 2)) {
            return "a U3D shader list states more shaders than its data hold";
        }
        std::vector<std::string> shaders;
        for (std::uint32_t s = 0; s < count; ++s) {
            shaders.push_back(data.text());
        }
        shaderLists.push_back(shaders);
    }
    if (!data.ok) {
        return "a U3D shading modifier is cut short";
    }
    for (U3dModelNode& node : scene.models) {
        if (node.name == name) {
            node.shaderLists = shaderLists;
        }
    }
    return {};
}

// Keeps the attributes and shadings, which u3dReadBaseMesh needs to step through the faces, and
// passes over the counts, which the base mesh states again. What follows the last shading is left
// unread. A shading without layers takes 12 bytes, the least that holds checks for.
std::string u3dReadClodDeclaration(U3dCursor& data, U3dScene& scene) {
    const std::string name = data.text();
    data.u32();
    U3dClod clod;
    clod.attributes = data.u32();
    for (int k = 0; k < 6; ++k) {
        data.u32();  // face, position, normal, diffuse, specular, texture counts
    }
    const std::uint32_t shadings = data.u32();
    if (!data.holds(shadings, 12)) {
        return "a U3D mesh declaration states more shadings than its data hold";
    }
    for (std::uint32_t s = 0; s < shadings && data.ok; ++s) {
        U3dShading sh;
        sh.attributes = data.u32();
        sh.layers = data.u32();
        if (sh.layers > 8) {
            return "a U3D shading has more than 8 texture layers";
        }
        for (std::uint32_t l = 0; l < sh.layers; ++l) {
            data.u32();
        }
        data.u32();
        clod.shadings.push_back(sh);
    }
    if (!data.ok) {
        return "a U3D mesh declaration is cut short";
    }
    scene.clods[name] = clod;
    return {};
}

// The declaration has to be known by now, since it says how many indices a face corner has. The
// arrays lie one after another without markers, so one value too few or too many would misplace
// all that follows.
std::string u3dReadBaseMesh(U3dCursor& data, U3dScene& scene) {
    const std::string name = data.text();
    data.u32();
    const auto found = scene.clods.find(name);
    if (found == scene.clods.end()) {
        return "a U3D base mesh has no declaration";
    }
    const U3dClod& clod = found->second;
    const std::uint32_t F = data.u32(), V = data.u32(), N = data.u32(), D = data.u32(),
                        S = data.u32(), T = data.u32();
    U3dBaseMesh m;
    // Checked before anything is resized, each count on its own against the bytes left. A face
    // takes at least 16 bytes: its shading and three position indices.
    if (!data.holds(V, 12) || !data.holds(N, 12) || !data.holds(D, 16) || !data.holds(S, 16) ||
        !data.holds(T, 16) || !data.holds(F, 4 + 3 * 4)) {
        return "a U3D base mesh states more values than its data hold";
    }
    const auto floats = [&data](std::vector<float>& out, std::uint64_t n) {
        out.resize(static_cast<std::size_t>(n));
        for (float& v : out) {
            v = data.f32();
        }
    };
    // The ull factors keep the product in 64 bits: 2,000,000,000 positions are 6,000,000,000
    // floats, which would wrap in 32.
    floats(m.positions, 3ull * V);
    floats(m.normals, 3ull * N);
    floats(m.diffuse, 4ull * D);
    std::vector<float> specular;
    floats(specular, 4ull * S);
    floats(m.texCoords, 4ull * T);
    const bool withNormals = !(clod.attributes & kU3dExcludeNormals);
    for (std::uint32_t f = 0; f < F && data.ok; ++f) {
        const std::uint32_t s = data.u32();
        if (s >= clod.shadings.size()) {
            return "a U3D face names a shading that is not declared";
        }
        const U3dShading& sh = clod.shadings[s];
        Mesh::Face face;
        std::array<std::uint32_t, 3> tex{};
        for (int k = 0; k < 3; ++k) {
            face.v[k] = data.u32();
            if (face.v[k] >= V) {
                return "a U3D face names a position that does not exist";
            }
            // The normal and colour indices are read only to stay in step; u3dSceneMesh pairs
            // colours with positions by their number.
            if (withNormals) {
                data.u32();
            }
            if (sh.attributes & kU3dShadingDiffuse) {
                data.u32();
            }
            if (sh.attributes & 2) {
                data.u32();
            }
            for (std::uint32_t l = 0; l < sh.layers; ++l) {
                const std::uint32_t t = data.u32();
                // The first layer's coordinates are kept and the further ones passed over. A
                // shading without layers leaves all three indices at 0.
                if (l == 0) {
                    if (t >= T) {
                        return "a U3D face names a texture coordinate that does not exist";
                    }
                    tex[k] = t;
                }
            }
        }
        m.faces.push_back(face);
        m.texFaces.push_back(tex);
        m.shading.push_back(s);
    }
    if (!data.ok) {
        return "a U3D base mesh is cut short";
    }
    scene.meshes[name] = std::move(m);
    return {};
}

// Notes which texture the first layer uses, if bit 0 of the channels says there is one. A shader
// cut short is not a failure here; it is left without a texture.
std::string u3dReadShader(U3dCursor& data, U3dScene& scene) {
    const std::string name = data.text();
    data.u32();
    data.f32();
    data.u32();
    data.u32();
    data.u32();
    const std::uint32_t channels = data.u32();
    data.u32();
    data.text();  // material
    if (channels & 1) {
        data.f32();
        data.skip(2);
        data.f32();
        data.skip(1);
        data.skip(128);
        data.skip(1);
        const std::string texture = data.text();
        if (data.ok) {
            scene.shaderTexture[name] = texture;
        }
    }
    return {};
}

// Takes the rest of the block as the encoded image, without decoding it. Blocks with another index
// than 0, the one u3dResources writes, are ignored.
std::string u3dReadTextureImage(U3dCursor& data, U3dScene& scene) {
    const std::string name = data.text();
    const std::uint32_t index = data.u32();
    if (data.ok && index == 0) {
        scene.textureImage[name] = data.bytes(data.left());
    }
    return {};
}

// The mesh of the scene's first model: its base mesh placed by the node's matrix.
std::shared_ptr<Mesh> u3dSceneMesh(const U3dModelNode& node, const U3dBaseMesh& m,
                                   const CoordinateTransform* transform) {
    auto mesh = std::make_shared<Mesh>();
    const std::size_t V = m.positions.size() / 3;
    // Colours count only when there is exactly one per vertex, at four floats each: 8 vertices
    // need 32 floats. With any other number the mesh stays uncoloured.
    const bool colours = m.diffuse.size() / 4 == V && V > 0;
    mesh->vertices.resize(V);
    const float* a = node.matrix;  // column-major
    for (std::size_t i = 0; i < V; ++i) {
        const double x = m.positions[3 * i], y = m.positions[3 * i + 1], z = m.positions[3 * i + 2];
        // The full homogeneous product. With a fourth row of 0 0 0 1, w is 1 and the division
        // changes nothing; a translation of 7 in a[12] then takes a stored x of 2 to 9.
        const double w = a[3] * x + a[7] * y + a[11] * z + a[15];
        vector3<double> p((a[0] * x + a[4] * y + a[8] * z + a[12]) / w,
                          (a[1] * x + a[5] * y + a[9] * z + a[13]) / w,
                          (a[2] * x + a[6] * y + a[10] * z + a[14]) / w);
        if (transform) {
            p = transform->inverseTransformPoint(p);
        }
        Mesh::Vertex& v = mesh->vertices[i];
        v.position = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        if (colours) {
            for (int k = 0; k < 3; ++k) {
                // Clamped first, since a value outside 0 to 1 would not fit a byte. The conversion
                // truncates: 0.5 gives 127.5 and so 127.
                const float c = std::clamp(m.diffuse[4 * i + k], 0.0f, 1.0f);
                v.color[k] = static_cast<std::uint8_t>(c * 255);
            }
        }
    }
    mesh->hasVertexColors = colours;
    mesh->faces = m.faces;
    const std::size_t T = m.texCoords.size() / 4;
    // Texture faces are made for all faces or for none. The shading number becomes the page, the
    // reverse of what u3dBaseMesh does.
    if (T > 0) {
        for (std::size_t k = 0; k < T; ++k) {
            mesh->texVertices.push_back({m.texCoords[4 * k], 1 - m.texCoords[4 * k + 1]});
        }
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
            Mesh::TexFace t;
            t.t = m.texFaces[f];
            t.page = static_cast<std::int32_t>(m.shading[f]);
            mesh->texFaces.push_back(t);
        }
    }
    return mesh;
}

// The textures of the node's shading lists, by page.
std::map<std::uint64_t, std::shared_ptr<Texture>> u3dSceneTextures(const U3dModelNode& node,
                                                                   const U3dScene& scene) {
    std::map<std::uint64_t, std::shared_ptr<Texture>> textures;
    // Follows list, shader, texture and image, and passes over a link that is missing, so a page
    // can end up without a texture. If several shaders of one list have images, the last one wins.
    for (std::size_t k = 0; k < node.shaderLists.size(); ++k) {
        for (const std::string& shader : node.shaderLists[k]) {
            const auto texture = scene.shaderTexture.find(shader);
            if (texture == scene.shaderTexture.end()) {
                continue;
            }
            const auto image = scene.textureImage.find(texture->second);
            if (image != scene.textureImage.end() && !image->second.empty()) {
                textures[k] = Texture::fromData(image->second);
            }
        }
    }
    return textures;
}

}  // namespace

bool MeshReaderU3D::read(MeshModel* model, const std::string& path, const ProgressCallback&) {
    clearError();
    if (!model) {
        return fail("no model");
    }
    const std::uint64_t size = fileSize(path);
    if (size == 0) {
        return fail("Can't open file: " + path);
    }
    // Asked before loading, because the whole file is then held in memory.
    if (size > decodeBudget()) {
        return fail("Can't import: " + toString(static_cast<unsigned long long>(size)) +
                    " bytes pass the decoding budget");
    }
    utf8::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return fail("Can't read file: " + path);
    }
    return readBytes(model, bytes);
}

// The walk over the blocks fills a U3dScene before anything is built from it, and the model is
// changed only at the very end, so a failed read leaves it as it was. The cursors point into
// bytes, which has to stay unchanged throughout.
bool MeshReaderU3D::readBytes(MeshModel* model, const std::string& bytes) {
    clearError();
    if (!model) {
        return fail("no model");
    }
    U3dCursor file(bytes.data(), bytes.size());
    std::uint32_t type = 0;
    U3dCursor data(nullptr, 0);
    if (!u3dNextBlock(file, type, data) || type != kU3dFileHeader) {
        return fail("not a U3D file: no file header block");
    }
    data.get<std::uint16_t>();
    data.get<std::uint16_t>();
    const std::uint32_t profile = data.u32();
    if (!data.ok) {
        return fail("the U3D file header is cut short");
    }
    if (!(profile & kU3dNoCompression)) {
        return fail(
            "U3D files with compressed geometry are not read; only the no-compression "
            "profile is");
    }

    U3dScene scene;
    // Blocks of the file and, one level down, of modifier chains; a chain inside a chain is
    // refused, so the walk stays flat.
    std::vector<U3dCursor> pending{file};
    // pending holds the file's cursor, already past the header, and on top of it that of an open
    // chain, so it has at most two entries.
    bool inChain = false;
    while (!pending.empty()) {
        U3dCursor& c = pending.back();
        if (c.left() == 0) {
            pending.pop_back();
            inChain = pending.size() > 1;
            continue;
        }
        // Moves c past the whole block, so once a chain has been worked through, the file resumes
        // behind it.
        if (!u3dNextBlock(c, type, data)) {
            return fail("a U3D block runs past the end of its data");
        }
        std::string why;
        switch (type) {
            case kU3dModifierChain:
                if (inChain) {
                    return fail("a U3D modifier chain holds another chain");
                }
                why = u3dReadChainHead(data, bytes.data());
                if (why.empty()) {
                    // c refers into pending and may dangle after this, so it must not be used
                    // again in this turn of the loop.
                    pending.push_back(data);
                    inChain = true;
                }
                break;
            case kU3dModelNode:
                why = u3dReadModelNode(data, scene);
                break;
            case kU3dShadingModifier:
                why = u3dReadShading(data, scene);
                break;
            case kU3dClodDeclaration:
                why = u3dReadClodDeclaration(data, scene);
                break;
            case kU3dClodBaseMesh:
                why = u3dReadBaseMesh(data, scene);
                break;
            case kU3dLitTextureShader:
                why = u3dReadShader(data, scene);
                break;
            case kU3dTextureContinuation:
                why = u3dReadTextureImage(data, scene);
                break;
            default:
                break;  // blocks without a mesh, a shader or an image
        }
        if (!why.empty()) {
            return fail(why);
        }
    }

    // Counts as success and leaves the model unchanged, mesh included. Of several models in a
    // scene only the first is used.
    if (scene.models.empty()) {
        return true;  // no model: nothing to read
    }
    const U3dModelNode& node = scene.models.front();
    const auto meshFound = scene.meshes.find(node.resource);
    if (meshFound == scene.meshes.end()) {
        return fail("the U3D model's mesh is missing");
    }
    const std::shared_ptr<Mesh> mesh = u3dSceneMesh(node, meshFound->second, transform);
    const auto textures = u3dSceneTextures(node, scene);
    model->setMesh(mesh);
    for (const auto& [id, texture] : textures) {
        model->setTexture(id, texture);
    }
    return true;
}

}  // namespace orb
