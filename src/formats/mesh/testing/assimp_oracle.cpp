/*
 * Gives the tests a second opinion on mesh files by reading them with Assimp and copying the
 * result into plain structs. Each reading function uses an importer of its own and throws
 * std::runtime_error with Assimp's message when a file can't be read, so calls share no state.
 * Without ORB_HAVE_ASSIMP the same functions exist, but available() returns false and the others
 * throw std::logic_error; tests therefore ask available() first and skip.
 */
#include "formats/mesh/testing/assimp_oracle.h"

#include <stdexcept>

#ifdef ORB_HAVE_ASSIMP
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#endif

namespace orb::assimp_oracle {

#ifdef ORB_HAVE_ASSIMP

bool available() {
    return true;
}

Corners read(const std::string& path) {
    // The importer owns the scene and frees it when it goes out of scope, so what is returned must
    // be copied out, names included.
    Assimp::Importer importer;
    // Triangulation splits larger polygons, so a quad arrives as two triangles and the corner list
    // has a fixed stride of three.
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    if (!scene || !scene->mRootNode) {
        throw std::runtime_error(std::string("Assimp: ") + importer.GetErrorString());
    }
    Corners out;
    out.meshes = scene->mNumMeshes;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        // Set as soon as one mesh has colours; it does not say that each of them does.
        out.hasColors = out.hasColors || mesh->HasVertexColors(0);
        out.hasNormals = out.hasNormals || mesh->HasNormals();
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) {
                continue;  // points and lines
            }
            // Expands the indices, so a vertex shared by several triangles is repeated for each.
            // Texture coordinates are added per mesh that has them, so `uv` runs parallel to
            // `positions` only if no mesh lacks them.
            for (unsigned k = 0; k < 3; ++k) {
                const unsigned i = face.mIndices[k];
                const aiVector3D& p = mesh->mVertices[i];
                out.positions.push_back({p.x, p.y, p.z});
                if (mesh->HasTextureCoords(0)) {
                    const aiVector3D& t = mesh->mTextureCoords[0][i];
                    out.uv.push_back({t.x, t.y});
                }
            }
        }
    }
    // Materials without a diffuse texture add nothing, so a position in textureFiles is not a
    // material index.
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString file;
        if (scene->mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS) {
            out.textureFiles.push_back(file.C_Str());
        }
    }
    return out;
}

namespace {

// Searches the tree below `node`, itself included, with an explicit stack instead of recursion.
// Later children are visited before earlier ones, which decides the match if a name occurs twice.
// Returns null when there is none; `node` itself must not be null.
const aiNode* findAssimpNode(const aiNode* node, const std::string& name) {
    std::vector<const aiNode*> stack{node};
    while (!stack.empty()) {
        const aiNode* n = stack.back();
        stack.pop_back();
        if (name == n->mName.C_Str()) {
            return n;
        }
        for (unsigned i = 0; i < n->mNumChildren; ++i) {
            stack.push_back(n->mChildren[i]);
        }
    }
    return nullptr;
}

}  // namespace

