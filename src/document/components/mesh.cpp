#include "document/components/mesh.h"

#include "document/components/component_archive.h"
#include "document/components/mesh_ply.h"
#include "formats/zip/zip_reader.h"

namespace orb {

bool Mesh::load(const std::string& archivePath, const ProgressCallback& progress) {
    return lockedLoad(loaded, this, [&]() {
        if (archivePath.empty() || entrySize == 0) {
            return false;
        }
        ZipReader zip;
        if (!zip.open(archivePath, false)) {
            return false;
        }
        zip.openEntryAt(entryOffset);
        if (zip.fail() || !readMeshPly(zip, entrySize, *this, progress)) {
            return false;
        }
        validate();
        modified = false;
        return true;
    });
}

}  // namespace orb
