#pragma once

// Renderer: the abstract drawing device of the 3D model view. The object renderers (tie points,
// models, dense clouds, tiled models) and the overlays draw only through it; RendererGL
// (renderer_gl.h) is its one implementation on fixed-function OpenGL.
//
// Besides the virtual operations the base holds the frame's view and the matrices derived from
// it, the lists of every device resource created (deleted later, in one batch, once their
// holders released them), the caches of the sphere and cylinder meshes, and the non-virtual
// shape operations and texture preparation.
//
// Conventions:
// - The device never sees world coordinates in single precision: applyView loads the projection
//   and an identity modelview; geometry is carried into eye coordinates in doubles (eyePoint) or
//   drawn with a modelview that the caller composes in doubles and hands over as floats.
// - Matrices cross the interface as 16 floats, row-major, on column vectors.
// - Draw calls count primitives, not vertices (countElements gives the vertices read). Code that
//   builds vertices asks isVertexFormatSupported first and falls back to the second layout of
//   the same data (formats 6/7, 8/9, 4/5).
// - Window coordinates: pixels from the lower left, y up; z = 0 in window mode.
// - Colours: Rgba8, red first; a packed colour word has red in its low byte; bytes become floats
//   as c * kByteToFloat.
//
// Resource protocol: create (useCount 1, kept in the renderer's list; the holder gets a plain
// pointer and never frees it), map, write `size` bytes, unmap, draw any number of frames,
// release once. flushDeleted, at the start of the next frame, frees every record whose useCount
// is 0; a pointer to it then dangles.
//
// Owns: the resource records and the mesh caches. Borrows: nothing.
// Threads: the interface thread only, with the view's GL context current for device operations
// (the release operations touch no device state). No locks.
// Fails: device failures never throw; creation returns null, draws with absent resources draw
// nothing, implementations report device errors on the log and go on.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dense/storage/render_view.h"
#include "foundation/matrix.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// 1 / 255 as a float: byte colour components to floats.
inline constexpr float kByteToFloat = 0.003921569f;

// A colour as four bytes: red, green, blue, alpha.
struct Rgba8 {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    constexpr Rgba8() = default;
    constexpr Rgba8(std::uint8_t red, std::uint8_t green, std::uint8_t blue,
                    std::uint8_t alpha = 255)
        : r(red), g(green), b(blue), a(alpha) {}
    constexpr std::uint8_t operator[](int i) const {
        return i == 0 ? r : i == 1 ? g : i == 2 ? b : a;
    }
    constexpr Rgba8 withAlpha(std::uint8_t alpha) const { return {r, g, b, alpha}; }
    // The packed word: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
    constexpr std::uint32_t packed() const {
        return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 |
               std::uint32_t(a) << 24;
    }
    bool operator==(const Rgba8&) const = default;
};

// The selection colour of the 3D view's data.
inline constexpr Rgba8 kSelectionColor{176, 128, 128, 255};

// Vertex format codes: the interleaved family (2, 4, 6, 8) puts attributes before the position
// (OpenGL's interleaved arrays); the vertex-first family (3, 5, 7, 9) puts the position first and
// stores colour bytes blue, green, red, alpha. Components are floats except colour bytes.
enum VertexFormat : int {
    V3F = 1,           // 12 bytes: position
    N3F_V3F = 2,       // 24: normal, position
    V3F_N3F = 3,       // 24: position, normal
    C4UB_V3F = 4,      // 16: colour bytes r, g, b, a; position
    V3F_C4UB = 5,      // 16: position; colour bytes b, g, r, a
    C4F_N3F_V3F = 6,   // 40: colour floats r, g, b, a; normal; position
    V3F_N3F_C4UB = 7,  // 28: position; normal; colour bytes b, g, r, a
    T2F_N3F_V3F = 8,   // 32: u, v; normal; position
    V3F_N3F_T2F = 9,   // 32: position; normal; u, v
};
// Primitive type codes; a draw counts primitives of the type.
enum PrimitiveType : int {
    Points = 1,
    LineStrip = 2,
    Lines = 3,
    TriangleStrip = 4,
    TriangleFan = 5,
    Triangles = 6,
};
enum IndexFormat : int {
    Index16 = 1,  // unsigned 16-bit
    Index32 = 2,  // unsigned 32-bit
};