Scene readScene(const std::string& path) {
    Assimp::Importer importer;
    // No post-processing flags: polygons keep their number of corners, and the tests see the file
    // as Assimp's importer understood it.
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        throw std::runtime_error(std::string("Assimp: ") + importer.GetErrorString());
    }
    Scene out;
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        SceneMaterial m;
        aiString name;
        scene->mMaterials[i]->Get(AI_MATKEY_NAME, name);
        m.name = name.C_Str();
        // Stays black if the material has no diffuse colour, because Get leaves its argument alone
        // on failure.
        aiColor3D c(0, 0, 0);
        scene->mMaterials[i]->Get(AI_MATKEY_COLOR_DIFFUSE, c);
        m.diffuse = {c.r, c.g, c.b};
        aiString file;
        if (scene->mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS) {
            m.texture = file.C_Str();
        }
        out.materials.push_back(m);
    }
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            ScenePolygon poly;
            // Needs the materials collected above. A mesh with a material index beyond them throws
            // std::out_of_range instead of reading past the end.
            poly.material = out.materials.at(mesh->mMaterialIndex).name;
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                const unsigned i = face.mIndices[k];
                const aiVector3D& p = mesh->mVertices[i];
                poly.positions.push_back({p.x, p.y, p.z});
                // Within a polygon each optional list is either empty or has one entry per corner,
                // since the test depends on the mesh and not on the corner.
                if (mesh->HasTextureCoords(0)) {
                    poly.uv.push_back({mesh->mTextureCoords[0][i].x, mesh->mTextureCoords[0][i].y});
                }
                if (mesh->HasVertexColors(0)) {
                    const aiColor4D& c = mesh->mColors[0][i];
                    poly.colors.push_back({c.r, c.g, c.b, c.a});
                }
                if (mesh->HasNormals()) {
                    const aiVector3D& n = mesh->mNormals[i];
                    poly.normals.push_back({n.x, n.y, n.z});
                }
            }
            out.polygons.push_back(poly);
        }
    }
    // Direct children of the root, not their descendants.
    for (unsigned i = 0; i < scene->mRootNode->mNumChildren; ++i) {
        out.rootChildren.push_back(scene->mRootNode->mChildren[i]->mName.C_Str());
    }
    for (unsigned i = 0; i < scene->mNumCameras; ++i) {
        const aiCamera* cam = scene->mCameras[i];
        SceneCamera c;
        c.name = cam->mName.C_Str();
        c.aspect = cam->mAspect;
        c.horizontalFov = cam->mHorizontalFOV;
        aiMatrix4x4 global;
        // Assimp ties a camera to the node of the same name. Climbing from that node to the root
        // and multiplying each parent on the left gives root * parent * node, the node's transform
        // in scene space. Without such a node the matrix stays the identity.
        for (const aiNode* n = findAssimpNode(scene->mRootNode, c.name); n; n = n->mParent) {
            global = n->mTransformation * global;
        }
        const aiVector3D p = global * cam->mPosition;
        // The 3x3 part drops the translation, which must move the camera's position but not its
        // viewing and up directions. The directions are not normalised, so a scale in the nodes
        // changes their length.
        const aiMatrix3x3 rotation(global);
        const aiVector3D look = rotation * cam->mLookAt;
        const aiVector3D up = rotation * cam->mUp;
        c.position = {p.x, p.y, p.z};
        c.forward = {look.x, look.y, look.z};
        c.up = {up.x, up.y, up.z};
        out.cameras.push_back(c);
    }
    return out;
}

// Lists vertices as Assimp stores them, mesh after mesh and without going through the faces, so
// shared vertices appear once. The normal and the colour are lists of one entry, or empty when the
// mesh has none.
std::vector<SceneVertex> readVertices(const std::string& path) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, 0);
    if (!scene || !scene->mRootNode) {
        throw std::runtime_error(std::string("Assimp: ") + importer.GetErrorString());
    }
    std::vector<SceneVertex> out;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            SceneVertex v;
            v.position = {mesh->mVertices[i].x, mesh->mVertices[i].y, mesh->mVertices[i].z};
            if (mesh->HasNormals()) {
                v.normal.push_back({mesh->mNormals[i].x, mesh->mNormals[i].y, mesh->mNormals[i].z});
            }
            if (mesh->HasVertexColors(0)) {
                const aiColor4D& c = mesh->mColors[0][i];
                v.color.push_back({c.r, c.g, c.b, c.a});
            }
            out.push_back(v);
        }
    }
    return out;
}

// Lets tests produce input files written by Assimp. `formatId` is one of Assimp's exporter ids,
// which select the format independently of the extension of `out`. The importer has to outlive the
// export, because it still owns the scene.
void convert(const std::string& in, const std::string& out, const std::string& formatId) {
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(in, 0);
    if (!scene) {
        throw std::runtime_error(std::string("Assimp: ") + importer.GetErrorString());
    }
    Assimp::Exporter exporter;
    if (exporter.Export(scene, formatId, out) != AI_SUCCESS) {
        throw std::runtime_error(std::string("Assimp: ") + exporter.GetErrorString());
    }
}

#else

// Stand-alone versions for builds without Assimp, so that the tests still compile and link and can
// skip at run time.
bool available() {
    return false;
}

Corners read(const std::string&) {
    // A logic_error, unlike the runtime_error for an unreadable file: getting here means the
    // caller did not ask available() first.
    throw std::logic_error("Assimp is not installed (libassimp-dev)");
}

Scene readScene(const std::string&) {
    throw std::logic_error("Assimp is not installed (libassimp-dev)");
}

std::vector<SceneVertex> readVertices(const std::string&) {
    throw std::logic_error("Assimp is not installed (libassimp-dev)");
}

void convert(const std::string&, const std::string&, const std::string&) {
    throw std::logic_error("Assimp is not installed (libassimp-dev)");
}

#endif

}  // namespace orb::assimp_oracle
