/*
 * Exercises the OpenGL renderer on a real offscreen context and checks pixels, GL state, buffer
 * records and the printed log. A Fixture makes the context, redirects the log into a CapturingSink
 * and starts the renderer. REQUIRE_GL then skips the test without a context, or fails it when the
 * start-up was refused. Tests that look for one call's report empty the captured text first,
 * because the start-up has already written its lines there. The tessellation test builds a bare
 * renderer instead, with no context.
 */
#include "gui/renderer/renderer_gl.h"

#include <gtest/gtest.h>

#include <QOpenGLContext>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/log.h"
#include "gui/renderer/testing/offscreen_gl.h"

namespace orb {
namespace renderer_gl_test {

// Keeps what the renderer prints.
class CapturingSink : public LogSink {
  public:
    // The stream is ignored, so capability lines and error reports end up in one string, in the
    // order they are written.
    void write(LogStream, std::string_view text) override {
        std::lock_guard<std::mutex> lock(mutex);
        captured += text;
    }
    std::mutex mutex;
    std::string captured;
};

struct Fixture {
    explicit Fixture(int size = 32) : gl(size, size) {
        sink = std::make_shared<CapturingSink>();
        // Installed before initializeGL, so that the capability report is captured too.
        previous = installLogSink(sink);
        if (gl.ok()) {
            started = renderer.initializeGL();
            renderer.view.width = renderer.view.height = size;
        }
    }
    ~Fixture() { installLogSink(previous); }
    // Declared before the renderer and so destroyed after it: the renderer's destructor frees
    // device objects and needs this context.
    testing::OffscreenGL gl;
    RendererGL renderer;
    std::shared_ptr<CapturingSink> sink;
    std::shared_ptr<LogSink> previous;
    bool started = false;
};

// Has to stand in the test body itself, since the skip and the assertion both leave the function
// they are written in.
#define REQUIRE_GL(f)                    \
    if (!(f).gl.ok()) {                  \
        GTEST_SKIP() << (f).gl.reason(); \
    }                                    \
    ASSERT_TRUE((f).started) << "no OpenGL 2.0 compatibility functions: " << (f).sink->captured

TEST(RendererGL, ReportsItsCapabilitiesAndClearsToThePackedColour) {
    Fixture f;
    REQUIRE_GL(f);
    EXPECT_NE(f.sink->captured.find("OpenGL Vendor: "), std::string::npos) << f.sink->captured;
    EXPECT_NE(f.sink->captured.find("Maximum Texture Size: "), std::string::npos);
    EXPECT_NE(f.sink->captured.find("ARB_vertex_buffer_object: "), std::string::npos);
    EXPECT_EQ(f.renderer.capabilities().count("OpenGLMaxTextureSize"), 1u);
    // Pure blue would show swapped red and blue, and an alpha other than 255 shows that alpha is
    // written as well.
    f.renderer.clear(Rgba8(0, 0, 255, 128).packed());
    f.gl.grab();
    EXPECT_EQ(f.gl.pixel(3, 3), Rgba8(0, 0, 255, 128));
}

TEST(RendererGL, AFailedCallIsReportedWithItsSourceText) {
    Fixture f;
    REQUIRE_GL(f);
    f.sink->captured.clear();
    f.renderer.setLineWidth(-1);  // GL_INVALID_VALUE
    EXPECT_NE(f.sink->captured.find("renderer_gl.cpp line "), std::string::npos)
        << f.sink->captured;
    // The code is printed in decimal: 0x0501 is 1281.
    EXPECT_NE(f.sink->captured.find(": glLineWidth(w) failed, error 1281"), std::string::npos)
        << f.sink->captured;
    f.sink->captured.clear();
    f.renderer.setLineWidth(-1);  // the cached width: no call, no report
    EXPECT_EQ(f.sink->captured, "");
}

// A buffer whose map fails (here: mapped twice) used to stay bound, so the next draw from
// processor memory read its pointer as an offset into that buffer. Now the map unbinds it, reports,
// and hands out processor memory.
TEST(RendererGL, AFailedMapLeavesNoBufferBoundAndFallsBackToMemory) {
    Fixture f;
    REQUIRE_GL(f);
    Renderer::VertexBuffer* b = f.renderer.createVertexBuffer(C4UB_V3F, 100);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b->handle, 0u) << "the device offers no buffer objects";
    ASSERT_NE(f.renderer.mapVertexBuffer(b), nullptr);
    f.sink->captured.clear();
    void* again = f.renderer.mapVertexBuffer(b);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(f.gl.integer(0x8894 /* GL_ARRAY_BUFFER_BINDING */), 0);
    // The record has changed sides: it has no device handle any more, and buffer points at the
    // memory handed out.
    EXPECT_EQ(b->handle, 0u);
    EXPECT_EQ(b->buffer, again);
    EXPECT_NE(f.sink->captured.find("Invalid operation"), std::string::npos) << f.sink->captured;
    EXPECT_TRUE(f.renderer.unmapVertexBuffer(b));
}

TEST(RendererGL, SwitchingVertexBuffersEmptiesEveryBuffer) {
    Fixture f;
    REQUIRE_GL(f);
    Renderer::VertexBuffer* v = f.renderer.createVertexBuffer(V3F, 10);
    Renderer::IndexBuffer* i = f.renderer.createIndexBuffer(Index32, 10);
    ASSERT_TRUE(v && i);
    f.renderer.setUseVertexBuffers(true);  // unchanged: nothing happens
    EXPECT_TRUE(v->hasStorage());
    f.renderer.setUseVertexBuffers(false);
    EXPECT_FALSE(v->hasStorage());
    EXPECT_FALSE(i->hasStorage());
    EXPECT_EQ(f.renderer.mapVertexBuffer(v), nullptr);
    // The record keeps its byte size without storage: 10 vertices of 3 floats are 120 bytes.
    EXPECT_EQ(v->size, 120u);
    Renderer::VertexBuffer* memory = f.renderer.createVertexBuffer(V3F, 10);
    EXPECT_EQ(memory->handle, 0u);
    EXPECT_NE(memory->buffer, nullptr);
    EXPECT_EQ(f.renderer.mapVertexBuffer(memory), memory->buffer);
}

TEST(RendererGL, TexturesNeedFourChannels) {
    Fixture f;
    REQUIRE_GL(f);
    Renderer::Image rgb(4, 4, 3);
    rgb.clear();
    EXPECT_EQ(f.renderer.createTexture(rgb), nullptr);
    EXPECT_EQ(f.renderer.createTexture2(rgb), nullptr);
    Renderer::Image rgba(5, 3, 4);
    rgba.clear();
    Renderer::Texture* t = f.renderer.createTexture(rgba);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->handle, 0u);
    f.renderer.releaseTexture(t);
    f.renderer.flushDeleted();
    EXPECT_TRUE(f.renderer.textures.empty());
}