// Bytes of one vertex of the format; 0 for an unknown code.
std::size_t vertexSize(int vformat);
// Bytes of one index; 0 for an unknown code.
std::size_t indexSize(int iformat);
// Vertices (or indices) read by a draw of `count` primitives: n, n + 1, 2n, n + 2, n + 2, 3n for
// types 1 to 6, and 0 for any other type (which then draws nothing).
std::size_t countElements(int type, std::size_t count);

// An indexed triangle mesh in processor memory: V3F_N3F vertices (6 floats each) and 16-bit
// indices, three per triangle; so at most 65536 vertices.
struct RendererMesh {
    std::vector<std::uint16_t> indices;
    std::vector<float> vertices;
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
};
// The unit meshes of the shape operations. Null when the counts are invalid (sphere: slices or
// stacks below 2, negative radius; cylinder: slices below 2, stacks 0, negative radii or height)
// or the mesh would exceed 16-bit indices. Ring position k lies at the angle pi/2 - 2 pi k /
// slices (the first on +y, clockwise seen from +z); every triangle is counter-clockwise seen from
// outside. The cylinder runs along z from -height/2 to height/2 (a cone frustum when the radii
// differ); its caps repeat the outer rings with flat normals.
std::shared_ptr<RendererMesh> buildSphereMesh(int slices, int stacks, float radius);
std::shared_ptr<RendererMesh> buildCylinderMesh(int slices, int stacks, float bottomRadius,
                                                float topRadius, float height);

// The text drawer that the 3D view's widget implements and RendererGL calls.
class TextRenderer {
  public:
    virtual ~TextRenderer();
    // Draws UTF-8 text at a window position, origin lower left.
    virtual void renderText2D(int x, int y, const std::string& text) = 0;
    // Draws UTF-8 text at a point in the device's current coordinates (eye coordinates after
    // applyView).
    virtual void renderText3D(double x, double y, double z, const std::string& text) = 0;
};

class Renderer {
  public:
    // A device resource. handle: the device's object name (0 when the storage is processor memory
    // or gone); buffer: processor memory or null; format: vertex or index format code; count:
    // vertices or indices; size: bytes; useCount: uses still held, 1 at creation, never below 0.
    // A buffer has at most one of handle and buffer. Textures use handle and useCount only.
    struct VertexBuffer {
        std::uint64_t handle = 0;
        void* buffer = nullptr;
        int format = 0;
        std::size_t count = 0;
        std::size_t size = 0;
        int useCount = 1;
        bool hasStorage() const { return handle != 0 || buffer != nullptr; }
    };
    struct IndexBuffer : VertexBuffer {};
    struct Texture : VertexBuffer {};

    // Which material property follows the vertex colour (or the current colour).
    enum ColorMode : int {
        ColorNone = 0,
        ColorDiffuse = 1,
        ColorAmbient = 2,
        ColorEmission = 3,
        ColorSpecular = 4,
        ColorAmbientAndDiffuse = 5,
    };
    struct Material {
        int colorMode = ColorAmbientAndDiffuse;  // a ColorMode
        Rgba8 ambient;                           // sent unless colorMode is 2 or 5
        Rgba8 diffuse;                           // sent unless colorMode is 1 or 5
        Rgba8 emission;                          // sent unless colorMode is 3
        Rgba8 reserved;                          // read by no operation
        Texture* texture = nullptr;              // not owned; the holder keeps its own use
    };
    // type 0 or 1: positional (position, eye coordinates after applyView); 2: directional
    // (direction in which the light travels).
    struct Light {
        int type = 2;
        float position[3] = {0, 0, 0};
        float direction[3] = {0, 0, -1};
        Rgba8 diffuse{255, 255, 255, 255};
    };
    // An 8-bit RGBA pixel block stored from the bottom row up.
    struct PixelBlock {
        int width = 0;
        int height = 0;
        int bytesPerPixel = 4;
        const std::uint8_t* pixels = nullptr;
    };
    using Image = typed_image<unsigned char>;

