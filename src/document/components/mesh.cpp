/*
 * Reads a model's triangle mesh from its archive entry on demand, as one chain of steps run inside
 * lockedLoad. The first step that fails ends the chain with false and a text for the caller. The
 * cheap checks on sizes come first, so nothing is opened or decoded for an entry that states too
 * much.
 */
#include "document/components/mesh.h"

#include <string>

#include "document/components/component_archive.h"
#include "document/components/mesh_ply.h"
#include "formats/zip/zip_reader.h"

namespace orb {

bool Mesh::load(const std::string& archivePath, const ProgressCallback& progress,
                std::string* reason) {
    const auto fail = [reason](const char* why) {
        if (reason) {
            *reason = why;
        }
        return false;
    };
    return lockedLoad(loaded, this, [&]() {
        if (archivePath.empty() || entrySize == 0) {
            return fail("no mesh entry");
        }
        // A size equal to the bound still passes: with a bound of 1000, 1000 is read and 1001 is
        // refused.
        if (entryBound != 0 && entrySize > entryBound) {
            // A deflated entry may state gigabytes in a file of a few megabytes.
            const std::string why = "the mesh entry states " + std::to_string(entrySize) +
                                    " bytes, more than the " + std::to_string(entryBound) +
                                    " that the model's face and vertex counts allow";
            if (reason) {
                *reason = why;
            }
            return false;
        }
        ZipReader zip;
        if (!zip.open(archivePath, false)) {
            return fail("the archive cannot be opened");
        }
        zip.openEntryAt(entryOffset);
        if (zip.fail()) {
            return fail("the mesh entry cannot be opened");
        }
        if (!readMeshPly(zip, entrySize, *this, progress)) {
            return fail(
                "the mesh entry is damaged, cut short, not a binary PLY triangle mesh or larger "
                "than the decoding budget");
        }
        validate();
        // Cleared after the repairs, so a mesh that validate() had to change still counts as
        // unmodified.
        modified = false;
        return true;
    });
}

}  // namespace orb
