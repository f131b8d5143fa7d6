/*
 * Connects the shared PLY codec to the mesh reader and writer interfaces. The reading entry points
 * open a file or an archive entry and hand its stream and byte size to readModel, which fills the
 * model's mesh through readMeshPly. The writing entry points give the base class's document routes
 * a callback that leads to writeStream, where the writer's settings become the PlyWriteOptions of
 * writeMeshPly. A coordinate transform, when set, is undone on import and applied on export.
 */
#include "formats/mesh/ply_meshes.h"

#include <set>
#include <sstream>

#include "crs/coordinate_transform.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/mesh_ply.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/file_utils.h"
#include "foundation/utf8_stream.h"

namespace orb {

bool MeshReaderPLY::read(MeshModel* model, const std::string& path,
                         const ProgressCallback& progress) {
    return readFile(path, [&](std::istream& in, std::uint64_t size) {
        return readModel(model, in, size, progress);
    });
}

bool MeshReaderPLY::readFromArchive(MeshModel* model, ZipReader& archive, const std::string& entry,
                                    const ProgressCallback& progress) {
    return readEntry(archive, entry, [&](std::istream& in, std::uint64_t size) {
        return readModel(model, in, size, progress);
    });
}

bool MeshReaderPLY::readModel(MeshModel* model, std::istream& in, std::uint64_t size,
                              const ProgressCallback& progress) {
    clearError();
    if (!model) {
        return fail("no model");
    }
    model->clearMesh();
    PlyReadOptions options;
    options.storedFormOnly = false;
    if (transform) {
        // The callback holds a copy of the pointer, not the transform itself, so the transform
        // must stay alive until readMeshPly returns.
        const CoordinateTransform* t = transform;
        options.toMesh = [t](const vector3<double>& p) { return t->inverseTransformPoint(p); };
    }
    std::string why;
    if (!readMeshPly(in, size, *model->mesh(), progress, options, &why)) {
        return fail("Can't read PLY: " + why);
    }
    // Wrapping and validation come after the codec has succeeded; a failed read returns above
    // without either.
    wrapTextureCoordinates(model);
    model->validate();
    return true;
}

MeshWriterPLY::MeshWriterPLY() {
    exportNormals = false;
    exportColors = false;
    exportTexture = false;
    precision = 3;
    binary = true;
}

int MeshWriterPLY::capabilities() const {
    return kCanText | kCanBinary | kCanTexture | kCanNormals | kCanColors | kCanUdim;
}

bool MeshWriterPLY::writeStream(MeshModel* model, std::ostream& out, const std::string& name,
                                const ProgressCallback& progress) {
    if (!model) {
        return fail("no model");
    }
    const std::shared_ptr<Mesh> mesh = model->mesh();
    // Checked before the codec touches `out`, so a refused model leaves the stream as it was.
    if (mesh->vertices.empty() || mesh->faces.empty()) {
        return fail("the model has no faces");
    }
    PlyWriteOptions o;
    o.vertexColors = exportColors;
    o.textureCoordinates = exportTexture;
    o.binary = binary;
    o.doublePositions = true;
    o.precision = precision;
    o.normals = exportNormals;
    o.indexType = "int";
    if (textureFormat != 0 && model->hasTexture()) {
        // The list is indexed by texture id, so ids missing below the largest get an empty name to
        // keep later ones in place. Ids 0 and 2 give three entries, the middle one empty. fileName
        // drops the directory, so the header names files relative to the mesh.
        const std::uint64_t last = *model->textureIds().rbegin();
        for (std::uint64_t id = 0; id <= last; ++id) {
            o.textureFiles.push_back(
                model->hasTextureId(id) ? fileName(textureFileName(name, unsigned(id))) : "");
        }
    }
    if (transform) {
        const CoordinateTransform* t = transform;
        o.toOutput = [t](const vector3<double>& p) { return t->transformPoint(p); };
        // Normals get the transform's rotation at the point concerned, whereas positions go
        // through the full transform.
        o.normalRotation = [t](const vector3<double>& p) { return t->localRotation(p); };
    }
    if (udim) {
        o.pageShift = [](std::int32_t page) { return udimOffset(page); };
    }
    if (!writeMeshPly(out, *mesh, o, progress)) {
        return fail("Can't write PLY");
    }
    return true;
}

bool MeshWriterPLY::write(MeshModel* model, const std::string& path,
                          const ProgressCallback& progress) {
    return writeDocumentFile(model, path, progress, documentBody(model));
}

bool MeshWriterPLY::writeToArchive(MeshModel* model, ZipWriter& archive, const std::string& entry,
                                   const ProgressCallback& progress) {
    return writeDocumentToArchive(model, archive, entry, progress, documentBody(model));
}

bool MeshWriterPLY::writeToFiles(MeshModel* model, FileMap& files, const std::string& name,
                                 const ProgressCallback& progress) {
    return writeDocumentToFiles(model, files, name, progress, documentBody(model));
}

MeshWriter::DocumentBody MeshWriterPLY::documentBody(MeshModel* model) {
    // The callback keeps plain pointers to this writer and to the model, so both must outlive its
    // last call.
    return [this, model](std::ostream& out, const std::string& name,
                         const ProgressCallback& progress) {
        return writeStream(model, out, name, progress);
    };
}

}  // namespace orb
