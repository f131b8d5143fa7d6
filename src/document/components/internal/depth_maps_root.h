#pragma once

// The root element of the "doc.xml" of every depth maps archive (the component's and each
// block's), shared by their reader, their writer and the messages that say why one did not load.

namespace orb::internal {

inline constexpr const char* kDepthMapsRootName = "depth_maps";

}  // namespace orb::internal