// Takes absolute values, so the winding of a triangle does not matter, but overlapping triangles
// count twice.
double area(const std::vector<vector2<double>>& triangles) {
    double sum = 0;
    for (std::size_t i = 0; i + 2 < triangles.size(); i += 3) {
        sum +=
            std::abs((triangles[i + 1] - triangles[i]).cross(triangles[i + 2] - triangles[i])) / 2;
    }
    return sum;
}

TEST(RendererGL, PolygonsAreTessellatedWithTheOddRule) {
    RendererGL renderer;  // GLU needs no context
    std::vector<vector2<double>> out;
    renderer.triangulatePolygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, out);
    EXPECT_EQ(out.size(), 6u);
    EXPECT_NEAR(area(out), 1, 1e-12);
    // A bow tie gains its crossing point and fills both lobes.
    renderer.triangulatePolygon({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, out);
    // Each lobe has base 2 and height 1, so area 1. The vector still held the square, so a sum of
    // 2 and not 3 also shows that the call replaces its contents.
    EXPECT_NEAR(area(out), 2, 1e-12);
    bool crossing = false;
    for (const auto& p : out) {
        crossing = crossing || (std::abs(p.x - 1) < 1e-12 && std::abs(p.y - 1) < 1e-12);
    }
    EXPECT_TRUE(crossing);
}

}  // namespace renderer_gl_test
}  // namespace orb
