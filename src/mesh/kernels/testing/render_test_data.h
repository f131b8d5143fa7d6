#pragma once

// Real meshes for the render tests, read from the test-data cache that scripts/fetch-testdata
// fills ($ORB_TESTDATA_DIR, else /var/cache/orbisculp-testdata).

#include <memory>
#include <string>

#include "document/components/mesh.h"

namespace orb::render_test {

// The Stanford bunny of the opencv-doc package (1889 vertices, 3851 faces, ASCII PLY, about
// 0.15 units across, y up), or null when the file is missing or not the expected ASCII mesh.
// `path` receives the file looked for, for the skip message.
std::shared_ptr<Mesh> loadBunny(std::string& path);

}  // namespace orb::render_test
