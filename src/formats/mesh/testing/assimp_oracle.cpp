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
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFile(path, aiProcess_Triangulate);
    if (!scene || !scene->mRootNode) {
        throw std::runtime_error(std::string("Assimp: ") + importer.GetErrorString());
    }
    Corners out;
    out.meshes = scene->mNumMeshes;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* mesh = scene->mMeshes[m];
        out.hasColors = out.hasColors || mesh->HasVertexColors(0);
        out.hasNormals = out.hasNormals || mesh->HasNormals();
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            const aiFace& face = mesh->mFaces[f];
            if (face.mNumIndices != 3) {
                continue;  // points and lines
            }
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
    for (unsigned i = 0; i < scene->mNumMaterials; ++i) {
        aiString file;
        if (scene->mMaterials[i]->GetTexture(aiTextureType_DIFFUSE, 0, &file) == AI_SUCCESS) {
            out.textureFiles.push_back(file.C_Str());
        }
    }
    return out;
}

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

bool available() {
    return false;
}

Corners read(const std::string&) {
    throw std::logic_error("Assimp is not installed (libassimp-dev)");
}

void convert(const std::string&, const std::string&, const std::string&) {
    throw std::logic_error("Assimp is not installed (libassimp-dev)");
}

#endif

}  // namespace orb::assimp_oracle
