#pragma once

// RendererGL: the Renderer (renderer.h) on fixed-function OpenGL, through Qt's function
// resolution on the current context (OpenGL 2.0 functions of a compatibility context: client
// and interleaved arrays, buffer objects, 2D textures, glWindowPos). Polygons are filled with
// GLU's tessellator.
//
// Use: construct (no GL), setTextRenderer, then initializeGL once with the view's context
// current; per frame clear, applyView, setUseVertexBuffers, flushDeleted, then draw.
//
// Error report: after every checked GL call the error state is read; a non-zero code prints one
// line through the log: "renderer_gl.cpp line <n>: <call text> failed, error <code>", and
// execution goes on. Where the code also decides what follows (buffer and texture creation,
// mapping, the texture size probe) the line names the error instead: "renderer_gl.cpp line <n>:
// Out of memory" and so on, or ": error <code>" for a code without a name.
//
// Owns: the device objects of its resource records (freed by flushDeleted, which the destructor
// runs, with the context current). Borrows: the text renderer.
// Threads: the interface thread, with the context that initializeGL saw current.
// Fails: never throws; initializeGL returns false when the context offers no OpenGL 2.0
// compatibility functions, and every later device operation then does nothing.

#include <map>
#include <memory>
#include <string>

#include "gui/renderer/renderer.h"

namespace orb {

namespace internal {
struct GLFunctions;
}

class RendererGL : public Renderer {
  public:
    // Buffers of this many bytes or more always live in processor memory.
    static constexpr std::size_t kMaxDeviceBufferBytes = 0x3FFFFFFF;
    // Points and triangles are drawn in runs of at most this many primitives per GL call.
    static constexpr std::size_t kMaxPrimitivesPerDraw = 0xFFFFF;

    RendererGL();
    ~RendererGL() override;

    // Null switches text off.
    void setTextRenderer(TextRenderer* textRenderer) { textRenderer_ = textRenderer; }
    // The start-up: capability report ("OpenGL Vendor: ...", "Maximum Texture Size: ...", the
    // stereo flag and the two extensions), fixed state and the default lights.
    [[nodiscard]] bool initializeGL();
    // What the start-up found, by the crash-report keys ("OpenGLVendor", "OpenGLRenderer",
    // "OpenGLVersion", "OpenGLMaxTextureSize", "OpenGLStereo", "ARB_vertex_buffer_object",
    // "ARB_texture_non_power_of_two").
    const std::map<std::string, std::string>& capabilities() const { return capabilities_; }
    bool useVertexBuffers() const { return useVertexBuffers_; }

    void clear(unsigned color) override;
    void clearDepth() override;
    void setLineWidth(double w) override;
    void setPointSize(double size) override;
    void setPolygonOffset(float factor, float units) override;
    void setModelview(const float m[16]) override;
    void setProjection(const float m[16]) override;
    void setViewport(int x, int y, int width, int height) override;
    void setAmbientLight(Rgba8 color) override;
    void setLight(int index, const Light& light) override;
    void setMaterial(const Material& material) override;
    Material material() const override { return material_; }
    double lineWidth() const override { return lineWidth_; }
    void setLighting(bool on) override;
    void setBlending(bool on) override;
    void setCullFace(bool on) override;
    void setDepthTest(bool on) override;
    void setUseVertexBuffers(bool use) override;
    void setWireframe(bool on) override;
    void drawText3D(const double point[3], const std::string& text, Rgba8 color) override;
    void drawText2D(const double point[2], const std::string& text, Rgba8 color) override;
    void drawPixels(const double pos[2], const PixelBlock& pixels) override;
    bool isVertexFormatSupported(int vformat) const override;
    void drawVertexBuffer(int type, std::size_t count, VertexBuffer* vbuffer,
                          std::size_t offset) override;
    void drawArrays(int type, std::size_t count, const void* vertices, int vformat,
                    int offset) override;
    void drawIndexed(int type, std::size_t count, VertexBuffer* vbuffer, IndexBuffer* ibuffer,
                     std::size_t offset) override;
    void drawElements(int type, std::size_t count, const void* vertices, int vformat,
                      const void* indices, int iformat, std::size_t offset) override;
    Texture* createTexture(const Image& image) override;
    Texture* createTexture2(const Image& image) override;
    VertexBuffer* createVertexBuffer(int vformat, std::size_t count) override;
    IndexBuffer* createIndexBuffer(int iformat, std::size_t count) override;
    void* mapVertexBuffer(VertexBuffer* vbuffer) override;
    void* mapIndexBuffer(IndexBuffer* ibuffer) override;
    [[nodiscard]] bool unmapVertexBuffer(VertexBuffer* vbuffer) override;
    [[nodiscard]] bool unmapIndexBuffer(IndexBuffer* ibuffer) override;
    void flushDeleted() override;
    void triangulatePolygon(const std::vector<vector2<double>>& contour,
                            std::vector<vector2<double>>& out) override;

    // Whether the device takes a w x h RGBA texture (the proxy probe).
    bool fitsTextureSize(int width, int height);

  protected:
    void freeTexture(Texture& texture) override;
    void freeBuffer(VertexBuffer& buffer) override;

  private:
    void checkGLError(int line, const char* call);
    // Reads the error state; prints the named report for a non-zero code; returns the code.
    int reportGLError(int line);
    bool createBuffer(VertexBuffer& record, unsigned target);
    void* mapBuffer(VertexBuffer* buffer, unsigned target);
    bool unmapBuffer(VertexBuffer* buffer, unsigned target);
    // Binds the vertex side of a draw; false when the buffer has no storage.
    bool bindVertices(VertexBuffer* vbuffer);
    Texture* uploadTexture(const Image& image, bool prepare);

    std::unique_ptr<internal::GLFunctions> gl_;
    TextRenderer* textRenderer_ = nullptr;
    Material material_;
    bool useVertexBuffers_ = true;
    bool lighting_ = false;
    double lineWidth_ = 1.0;
    bool hasBufferObjects_ = false;
    std::map<std::string, std::string> capabilities_;
};

}  // namespace orb
