#pragma once

// Test support: a current OpenGL compatibility context on an offscreen surface with a framebuffer
// of a given size (colour and depth), under Qt's offscreen platform and Mesa's software
// rasteriser, and reads of its pixels in window coordinates (origin lower left). Qt makes the
// context through GLX: without a DISPLAY the first context starts an Xvfb of the program's own
// (stopped at exit).
//
// Threads: the test's main thread. Fails: ok() false with reason() when no context can be made;
// tests then skip with that reason.

#include <memory>
#include <ostream>
#include <string>

#include "gui/renderer/renderer.h"

namespace orb::testing {

class OffscreenGL {
  public:
    OffscreenGL(int width, int height);
    ~OffscreenGL();
    OffscreenGL(const OffscreenGL&) = delete;
    OffscreenGL& operator=(const OffscreenGL&) = delete;

    bool ok() const { return ok_; }
    const std::string& reason() const { return reason_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Reads the framebuffer (call after drawing).
    void grab();
    // The pixel of the last grab at window (x, y), origin lower left.
    Rgba8 pixel(int x, int y) const;
    // The GL integer state of `name` (glGetIntegerv).
    int integer(unsigned name) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
    bool ok_ = false;
    std::string reason_;
    int width_ = 0;
    int height_ = 0;
};

// Whether two colours differ by at most `tolerance` in every channel (alpha ignored).
bool near(Rgba8 a, Rgba8 b, int tolerance);

}  // namespace orb::testing

namespace orb {
inline std::ostream& operator<<(std::ostream& out, Rgba8 c) {
    return out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a)
               << ")";
}
}  // namespace orb
