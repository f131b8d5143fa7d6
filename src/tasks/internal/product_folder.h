#pragma once

// Where a build or edit task writes a frame's new product.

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

}  // namespace internal

}  // namespace orb