    Renderer();
    virtual ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // --- Device operations ---
    // Colour buffer to the packed colour (red in the low byte), depth buffer to the far value.
    virtual void clear(unsigned color) = 0;
    virtual void clearDepth() = 0;
    // Line width in pixels; a call with the current width does nothing.
    virtual void setLineWidth(double w) = 0;
    virtual void setPointSize(double size) = 0;
    // Either value non-zero: filled polygons pushed back by a fixed offset (factor 1, units 1);
    // both zero: off.
    virtual void setPolygonOffset(float factor, float units) = 0;
    virtual void setModelview(const float m[16]) = 0;
    virtual void setProjection(const float m[16]) = 0;
    virtual void setViewport(int x, int y, int width, int height) = 0;
    virtual void setAmbientLight(Rgba8 color) = 0;
    // Light `index` from the record, switched on; takes the device's current modelview.
    virtual void setLight(int index, const Light& light) = 0;
    // Keeps a copy and applies it (see Material).
    virtual void setMaterial(const Material& material) = 0;
    virtual Material material() const = 0;
    virtual double lineWidth() const = 0;
    // A call with the current state does nothing.
    virtual void setLighting(bool on) = 0;
    virtual void setBlending(bool on) = 0;
    virtual void setCullFace(bool on) = 0;
    // On: nearer fragments pass; off: every fragment passes.
    virtual void setDepthTest(bool on) = 0;
    // Whether new buffers may live in device memory. A change frees the storage of every buffer
    // in the lists (records stay; their holders must build new ones).
    virtual void setUseVertexBuffers(bool use) = 0;
    // On: front faces as outlines.
    virtual void setWireframe(bool on) = 0;
    // Text at a world point (carried by currentModelview) or a window point (truncated).
    virtual void drawText3D(const double point[3], const std::string& text, Rgba8 color) = 0;
    virtual void drawText2D(const double point[2], const std::string& text, Rgba8 color) = 0;
    // The block with its lower-left corner at the window position.
    virtual void drawPixels(const double pos[2], const PixelBlock& pixels) = 0;
    virtual bool isVertexFormatSupported(int vformat) const = 0;
    // `count` primitives from vertex `offset`; nothing for a null or storage-less buffer or 0.
    virtual void drawVertexBuffer(int type, std::size_t count, VertexBuffer* vbuffer,
                                  std::size_t offset) = 0;
    // From processor memory in a supported format.
    virtual void drawArrays(int type, std::size_t count, const void* vertices, int vformat,
                            int offset) = 0;
    // Primitives whose vertices the index buffer names, from index `offset`.
    virtual void drawIndexed(int type, std::size_t count, VertexBuffer* vbuffer,
                             IndexBuffer* ibuffer, std::size_t offset) = 0;
    // The same from processor memory; V3F_N3F is always accepted here.
    virtual void drawElements(int type, std::size_t count, const void* vertices, int vformat,
                              const void* indices, int iformat, std::size_t offset) = 0;
    // A texture of a 4-channel image: fitted to the device, rows flipped (v = 0 the bottom row),
    // alpha dilated; nearest filtering, clamped. Null for an empty or non-RGBA image or a failure.
    virtual Texture* createTexture(const Image& image) = 0;
    // The image uploaded unchanged (packed rows, v = 0 its first row). Null as above.
    virtual Texture* createTexture2(const Image& image) = 0;
    // Storage for `count` items, in device memory when allowed and possible, else processor
    // memory; null only when processor memory cannot be had.
    virtual VertexBuffer* createVertexBuffer(int vformat, std::size_t count) = 0;
    virtual IndexBuffer* createIndexBuffer(int iformat, std::size_t count) = 0;
    // Where the caller writes the whole buffer; null when mapping fails (nothing is then left
    // bound or mapped, and the caller must not unmap).
    virtual void* mapVertexBuffer(VertexBuffer* vbuffer) = 0;
    virtual void* mapIndexBuffer(IndexBuffer* ibuffer) = 0;
    // Ends the writing; false when the device lost the contents (the buffer must be rebuilt).
    [[nodiscard]] virtual bool unmapVertexBuffer(VertexBuffer* vbuffer) = 0;
    [[nodiscard]] virtual bool unmapIndexBuffer(IndexBuffer* ibuffer) = 0;
    // The holder's use ends (useCount down unless 0); null ignored; nothing deleted here.
    void releaseVertexBuffer(VertexBuffer* vbuffer);
    void releaseIndexBuffer(IndexBuffer* ibuffer);
    void releaseTexture(Texture* texture);
    // Frees every resource whose useCount is 0: textures, then vertex buffers, then index
    // buffers; the others keep their order. The base frees processor memory only.
    virtual void flushDeleted();

