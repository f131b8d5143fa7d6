#pragma once

// Where a build or edit task writes a frame's new product.

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "document/model/product_folders.h"

namespace orb {

class Frame;

namespace internal {

// A fresh folder named after `name` beside the frame's archive ("<name>", "<name>.1", ...), so
// the product the frame holds keeps its files until the new one is installed, held until the
// result dies (a save meanwhile leaves it alone). Throws (after asking the user to save the
// project) when the frame has no path, and when the folder cannot be made.
std::unique_ptr<ProductFolderHold> makeProductFolder(const std::shared_ptr<Frame>& frame,
                                                     const std::string& name);

// Removes a product folder a failed build made; what cannot be removed is reported, not thrown.
void removeProductFolder(const std::string& folder);

// Builds a frame's new product and installs it only once it is built: `build` writes the
// archive at "<folder>/<archiveName>" in a fresh folder (makeProductFolder) and returns the
// product read back from it; `install` then hands it to the frame. A build that throws removes
// that folder, and nothing else, and the error passes on: the frame and the product it holds
// keep their files and state. Fails: as makeProductFolder, as `build`, as `install`.
template <class Product>
void buildAndInstall(const std::shared_ptr<Frame>& frame, const std::string& name,
                     const std::string& archiveName,
                     const std::function<std::shared_ptr<Product>(const std::string&)>& build,
                     const std::function<void(const std::shared_ptr<Product>&)>& install) {
    const auto product = makeProductFolder(frame, name);
    const std::string& folder = product->folder();
    std::shared_ptr<Product> built;
    try {
        built = build(folder + "/" + archiveName);
    } catch (...) {
        removeProductFolder(folder);
        throw;
    }
    install(built);
}

}  // namespace internal

}  // namespace orb
