#pragma once

// Test support: a Renderer without a device that keeps its buffers in processor memory and
// records every draw with the state it was made in, so object renderers and shapes can be
// checked without OpenGL. Creation can be told to fail.
//
// Threads: one test thread.

#include <string>
#include <vector>

#include "gui/renderer/renderer.h"

namespace orb::testing {

class RecordingRenderer : public Renderer {
  public:
    struct Draw {
        std::string call;  // "arrays", "elements", "vertexBuffer", "indexed"
        int type = 0;
        std::size_t count = 0;
        std::size_t offset = 0;
        int format = 0;
        Material material;
        bool lighting = false;
        double pointSize = 0;
        std::vector<std::uint8_t> vertices;  // the vertices of an array draw, as given
    };

    RecordingRenderer();

    std::vector<Draw> draws;
    // Formats isVertexFormatSupported accepts (RendererGL's by default).
    std::vector<int> supported{V3F, N3F_V3F, C4UB_V3F, C4F_N3F_V3F, T2F_N3F_V3F};
    int failCreations = 0;  // so many buffer creations fail from now on
    int failMaps = 0;       // so many maps fail from now on
    int loseUnmaps = 0;     // so many unmaps report the contents lost
    bool lighting = false;
    double pointSize = 1;
    int flushes = 0;

    void clear(unsigned) override {}
    void clearDepth() override {}
    void setLineWidth(double w) override { lineWidth_ = w; }
    void setPointSize(double size) override { pointSize = size; }
    void setPolygonOffset(float, float) override {}
    void setModelview(const float*) override {}
    void setProjection(const float*) override {}
    void setViewport(int, int, int, int) override {}
    void setAmbientLight(Rgba8) override {}
    void setLight(int, const Light&) override {}
    void setMaterial(const Material& material) override { material_ = material; }
    Material material() const override { return material_; }
    double lineWidth() const override { return lineWidth_; }
    void setLighting(bool on) override { lighting = on; }
    void setBlending(bool) override {}
    void setCullFace(bool) override {}
    void setDepthTest(bool) override {}
    void setUseVertexBuffers(bool) override {}
    void setWireframe(bool) override {}
    void drawText3D(const double*, const std::string&, Rgba8) override {}
    void drawText2D(const double*, const std::string&, Rgba8) override {}
    void drawPixels(const double*, const PixelBlock&) override {}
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
    bool unmapVertexBuffer(VertexBuffer*) override { return loseUnmaps <= 0 || loseUnmaps-- == 0; }
    bool unmapIndexBuffer(IndexBuffer* ibuffer) override { return unmapVertexBuffer(ibuffer); }
    void flushDeleted() override {
        ++flushes;
        Renderer::flushDeleted();
    }

  private:
    void record(const std::string& call, int type, std::size_t count, std::size_t offset,
                int format);
    Material material_;
    double lineWidth_ = 1;
    std::uint64_t nextTexture_ = 1;
};

}  // namespace orb::testing
