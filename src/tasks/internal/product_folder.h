#pragma once

// Where a build task writes a frame's new product.

#include <memory>
#include <string>

namespace orb {

class Frame;

namespace internal {

// A fresh folder named after `name` beside the frame's archive, so the product the frame holds
// keeps its files until the new one is installed. Throws (after asking the user to save the
// project) when the frame has no path, and when the folder cannot be made.
std::string makeProductFolder(const std::shared_ptr<Frame>& frame, const std::string& name);

}  // namespace internal

}  // namespace orb