    // --- Frame set-up ---
    // currentModelview / currentProjection from `view`; viewport, projection, identity
    // modelview, depth test on. Lighting, blending, culling, material and line width stay.
    void applyView();
    // Window pixel mode for 2D overlays: viewport, orthographic projection onto the window
    // (z 0 near, -1 far), identity modelview, depth test off, lighting off. The matrices stay.
    void applyWindowView();
    // currentModelview * (p, 1), divided, as floats.
    vector3<float> eyePoint(const double p[3]) const;
    vector3<float> eyePoint(const vector3<double>& p) const;
    // Three grey directional lights that move with the camera and an ambient of 51.
    void setDefaultLights();

    // --- Shapes in window coordinates (pixel mode of applyWindowView) ---
    void drawLine2D(vector2<double> a, vector2<double> b, Rgba8 color);
    void drawRectangle2D(vector2<double> p, vector2<double> q, Rgba8 color);
    void fillRectangle2D(vector2<double> p, vector2<double> q, Rgba8 color);
    void fillQuad2D(vector2<double> p0, vector2<double> p1, vector2<double> p2, vector2<double> p3,
                    Rgba8 color);
    // Closed outline; nothing for no points.
    void drawPolygon2D(const std::vector<vector2<double>>& points, Rgba8 color);
    // Filled by the odd winding rule; nothing for no points.
    void fillPolygon2D(const std::vector<vector2<double>>& points, Rgba8 color);
    // 72 segments from the top, clockwise on the screen.
    void drawCircle2D(vector2<double> centre, Rgba8 color, double radius);
    void fillCircle2D(vector2<double> centre, Rgba8 color, double radius);
    // --- Shapes in world coordinates ---
    void drawLine(const vector3<double>& a, const vector3<double>& b, Rgba8 color);
    void fillQuad(const vector3<double>& p0, const vector3<double>& p1, const vector3<double>& p2,
                  const vector3<double>& p3, Rgba8 color);
    void drawCircle(const vector3<double>& centre, const vector3<double>& normal, Rgba8 color,
                    double radius);
    // Lit meshes from the caches; the device modelview is the identity afterwards.
    void drawSphere(const vector3<double>& centre, int slices, int stacks, double radius);
    void drawCylinder(const vector3<double>& centre, const vector3<double>& axis, int slices,
                      int stacks, double radius);
    std::shared_ptr<RendererMesh> sphereMesh(int slices, int stacks);
    std::shared_ptr<RendererMesh> cylinderMesh(int slices, int stacks);
    // One closed contour (x, y pairs) to triangles, three points each, odd winding rule; crossing
    // points become new vertices. The base has no tessellator and leaves `out` empty.
    virtual void triangulatePolygon(const std::vector<vector2<double>>& contour,
                                    std::vector<vector2<double>>& out);

    // --- Texture preparation (createTexture) ---
    // A packed w x h RGBA image resampled bicubically; empty when it cannot be allocated.
    static Image fitTextureImage(const Image& image, std::size_t width, std::size_t height);
    // A packed copy whose row i is row height - 1 - i; empty for an image without pixels.
    static Image flipImageRows(const Image& image);
    // Alpha 255 on the 3 x 3 neighbourhood of every pixel with non-zero alpha, 0 elsewhere;
    // 4-channel images only, colours untouched.
    static void dilateAlpha(Image& image);

    // --- State ---
    RenderView view;  // the owner writes it whole before applyView
    Matrix4x4 currentModelview;
    Matrix4x4 currentProjection;
    std::vector<std::shared_ptr<VertexBuffer>> vertexBuffers;
    std::vector<std::shared_ptr<IndexBuffer>> indexBuffers;
    std::vector<std::shared_ptr<Texture>> textures;
    std::map<std::pair<int, int>, std::shared_ptr<RendererMesh>> sphereMeshes;
    std::map<std::pair<int, int>, std::shared_ptr<RendererMesh>> cylinderMeshes;

  protected:
    // Frees the storage of one record (device part by the implementation).
    virtual void freeTexture(Texture& texture);
    virtual void freeBuffer(VertexBuffer& buffer);
};

// Row-major double matrix to the 16 floats of the device.
void toFloats(const Matrix4x4& m, float out[16]);

}  // namespace orb
