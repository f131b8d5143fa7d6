// Writing the model archive: "mesh.ply", the texture pages, then "doc.xml".

#include <utility>
#include <vector>

#include "document/components/component_archive.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_ply.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_string_io.h"
#include "formats/zip/zip_writer.h"
#include "foundation/log.h"
#include "foundation/text_form.h"
#include "project/archive/project_xml_elements.h"

namespace orb {

namespace {

// The extension of a texture entry by the image format; none for the other formats.
std::string textureExtension(ImageFormat format) {
    switch (format) {
        case ImageFormat::JPEG:
            return ".jpg";
        case ImageFormat::TIFF:
            return ".tif";
        case ImageFormat::PNG:
            return ".png";
        case ImageFormat::EXR:
            return ".exr";
        default:
            return "";
    }
}

}  // namespace

bool MeshModel::writeArchiveFile(const std::string& path, const ProgressCallback& progress) const {
    const std::shared_ptr<Mesh> m = mesh();
    if (!m->loaded.load()) {
        // The stored mesh could not be read (mesh() logged why): writing would lose it.
        logErr() << "Can't write model " << path << ": the mesh stored in " << path_
                 << " could not be read" << std::endl;
        return false;
    }
    // Read every texture first: one that is stored but cannot be read must not be dropped from
    // a rewritten archive.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Texture>>> pages;
    for (const std::uint64_t id : textureIds()) {
        std::shared_ptr<Texture> texture = textureById(id);
        if (!texture) {
            continue;
        }
        if (!texture->loaded.load() && texture->entrySize != 0) {
            logErr() << "Can't write model " << path << ": texture " << id << " stored in " << path_
                     << " could not be read" << std::endl;
            return false;
        }
        pages.emplace_back(id, std::move(texture));
    }
    const bool single = textures_.size() == 1;
    if (m->vertices.empty() != m->faces.empty()) {
        logErr() << "Can't write model " << path << ": its mesh has " << m->vertices.size()
                 << " vertices and " << m->faces.size() << " faces (a mesh needs both or neither)"
                 << std::endl;
        return false;
    }

    PlyWriteOptions options;
    // The mesh's own flag counts too: colours built into a mesh whose statistics were never
    // updated are not dropped.
    options.vertexColors = statColors_ || m->hasVertexColors;
    options.textureCoordinates = true;

    ZipWriter writer;
    return writeComponentArchive(path, 0, writer, [&](ZipWriter& zip) {
        zip.beginEntry(kMeshEntry, true);
        if (!zip.good() || !writeMeshPly(zip, *m, options, progress)) {
            return false;
        }
        XMLDocument doc = newComponentDocument(kRootName);
        const auto meshNode = doc.root->addChild("mesh");
        meshNode->setAttribute("path", kMeshEntry);
        if (statFaces_ != 0 || statVertices_ != 0) {
            meshNode->setAttribute("faceCount",
                                   toString(static_cast<unsigned long long>(statFaces_)));
            meshNode->setAttribute("vertexCount",
                                   toString(static_cast<unsigned long long>(statVertices_)));
            meshNode->setAttribute("hasVertexColors", toString(statColors_));
            meshNode->setAttribute("hasUV", toString(statUV_));
        }
        for (const auto& [id, texture] : pages) {
            const ImageFormat format = texture->format();
            if (texture->imageData.empty() || format == ImageFormat::None) {
                continue;
            }
            const std::string name =
                (id == 0 && single ? std::string("texture")
                                   : "texture_" + toString(static_cast<unsigned long long>(id))) +
                textureExtension(format);
            zip.beginEntry(name, true);
            if (!writeString(zip, texture->imageData)) {
                return false;
            }
            const auto node = doc.root->addChild("texture");
            node->setAttribute("path", name);
            if (id != 0 || textures_.size() > 1) {
                node->setAttribute("id", toString(static_cast<unsigned long long>(id)));
            }
        }
        ProjectXmlElements::writeMeta(*doc.root, *meta_);
        return writeComponentDocument(zip, doc);
    });
}

}  // namespace orb
