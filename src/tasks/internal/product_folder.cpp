/*
 * Makes and removes the folders that new products are built in; the returned hold owns the claim
 * on the folder, so the caller must keep it until the product is installed.
 */
#include "tasks/internal/product_folder.h"

#include <stdexcept>
#include <string>

#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/utf8.h"

namespace orb::internal {

std::unique_ptr<ProductFolderHold> makeProductFolder(const std::shared_ptr<Frame>& frame,
                                                     const std::string& name) {
    if (!frame) {
        throw null_frame();
    }
    const std::string framePath = frame->path();
    if (framePath.empty()) {
        logOut() << "Please save project in ORX format before processing" << std::endl;
        throw std::runtime_error("Empty frame path");
    }
    auto folder = std::make_unique<ProductFolderHold>(utf8::absolutePath(name, framePath, 0));
    // An empty name in the hold means no folder was obtained; throwing here keeps callers from
    // building paths on it.
    if (folder->folder().empty()) {
        throw std::runtime_error("Empty folder path");
    }
    return folder;
}

void removeProductFolder(const std::string& folder) {
    (void)removeDirectoryTree(folder);  // what cannot be removed is reported by it
}

}  // namespace orb::internal
