#include "commands/framework/reference_import.h"

#include <fstream>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb {

bool importReferenceFile(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                         const CoordinateSystem& crs, ReferenceImportOptions& options,
                         std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (!chunk) {
        return fail("No chunk");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("Can't open file: " + path);
    }
    // Read first, label after: a failed read must not relabel the old references.
    if (!importReferenceCsv(options, in, chunk.get())) {
        return fail("Can't read reference data from " + path);
    }
    chunk->setCrs(crs);
    return true;
}

}  // namespace orb
