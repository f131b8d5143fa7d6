/*
 * Keeps one QGuiApplication for the process and gives each object a context, a surface and a
 * framebuffer object to draw into. The constructor leaves the context current and the framebuffer
 * bound, so a test's drawing lands there. After checking ok() and drawing, a test calls grab() to
 * copy the pixels to memory; pixel() reads that copy, so later drawing shows only after another
 * grab().
 */
#include "gui/renderer/testing/offscreen_gl.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <cstdlib>
#include <string>
#include <vector>

#include "gui/renderer/testing/x_display.h"

namespace orb::testing {

namespace {

// argc and argv are static because Qt keeps references to them for as long as the application
// lives.
QGuiApplication* application() {
    static int argc = 1;
    static char name[] = "gui_renderer_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = [] {
        // Qt's offscreen platform, unless the caller chose one; it makes its GL contexts
        // through GLX on the display, started here when there is none.
        if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
            // The environment must be complete before QGuiApplication is constructed, since Qt
            // picks its platform there.
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        }
        // Without Xvfb nothing is started and the GL tests skip with the context's reason.
        std::string noDisplay;
        (void)ensureProgramDisplay(noDisplay);
        // The same pixels everywhere: Mesa's software rasteriser.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        return new QGuiApplication(argc, argv);
    }();
    return app;
}

}  // namespace

// Members are destroyed in reverse order, so the context goes before the surface it was made
// current on.
struct OffscreenGL::State {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    std::vector<unsigned char> pixels;
};

OffscreenGL::OffscreenGL(int width, int height) : width_(width), height_(height) {
    // Comes before State, because QOffscreenSurface needs an existing QGuiApplication.
    application();
    state_ = std::make_unique<State>();
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setDepthBufferSize(24);
    state_->surface.setFormat(format);
    state_->surface.create();
    state_->context.setFormat(format);
    if (!state_->context.create()) {
        reason_ = "no OpenGL context can be made on this machine (Qt offscreen platform, Mesa)";
        return;
    }
    if (!state_->context.makeCurrent(&state_->surface)) {
        reason_ = "the OpenGL context cannot be made current on an offscreen surface";
        return;
    }
    QOpenGLFramebufferObjectFormat fboFormat;
    fboFormat.setAttachment(QOpenGLFramebufferObject::Depth);
    state_->fbo = std::make_unique<QOpenGLFramebufferObject>(width, height, fboFormat);
    if (!state_->fbo->isValid() || !state_->fbo->bind()) {
        reason_ = "no framebuffer object of " + std::to_string(width) + " x " +
                  std::to_string(height) + " can be made";
        return;
    }
    ok_ = true;
}

OffscreenGL::~OffscreenGL() {
    if (state_ && state_->context.isValid()) {
        // Freeing the framebuffer's GL objects needs this context current, and another OffscreenGL
        // may have taken its place since.
        state_->context.makeCurrent(&state_->surface);
        state_->fbo.reset();
        state_->context.doneCurrent();
    }
}

void OffscreenGL::grab() {
    state_->pixels.assign(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4,
                          0);
    QOpenGLFunctions* f = state_->context.functions();
    f->glFinish();
    // pixel() assumes rows without padding: at width 3 a row is 12 bytes, which an alignment of 8
    // would stretch to 16.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, state_->pixels.data());
}

Rgba8 OffscreenGL::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || state_->pixels.empty()) {
        return {};
    }
    // Four bytes a pixel, bottom row first: at width 10, pixel (3, 2) starts at byte (2 * 10 + 3)
    // * 4 = 92.
    const unsigned char* p =
        &state_->pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                         static_cast<std::size_t>(x)) *
                        4];
    return {p[0], p[1], p[2], p[3]};
}

int OffscreenGL::integer(unsigned name) const {
    GLint value = 0;
    state_->context.functions()->glGetIntegerv(name, &value);
    return value;
}

bool near(Rgba8 a, Rgba8 b, int tolerance) {
    // The bound is inclusive: with tolerance 3, channel values 100 and 103 match and 100 and 104
    // do not.
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

}  // namespace orb::testing
