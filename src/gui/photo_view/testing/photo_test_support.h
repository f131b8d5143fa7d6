#pragma once

// Test support of the photo and ortho views: the one QApplication of a test program (Qt's
// offscreen platform unless one is set) and running posted events until none is left.

namespace orb::testing {

void ensurePhotoApplication();
void drainPhotoEvents();

}  // namespace orb::testing
