#include "formats/mesh/fbx_import.h"

#include <assimp/config.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_weld.h"
#include "document/photos/meta_data.h"
#include "formats/mesh/internal/scene_prepass.h"
#include "formats/zip/zip_string_io.h"
#include "foundation/file_utils.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"
#include "image/core/decode_budget.h"

namespace orb {

namespace {

// Runs `body` on a thread of its own whose stack holds `bytes`, and waits for it.
// Fails: false (body not run) when no such thread can be made.
bool runOnStack(std::size_t bytes, const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_t thread;
    const auto start = [](void* p) -> void* {
        (*static_cast<const std::function<void()>*>(p))();
        return nullptr;
    };
    const bool made =
        pthread_attr_setstacksize(&attributes, bytes) == 0 &&
        pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&body)) == 0;
    pthread_attr_destroy(&attributes);
    if (made) {
        pthread_join(thread, nullptr);
    }
    return made;
}

std::uint8_t fbxColourByte(float c) {
    const float v = 255 * c;
    return std::uint8_t(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

bool MeshReaderFBX::read(MeshModel* model, const std::string& path,
                         const ProgressCallback& progress) {
    clearError();
    if (!model) {
        return fail("no model");
    }
    model->clearMesh();
    const std::uint64_t size = fileSize(path);
    if (size == 0) {
        return fail("Can't open file: " + path);
    }
    if (size > decodeBudget()) {
        return fail("Can't import: " + toString(static_cast<unsigned long long>(size)) +
                    " bytes pass the decoding budget");
    }
    std::string bytes;
    {
        utf8::ifstream in(path, std::ios_base::in | std::ios_base::binary);
        if (!in.is_open() || !readString(in, bytes, size)) {
            return fail("Can't open file: " + path);
        }
    }
    // Assimp recurses through what the file nests and links: checked here first, linearly.
    internal::SceneLimits limits;
    limits.maxNodeDepth = kMaxNodeDepth;
    limits.maxNodes = std::max<std::uint64_t>(1, decodeBudget() / kBytesPerSceneNode);
    limits.maxDxfVertices = std::max<std::uint64_t>(1, decodeBudget() / kBytesPerDxfVertex);
    internal::SceneKind kind = internal::SceneKind::None;
    std::string why;
    if (!internal::checkSceneFile(bytes, limits, kind, why)) {
        return fail("Can't import: " + why);
    }
    // The import, the walk and the scene's destruction all recurse in Assimp: on a stack sized
    // for the levels accepted, whatever the caller's thread.
    bool ok = false;
    std::exception_ptr error;
    if (!runOnStack(kImportStackBytes, [&] {
            try {
                ok = importScene(model, bytes, internal::sceneKindHint(kind), progress);
            } catch (...) {
                error = std::current_exception();
            }
        })) {
        return fail("Can't import: no thread for the import");
    }
    if (error) {
        model->clearMesh();
        std::rethrow_exception(error);
    }
    return ok;
}

bool MeshReaderFBX::importScene(MeshModel* model, const std::string& bytes, const char* hint,
                                const ProgressCallback& progress) {
    Assimp::Importer importer;
    // The file's own coordinates: no turn of a COLLADA document's up axis into y.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    // No triangulation: the polygons' sizes are wanted, and the fans are made here. The hint
    // names the one importer of the kind the check found.
    const aiScene* scene = importer.ReadFileFromMemory(bytes.data(), bytes.size(),
                                                       aiProcess_ValidateDataStructure, hint);
    if (!scene || !scene->mRootNode) {
        return fail(std::string("Can't import: ") + importer.GetErrorString());
    }
    progress.setProgress(50);
    Mesh& mesh = *model->mesh();
    const std::uint64_t budget = decodeBudget();
    int faceSize = 0;
    std::size_t meshesRead = 0;
    bool allTextured = true;
    std::vector<Mesh::TexFace> texFaces;
    std::vector<Mesh::TexVertex> texVertices;
    // Nodes with their global transforms, walked with an explicit stack. The root's own
    // transform is where Assimp turns a file's axes into its y-up convention (3DS); the file's
    // coordinates are wanted, so the walk starts below it.
    std::vector<std::pair<const aiNode*, std::pair<aiMatrix4x4, int>>> stack = {
        {scene->mRootNode, {aiMatrix4x4(), 0}}};
    while (!stack.empty()) {
        const auto [node, state] = stack.back();
        const auto& [global, depth] = state;
        stack.pop_back();
        if (depth > kMaxNodeDepth) {
            model->clearMesh();
            return fail("Can't import: the scene's nodes nest deeper than " +
                        toString(kMaxNodeDepth) + " levels");
        }
        for (unsigned c = node->mNumChildren; c-- > 0;) {
            const aiNode* child = node->mChildren[c];
            stack.push_back({child, {global * child->mTransformation, depth + 1}});
        }
        for (unsigned m = 0; m < node->mNumMeshes; ++m) {
            if (node->mMeshes[m] >= scene->mNumMeshes) {
                continue;
            }
            const aiMesh* part = scene->mMeshes[node->mMeshes[m]];
            const std::uint64_t arrays = (mesh.vertices.size() + part->mNumVertices) *
                                             (sizeof(Mesh::Vertex) + sizeof(Mesh::TexVertex)) +
                                         (mesh.faces.size() + 2 * std::uint64_t(part->mNumFaces)) *
                                             (sizeof(Mesh::Face) + sizeof(Mesh::TexFace));
            if (arrays > budget) {
                model->clearMesh();
                return fail("Can't import: the mesh passes the decoding budget");
            }
            const std::uint32_t first = std::uint32_t(mesh.vertices.size());
            const bool colours = part->HasVertexColors(0);
            const bool textured = part->HasTextureCoords(0);
            allTextured = allTextured && textured;
            for (unsigned v = 0; v < part->mNumVertices; ++v) {
                const aiVector3D p = global * part->mVertices[v];
                vector3<double> q(p.x, p.y, p.z);
                if (transform) {
                    q = transform->inverseTransformPoint(q);
                }
                Mesh::Vertex vertex;
                vertex.position = vector3<float>(float(q.x), float(q.y), float(q.z));
                if (colours) {
                    const aiColor4D& c = part->mColors[0][v];
                    vertex.color = {fbxColourByte(c.r), fbxColourByte(c.g), fbxColourByte(c.b)};
                }
                mesh.vertices.push_back(vertex);
                const aiVector3D t = textured ? part->mTextureCoords[0][v] : aiVector3D();
                texVertices.push_back({t.x, t.y});
            }
            mesh.hasVertexColors = mesh.hasVertexColors || colours;
            for (unsigned f = 0; f < part->mNumFaces; ++f) {
                const aiFace& face = part->mFaces[f];
                const unsigned k = face.mNumIndices;
                if (k < 3) {
                    continue;
                }
                faceSize = faceSize == 0 ? int(k) : (faceSize == int(k) ? faceSize : -1);
                for (unsigned j = 1; j + 1 < k; ++j) {
                    const std::array<std::uint32_t, 3> corners = {first + face.mIndices[0],
                                                                  first + face.mIndices[j],
                                                                  first + face.mIndices[j + 1]};
                    mesh.faces.push_back({corners, 0});
                    texFaces.push_back({corners, std::int32_t(part->mMaterialIndex)});
                }
            }
            ++meshesRead;
        }
    }
    if (meshesRead == 0) {
        model->clearMesh();
        return fail("Can't import: the scene holds no mesh");
    }
    for (const Mesh::Face& f : mesh.faces) {
        for (const std::uint32_t v : f.v) {
            if (v >= mesh.vertices.size()) {
                model->clearMesh();
                return fail("Can't import: a face names no vertex");
            }
        }
    }
    if (allTextured) {
        mesh.texVertices = std::move(texVertices);
        mesh.texFaces = std::move(texFaces);
    }
    // Assimp's importers give every face corner a vertex of its own; the file's shared points
    // are wanted (a soup of loose triangles would be all holes to the mesh tools). The texture
    // faces keep the corners' numbering, so seams stay seams in texture space.
    mergeDuplicateVertices(mesh);
    mergeDuplicateTextureVertices(mesh);
    if (meshesRead == 1 && faceSize > 3) {
        model->meta()->setValue("model/mesh_face_size", toString(faceSize));
    }
    model->validate();
    progress.setProgress(100);
    return true;
}

}  // namespace orb
