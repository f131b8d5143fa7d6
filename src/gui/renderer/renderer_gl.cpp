/*
 * Carries the Renderer interface out on the OpenGL 2.0 compatibility profile, through the function
 * table gl_ that initializeGL resolves from the current context; until that succeeds no draw or
 * state change reaches a device, and new buffers live in processor memory. A buffer record has
 * either a device name or a malloc block, and the create, map, draw and free paths choose between
 * them by whether handle is 0. Device buffers are bound just for the length of a draw or of a
 * map/unmap pair, because with one left bound the client-memory paths would have their addresses
 * taken as offsets into it. lighting_ and lineWidth_ mirror device state so that repeated calls
 * can be skipped, so they have to change together with it. Errors are read from the single OpenGL
 * error flag right after the calls and logged, and creation turns them into a fallback or a null
 * result.
 */
#include "gui/renderer/renderer_gl.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLVersionFunctionsFactory>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/log.h"

namespace orb {

namespace internal {
// Adds nothing to Qt's function table; it gives the table a type name of this namespace for gl_ to
// hold.
struct GLFunctions : QOpenGLFunctions_2_0 {};
}  // namespace internal

// The checked call: the call text is the source text, so the report names what failed.
#define GL_CHECKED(call)               \
    do {                               \
        gl_->call;                     \
        checkGLError(__LINE__, #call); \
    } while (0)

namespace {

constexpr const char* kSourceName = "renderer_gl.cpp";

// Knows the interleaved family only. A vertex-first code gives 0, which OpenGL rejects as an enum,
// so callers ask isVertexFormatSupported first; the cases here and the list there have to stay the
// same.
GLenum encodeFormat(int vformat) {
    switch (vformat) {
        case V3F:
            return GL_V3F;
        case N3F_V3F:
            return GL_N3F_V3F;
        case C4UB_V3F:
            return GL_C4UB_V3F;
        case C4F_N3F_V3F:
            return GL_C4F_N3F_V3F;
        case T2F_N3F_V3F:
            return GL_T2F_N3F_V3F;
        default:
            return 0;
    }
}

GLenum encodeIndexFormat(int iformat) {
    return iformat == Index16 ? GL_UNSIGNED_SHORT : iformat == Index32 ? GL_UNSIGNED_INT : 0;
}

// Points and unknown codes share the default. An unknown code still draws nothing, because
// countElements gives 0 vertices for it.
GLenum encodePrimitiveType(int type) {
    switch (type) {
        case LineStrip:
            return GL_LINE_STRIP;
        case Lines:
            return GL_LINES;
        case TriangleStrip:
            return GL_TRIANGLE_STRIP;
        case TriangleFan:
            return GL_TRIANGLE_FAN;
        case Triangles:
            return GL_TRIANGLES;
        default:
            return GL_POINTS;
    }
}

// Transposes, since glLoadMatrixf reads columns first: the x translation at m[3] (row 0, column 3)
// lands in out[12]. The two arrays must not overlap.
void toColumnMajor(const float m[16], float out[16]) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out[4 * c + r] = m[4 * r + c];
        }
    }
}

struct Vec4 {
    float v[4];
    const float* ptr() const { return v; }
};

Vec4 colorFloats(Rgba8 c) {
    return {{c.r * kByteToFloat, c.g * kByteToFloat, c.b * kByteToFloat, c.a * kByteToFloat}};
}

// Loses nothing by narrowing: the 64-bit handle was filled from a GLuint when the object was
// created.
GLuint glName(std::uint64_t handle) {
    return static_cast<GLuint>(handle);
}

}  // namespace

RendererGL::RendererGL() = default;

// The flush has to run here and not be left to the base destructor: by then virtual calls no
// longer reach this class's freeTexture and freeBuffer, and released device objects would not be
// deleted.
RendererGL::~RendererGL() {
    flushDeleted();
    if (gl_) {
        // Records still in use lose their processor memory with the base; their device
        // objects go with the context.
        for (auto& b : vertexBuffers) {
            b->handle = 0;
        }
        for (auto& b : indexBuffers) {
            b->handle = 0;
        }
    }
}

// Reading the flag also clears it, so a failure is reported against the call just made and not
// against a later one. Needs gl_ to be set.
void RendererGL::checkGLError(int line, const char* call) {
    const GLenum error = gl_->glGetError();
    if (error != GL_NO_ERROR) {
        logOut() << kSourceName << " line " << line << ": " << call << " failed, error "
                 << static_cast<int>(error) << std::endl;
    }
}

// Like checkGLError, but hands the code back (0 for none) so that the caller can choose another
// path. It also consumes the flag, so a second query after it would not see the same error.
int RendererGL::reportGLError(int line) {
    const GLenum error = gl_->glGetError();
    if (error == GL_NO_ERROR) {
        return 0;
    }
    static constexpr const char* kNames[] = {"Invalid enum",      "Invalid value",
                                             "Invalid operation", "Stack overflow",
                                             "Stack underflow",   "Out of memory"};
    // The six names follow the consecutive OpenGL codes from 0x0500: GL_INVALID_OPERATION is
    // 0x0502 and picks index 2, "Invalid operation".
    if (error >= 0x0500 && error <= 0x0505) {
        logOut() << kSourceName << " line " << line << ": " << kNames[error - 0x0500] << std::endl;
    } else {
        logOut() << kSourceName << " line " << line << ": error " << static_cast<int>(error)
                 << std::endl;
    }
    return static_cast<int>(error);
}

// Needs the view's context current. On false gl_ is null after a failed resolve, and the
// operations that test it go on doing nothing.
bool RendererGL::initializeGL() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr) {
        logOut() << "OpenGL: no current context" << std::endl;
        return false;
    }
    // Serves only as a probe of whether the context offers this profile; the table used afterwards
    // is the separate instance made below, which gl_ owns.
    auto* functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_0>(context);
    if (functions == nullptr) {
        logOut() << "OpenGL: the context offers no OpenGL 2.0 compatibility functions" << std::endl;
        return false;
    }
    gl_ = std::make_unique<internal::GLFunctions>();
    if (!gl_->initializeOpenGLFunctions()) {
        // A table whose functions did not resolve must not stay in gl_, because a non-null gl_ is
        // what the other methods take as leave to call through it.
        gl_.reset();
        logOut() << "OpenGL: the context offers no OpenGL 2.0 compatibility functions" << std::endl;
        return false;
    }
    const struct {
        GLenum name;
        const char* key;
        const char* label;
    } strings[] = {{GL_VENDOR, "OpenGLVendor", "OpenGL Vendor: "},
                   {GL_RENDERER, "OpenGLRenderer", "OpenGL Renderer: "},
                   {GL_VERSION, "OpenGLVersion", "OpenGL Version: "}};
    for (const auto& s : strings) {
        // glGetString returns null on an error; such an entry is left out of the capabilities
        // instead of building a string from null.
        const GLubyte* value = gl_->glGetString(s.name);
        if (value != nullptr) {
            capabilities_[s.key] = reinterpret_cast<const char*>(value);
            logOut() << s.label << reinterpret_cast<const char*>(value) << std::endl;
        }
    }
    GLint maxTextureSize = 0;
    gl_->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
    capabilities_["OpenGLMaxTextureSize"] = std::to_string(maxTextureSize);
    logOut() << "Maximum Texture Size: " << maxTextureSize << std::endl;
    GLboolean stereo = GL_FALSE;
    gl_->glGetBooleanv(GL_STEREO, &stereo);
    capabilities_["OpenGLStereo"] = stereo ? "Yes" : "No";
    logOut() << "Quad Buffered Stereo: " << (stereo ? "enabled" : "not enabled") << std::endl;
    // Buffer objects are core since 1.5, which the resolved functions imply.
    hasBufferObjects_ = true;
    // Both answers are only recorded and logged here. Whether a texture of some size is accepted
    // is asked of the device itself in fitsTextureSize.
    const bool vbo = context->hasExtension("GL_ARB_vertex_buffer_object");
    const bool npot = context->hasExtension("GL_ARB_texture_non_power_of_two");
    capabilities_["ARB_vertex_buffer_object"] = vbo ? "Yes" : "No";
    capabilities_["ARB_texture_non_power_of_two"] = npot ? "Yes" : "No";
    logOut() << "ARB_vertex_buffer_object: " << (vbo ? "supported" : "not supported") << std::endl;
    logOut() << "ARB_texture_non_power_of_two: " << (npot ? "supported" : "not supported")
             << std::endl;

    GL_CHECKED(glEnable(GL_DEPTH_TEST));
    // Rescales normals to unit length after the modelview; without it a modelview that scales
    // would change the brightness of lit surfaces.
    GL_CHECKED(glEnable(GL_NORMALIZE));
    GL_CHECKED(glEnable(GL_LIGHTING));
    GL_CHECKED(glEnable(GL_COLOR_MATERIAL));
    GL_CHECKED(glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE));
    GL_CHECKED(glMatrixMode(GL_MODELVIEW));
    GL_CHECKED(glLoadIdentity());
    const GLfloat mcolor[4] = {0.5f, 0.5f, 0.6875f, 0.0f};
    GL_CHECKED(glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mcolor));
    // The blend function is set this once; setBlending only switches its use on and off.
    GL_CHECKED(glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA));
    // These two values must agree with the device at this point: lighting was enabled above, and 1
    // is OpenGL's initial line width. If they differed, the first setLighting or setLineWidth call
    // could be skipped wrongly.
    lighting_ = true;
    lineWidth_ = 1.0;
    // Comes after the identity modelview was loaded, because OpenGL transforms a light's position
    // by the modelview current at the time of the call.
    setDefaultLights();
    return true;
}

void RendererGL::clear(unsigned color) {
    if (!gl_) {
        return;
    }
    // Unpacks red from the low byte: 0xFF0000FF gives red 255 / 255 = 1, green 0, blue 0 and alpha
    // 1.
    GL_CHECKED(glClearColor((color & 0xFF) / 255.f, ((color >> 8) & 0xFF) / 255.f,
                            ((color >> 16) & 0xFF) / 255.f, ((color >> 24) & 0xFF) / 255.f));
    GL_CHECKED(glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT));
}

void RendererGL::clearDepth() {
    if (gl_) {
        GL_CHECKED(glClear(GL_DEPTH_BUFFER_BIT));
    }
}

void RendererGL::setLineWidth(double width) {
    // Compares the doubles before narrowing. Without a device the width is not remembered either,
    // so it has to be set again after initializeGL.
    if (!gl_ || width == lineWidth_) {
        return;
    }
    lineWidth_ = width;
    const float w = static_cast<float>(width);
    GL_CHECKED(glLineWidth(w));
}

void RendererGL::setPointSize(double size) {
    if (gl_) {
        GL_CHECKED(glPointSize((float)size));
    }
}

void RendererGL::setPolygonOffset(float factor, float units) {
    if (!gl_) {
        return;
    }
    // The arguments act only as a switch: (2, 0) and (0, 5) both give the fixed offset (1, 1).
    if (factor != 0 || units != 0) {
        gl_->glPolygonOffset(1, 1);
        gl_->glEnable(GL_POLYGON_OFFSET_FILL);
    } else {
        gl_->glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void RendererGL::setModelview(const float m[16]) {
    if (!gl_) {
        return;
    }
    float temp[16];
    toColumnMajor(m, temp);
    GL_CHECKED(glMatrixMode(GL_MODELVIEW));
    GL_CHECKED(glLoadMatrixf(temp));
}

void RendererGL::setProjection(const float m[16]) {
    if (!gl_) {
        return;
    }
    float temp[16];
    toColumnMajor(m, temp);
    GL_CHECKED(glMatrixMode(GL_PROJECTION));
    GL_CHECKED(glLoadMatrixf(temp));
    // Puts the matrix mode back to modelview, the mode that initializeGL sets and that other
    // matrix code may count on.
    GL_CHECKED(glMatrixMode(GL_MODELVIEW));
}

void RendererGL::setViewport(int x, int y, int width, int height) {
    if (gl_) {
        GL_CHECKED(glViewport(x, y, width, height));
    }
}

void RendererGL::setAmbientLight(Rgba8 color) {
    if (!gl_) {
        return;
    }
    const Vec4 col = colorFloats(color);
    GL_CHECKED(glLightModelfv(GL_LIGHT_MODEL_AMBIENT, col.ptr()));
}

// The position goes through the device's modelview as it stands now, so a light meant in eye
// coordinates needs the identity loaded first. index is added to GL_LIGHT0 unchecked; OpenGL
// guarantees at least eight lights, 0 to 7.
void RendererGL::setLight(int index, const Light& light) {
    if (!gl_) {
        return;
    }
    Vec4 position;
    // OpenGL wants the vector towards a directional light, with w = 0, whereas the record holds
    // the direction of travel. The default (0, 0, -1) therefore becomes (0, 0, 1, 0), a light
    // shining from the viewer into the scene. With w = 1 the vector is a point instead.
    if (light.type == 2) {
        position = {{-light.direction[0], -light.direction[1], -light.direction[2], 0}};
    } else {
        position = {{light.position[0], light.position[1], light.position[2], 1}};
    }
    const Vec4 diffuse = colorFloats(light.diffuse);
    GL_CHECKED(glLightfv(GL_LIGHT0 + index, GL_POSITION, position.ptr()));
    GL_CHECKED(glLightfv(GL_LIGHT0 + index, GL_DIFFUSE, diffuse.ptr()));
    GL_CHECKED(glEnable(GL_LIGHT0 + index));
}

void RendererGL::setMaterial(const Material& material) {
    // Stored before the device test, so the copy is kept even when there is no device yet.
    material_ = material;
    if (!gl_) {
        return;
    }
    // Indexed by the ColorMode value, so the order must follow that enum; slot 0 is a filler that
    // the range test below never reaches.
    static constexpr GLenum kModes[] = {0,           GL_DIFFUSE,  GL_AMBIENT,
                                        GL_EMISSION, GL_SPECULAR, GL_AMBIENT_AND_DIFFUSE};
    const int mode = material.colorMode;
    if (mode >= 1 && mode <= 5) {
        // The mode is chosen before tracking is enabled. Enabling makes the tracked property take
        // the current colour at once, and with the order reversed the previously chosen property
        // would be overwritten.
        gl_->glColorMaterial(GL_FRONT_AND_BACK, kModes[mode]);
        gl_->glEnable(GL_COLOR_MATERIAL);
    } else {
        gl_->glDisable(GL_COLOR_MATERIAL);
    }
    // A property that follows the vertex colour is not sent, as the tracked colour would replace
    // it. Mode 5 therefore sends only the emission, mode 2 the diffuse and emission, and mode 0
    // all three.
    if (mode != 2 && mode != 5) {
        const Vec4 c = colorFloats(material.ambient);
        GL_CHECKED(glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, c.ptr()));
    }
    if (mode != 1 && mode != 5) {
        const Vec4 c = colorFloats(material.diffuse);
        GL_CHECKED(glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, c.ptr()));
    }
    if (mode != 3) {
        const Vec4 c = colorFloats(material.emission);
        GL_CHECKED(glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, c.ptr()));
    }
    if (material.texture != nullptr) {
        // In decal mode the texel covers the fragment's colour in proportion to its alpha: where
        // alpha is 0 the underlying colour shows, where it is 255 the texel alone. This also
        // changes the current colour to black, so a caller that needs another colour sets it after
        // the material.
        GL_CHECKED(glColor4ub(0, 0, 0, 255));
        GL_CHECKED(glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL));
        GL_CHECKED(glBindTexture(GL_TEXTURE_2D, (GLuint)(size_t)material.texture->handle));
        GL_CHECKED(glEnable(GL_TEXTURE_2D));
    } else {
        GL_CHECKED(glBindTexture(GL_TEXTURE_2D, 0));
        GL_CHECKED(glDisable(GL_TEXTURE_2D));
    }
}

void RendererGL::setLighting(bool on) {
    // Skips redundant changes by the remembered state. Code that toggles GL_LIGHTING directly
    // would put lighting_ out of step, and the next call here could then be dropped.
    if (!gl_ || on == lighting_) {
        return;
    }
    lighting_ = on;
    if (on) {
        GL_CHECKED(glEnable(GL_LIGHTING));
    } else {
        GL_CHECKED(glDisable(GL_LIGHTING));
    }
}

// Keeps no remembered state, unlike setLighting, so a repeated call reaches the device again with
// the same effect.
void RendererGL::setBlending(bool on) {
    if (!gl_) {
        return;
    }
    if (on) {
        GL_CHECKED(glEnable(GL_BLEND));
    } else {
        GL_CHECKED(glDisable(GL_BLEND));
    }
}

void RendererGL::setCullFace(bool on) {
    if (!gl_) {
        return;
    }
    if (on) {
        GL_CHECKED(glEnable(GL_CULL_FACE));
    } else {
        GL_CHECKED(glDisable(GL_CULL_FACE));
    }
}

void RendererGL::setDepthTest(bool on) {
    if (!gl_) {
        return;
    }
    if (on) {
        GL_CHECKED(glEnable(GL_DEPTH_TEST));
        // GL_LESS rejects equal depths: of two surfaces at exactly the same depth the one drawn
        // first stays visible.
        GL_CHECKED(glDepthFunc(GL_LESS));
    } else {
        GL_CHECKED(glDisable(GL_DEPTH_TEST));
        GL_CHECKED(glDepthFunc(GL_ALWAYS));
    }
}

void RendererGL::setWireframe(bool on) {
    if (!gl_) {
        return;
    }
    if (on) {
        // On touches front faces only, leaving back faces in the mode they had; off resets both.
        GL_CHECKED(glPolygonMode(GL_FRONT, GL_LINE));
    } else {
        GL_CHECKED(glPolygonMode(GL_FRONT_AND_BACK, GL_FILL));
    }
}

void RendererGL::drawText3D(const double point[3], const std::string& text, Rgba8 color) {
    if (!gl_) {
        return;
    }
    // The point is carried to eye coordinates in doubles here, so the device modelview must be the
    // identity, as applyView leaves it. A composed modelview still loaded would transform the text
    // a second time.
    const vector3<float> e = eyePoint(point);
    GL_CHECKED(glColor4ub(color[0], color[1], color[2], color[3]));
    if (textRenderer_ != nullptr) {
        textRenderer_->renderText3D(e.x, e.y, e.z, text);
    }
    // Picks up an error raised inside the text drawer, which would otherwise be reported against
    // the next checked call.
    checkGLError(__LINE__, "drawText()");
    // Draws through glInterleavedArrays leave their arrays enabled, and the text drawer may use
    // arrays of its own. Switching these three off keeps later code from reading through stale
    // pointers; the draw methods here enable what they need again.
    GL_CHECKED(glDisableClientState(GL_COLOR_ARRAY));
    GL_CHECKED(glDisableClientState(GL_VERTEX_ARRAY));
    GL_CHECKED(glDisableClientState(GL_NORMAL_ARRAY));
}

void RendererGL::drawText2D(const double point[2], const std::string& text, Rgba8 color) {
    if (!gl_) {
        return;
    }
    GL_CHECKED(glColor4ub(color[0], color[1], color[2], color[3]));
    if (textRenderer_ != nullptr) {
        textRenderer_->renderText2D(static_cast<int>(point[0]), static_cast<int>(point[1]), text);
    }
    checkGLError(__LINE__, "drawText()");
    GL_CHECKED(glDisableClientState(GL_COLOR_ARRAY));
    GL_CHECKED(glDisableClientState(GL_VERTEX_ARRAY));
    GL_CHECKED(glDisableClientState(GL_NORMAL_ARRAY));
}

void RendererGL::drawPixels(const double pos[2], const PixelBlock& pixels) {
    if (!gl_ || pixels.pixels == nullptr) {
        return;
    }
    // Sets the raster position directly in window pixels, past both matrices. The block is read as
    // four bytes per pixel whatever bytesPerPixel says.
    gl_->glWindowPos2f(static_cast<float>(pos[0]), static_cast<float>(pos[1]));
    gl_->glDrawPixels(pixels.width, pixels.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.pixels);
}

bool RendererGL::isVertexFormatSupported(int vformat) const {
    return vformat == V3F || vformat == N3F_V3F || vformat == C4UB_V3F || vformat == C4F_N3F_V3F ||
           vformat == T2F_N3F_V3F;
}

// Points the device at the buffer's vertices; false, with nothing changed, when it has no storage.
// A device buffer stays bound on return, and the caller unbinds it after the draw.
bool RendererGL::bindVertices(VertexBuffer* vbuffer) {
    if (vbuffer->handle != 0) {
        GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, (GLuint)(size_t)vbuffer->handle));
        // With a buffer bound the pointer argument is an offset into it, so NULL means its first
        // byte. The call also enables the arrays of the format and disables the others.
        GL_CHECKED(glInterleavedArrays(encodeFormat(vbuffer->format), 0, NULL));
        return true;
    }
    if (vbuffer->buffer != nullptr) {
        // A real address, which holds only while no buffer is bound to GL_ARRAY_BUFFER; this is
        // why each user of a device buffer unbinds it.
        GL_CHECKED(glInterleavedArrays(encodeFormat(vbuffer->format), 0, vbuffer->buffer));
        return true;
    }
    return false;
}

void RendererGL::drawVertexBuffer(int type, std::size_t count, VertexBuffer* vbuffer,
                                  std::size_t offset) {
    if (!gl_ || vbuffer == nullptr || count == 0 || !vbuffer->hasStorage()) {
        return;
    }
    bindVertices(vbuffer);
    // Only points and triangles are cut into several draws here: their primitives share no
    // vertices, so a cut between two loses nothing. A strip or fan cut the same way would lose the
    // primitives that span the cut. With a limit of L, 2L + 5 triangles go out as L, L and 5.
    if ((type == Points || type == Triangles) && count > kMaxPrimitivesPerDraw) {
        std::size_t left = count;
        while (left > 0) {
            const std::size_t chunk = std::min(left, kMaxPrimitivesPerDraw);
            GL_CHECKED(glDrawArrays(encodePrimitiveType(type), (GLsizei)offset,
                                    (GLsizei)countElements(type, chunk)));
            // offset counts vertices, not primitives: a chunk of 100 triangles moves it on by 300.
            offset += countElements(type, chunk);
            left -= chunk;
        }
    } else {
        GL_CHECKED(glDrawArrays(encodePrimitiveType(type), (GLsizei)offset,
                                (GLsizei)countElements(type, count)));
    }
    if (vbuffer->handle != 0) {
        GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, 0));
    }
}

void RendererGL::drawArrays(int type, std::size_t count, const void* vertices, int vformat,
                            int offset) {
    if (!gl_) {
        return;
    }
    // Takes vertices as an address, so no array buffer may be bound. The caller makes sure that
    // the format is supported; it is not tested here.
    GL_CHECKED(glInterleavedArrays(encodeFormat(vformat), 0, vertices));
    GL_CHECKED(glDrawArrays(encodePrimitiveType(type), (GLsizei)offset,
                            (GLsizei)countElements(type, count)));
}

void RendererGL::drawIndexed(int type, std::size_t count, VertexBuffer* vbuffer,
                             IndexBuffer* ibuffer, std::size_t offset) {
    if (!gl_ || vbuffer == nullptr || ibuffer == nullptr || !vbuffer->hasStorage() ||
        !ibuffer->hasStorage()) {
        return;
    }
    bindVertices(vbuffer);
    // Stays null for a device index buffer, so that adding byteOffset below gives a plain offset
    // into the bound buffer; for processor memory the same sum gives an address.
    const char* indices = nullptr;
    if (ibuffer->handle != 0) {
        GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, (GLuint)(size_t)ibuffer->handle));
    } else {
        indices = static_cast<const char*>(ibuffer->buffer);
    }
    const std::size_t size = indexSize(ibuffer->format);
    // offset counts indices: offset 6 is byte 12 with 16-bit indices and byte 24 with 32-bit ones.
    std::size_t byteOffset = offset * size;
    if (type == Triangles && count > kMaxPrimitivesPerDraw) {
        std::size_t left = count;
        while (left > 0) {
            const std::size_t chunk = std::min(left, kMaxPrimitivesPerDraw);
            GL_CHECKED(glDrawElements(
                encodePrimitiveType(type), (GLsizei)countElements(type, chunk),
                encodeIndexFormat(ibuffer->format), (GLvoid*)((char*)indices + byteOffset)));
            // Three indices per triangle: a chunk of 100 triangles with 16-bit indices advances 3
            // * 100 * 2 = 600 bytes.
            byteOffset += 3 * chunk * size;
            left -= chunk;
        }
    } else {
        GL_CHECKED(glDrawElements(encodePrimitiveType(type), (GLsizei)countElements(type, count),
                                  encodeIndexFormat(ibuffer->format),
                                  (GLvoid*)((char*)indices + byteOffset)));
    }
    if (vbuffer->handle != 0) {
        GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, 0));
    }
    if (ibuffer->handle != 0) {
        GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    }
}

void RendererGL::drawElements(int type, std::size_t count, const void* vertices, int vformat,
                              const void* indices, int iformat, std::size_t offset) {
    if (!gl_ || vertices == nullptr || indices == nullptr) {
        return;
    }
    // OpenGL has no interleaved code for position before normal, the layout of RendererMesh, so
    // its pointers are set by hand: stride 24 bytes, the normal three floats (12 bytes) in. The
    // colour array is switched off because an earlier interleaved draw may have left it on, and it
    // would supply colours from an old pointer.
    const bool positionNormal = vformat == V3F_N3F;
    if (positionNormal) {
        GL_CHECKED(glEnableClientState(GL_VERTEX_ARRAY));
        GL_CHECKED(glEnableClientState(GL_NORMAL_ARRAY));
        GL_CHECKED(glDisableClientState(GL_COLOR_ARRAY));
        GL_CHECKED(glVertexPointer(3, GL_FLOAT, (GLsizei)vertexSize(vformat), (float*)vertices));
        GL_CHECKED(glNormalPointer(GL_FLOAT, (GLsizei)vertexSize(vformat), (float*)vertices + 3));
    } else if (!isVertexFormatSupported(vformat)) {
        // Leaves before any device state has been changed.
        return;
    } else {
        GL_CHECKED(glInterleavedArrays(encodeFormat(vformat), 0, vertices));
    }
    const std::size_t byteOffset = offset * indexSize(iformat);
    GL_CHECKED(glDrawElements(encodePrimitiveType(type), (GLsizei)countElements(type, count),
                              encodeIndexFormat(iformat), (GLvoid*)((char*)indices + byteOffset)));
    if (positionNormal) {
        GL_CHECKED(glDisableClientState(GL_VERTEX_ARRAY));
        GL_CHECKED(glDisableClientState(GL_NORMAL_ARRAY));
    }
}

// --- Resources ---

bool RendererGL::createBuffer(VertexBuffer& record, unsigned target) {
    // Tries device memory when all the conditions hold. A refusal by any of them, or a failure to
    // get a name or the storage, falls through to processor memory, so the caller sees false only
    // when malloc fails as well.
    if (gl_ && record.size <= kMaxDeviceBufferBytes && hasBufferObjects_ && useVertexBuffers_) {
        GLuint handle = 0;
        GL_CHECKED(glGenBuffers(1, &handle));
        if (handle != 0) {
            if (target == GL_ARRAY_BUFFER) {
                GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, handle));
            } else {
                GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, handle));
            }
            // NULL reserves the storage without filling it; the contents are undefined until the
            // holder maps and writes the buffer.
            gl_->glBufferData(target, (GLsizeiptr)record.size, NULL, GL_STATIC_DRAW);
            // The checked calls before have already emptied the error flag, so a code found here
            // belongs to glBufferData, typically out of memory. It must be read before the
            // unbinding below, whose own check would consume it.
            const int error = reportGLError(__LINE__);
            if (target == GL_ARRAY_BUFFER) {
                GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, 0));
            } else {
                GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
            }
            if (error == 0) {
                record.handle = handle;
                return true;
            }
            GL_CHECKED(glDeleteBuffers(1, &handle));
        }
    }
    // At least one byte is asked for, because malloc(0) may return null and an empty buffer would
    // then look like a failed creation.
    record.buffer = std::malloc(std::max<std::size_t>(record.size, 1));
    return record.buffer != nullptr;
}

Renderer::VertexBuffer* RendererGL::createVertexBuffer(int vformat, std::size_t count) {
    auto record = std::make_shared<VertexBuffer>();
    record->format = vformat;
    record->count = count;
    // For example 1000 vertices of N3F_V3F take 1000 * 24 = 24000 bytes. An unknown format has
    // vertex size 0 and gives an empty buffer, not a failure.
    record->size = count * vertexSize(vformat);
    if (!createBuffer(*record, GL_ARRAY_BUFFER)) {
        return nullptr;
    }
    // The list's shared pointer keeps the record alive. The plain pointer handed out stays valid
    // when the vector grows, since the record itself does not move.
    vertexBuffers.push_back(record);
    return record.get();
}

Renderer::IndexBuffer* RendererGL::createIndexBuffer(int iformat, std::size_t count) {
    auto record = std::make_shared<IndexBuffer>();
    record->format = iformat;
    record->count = count;
    record->size = count * indexSize(iformat);
    if (!createBuffer(*record, GL_ELEMENT_ARRAY_BUFFER)) {
        return nullptr;
    }
    indexBuffers.push_back(record);
    return record.get();
}

// On success a device buffer stays bound to its target until unmapBuffer, which finds it through
// that binding. Between the two calls nothing else may be bound to or drawn from the same target,
// so map, write and unmap one buffer at a time.
void* RendererGL::mapBuffer(VertexBuffer* buffer, unsigned target) {
    if (buffer == nullptr) {
        return nullptr;
    }
    // Processor memory needs no mapping: its address is handed out directly, or null when the
    // record has no storage.
    if (buffer->handle == 0 || !gl_) {
        return buffer->buffer;
    }
    GLuint handle = glName(buffer->handle);
    if (target == GL_ARRAY_BUFFER) {
        GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, handle));
    } else {
        GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, handle));
    }
    void* address = gl_->glMapBuffer(target, GL_WRITE_ONLY);
    reportGLError(__LINE__);
    if (address != nullptr) {
        return address;
    }
    // A buffer left bound would turn every later client-pointer draw into offsets into it: unbind,
    // give the device object up and let the buffer live in processor memory instead.
    if (target == GL_ARRAY_BUFFER) {
        GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, 0));
    } else {
        GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    }
    GL_CHECKED(glDeleteBuffers(1, &handle));
    // Cleared together with the deletion, so that the record never names a dead object and the new
    // block becomes its only storage. The caller can write to the returned block as if mapping had
    // worked; null comes back only if malloc failed too.
    buffer->handle = 0;
    buffer->buffer = std::malloc(std::max<std::size_t>(buffer->size, 1));
    logOut() << kSourceName << ": mapping a buffer of " << buffer->size
             << " bytes failed; it is kept in processor memory" << std::endl;
    return buffer->buffer;
}

bool RendererGL::unmapBuffer(VertexBuffer* buffer, unsigned target) {
    if (buffer == nullptr || buffer->handle == 0 || !gl_) {
        // Nothing to unmap for processor memory, including a buffer that mapBuffer moved there.
        // The answer is then whether there is storage holding the written data.
        return buffer != nullptr && buffer->hasStorage();
    }
    const GLboolean intact = gl_->glUnmapBuffer(target);
    // Unbinds before the result is examined, so that the loss path below leaves nothing bound
    // either.
    if (target == GL_ARRAY_BUFFER) {
        GL_CHECKED(glBindBuffer(GL_ARRAY_BUFFER, 0));
    } else {
        GL_CHECKED(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
    }
    if (intact == GL_FALSE) {
        // The contents were lost (the driver says so); the holder must write them again.
        logOut() << kSourceName << ": a buffer's contents were lost while mapped" << std::endl;
        return false;
    }
    return true;
}

void* RendererGL::mapVertexBuffer(VertexBuffer* vbuffer) {
    return mapBuffer(vbuffer, GL_ARRAY_BUFFER);
}

void* RendererGL::mapIndexBuffer(IndexBuffer* ibuffer) {
    return mapBuffer(ibuffer, GL_ELEMENT_ARRAY_BUFFER);
}

bool RendererGL::unmapVertexBuffer(VertexBuffer* vbuffer) {
    return unmapBuffer(vbuffer, GL_ARRAY_BUFFER);
}

bool RendererGL::unmapIndexBuffer(IndexBuffer* ibuffer) {
    return unmapBuffer(ibuffer, GL_ELEMENT_ARRAY_BUFFER);
}

void RendererGL::freeTexture(Texture& texture) {
    if (gl_ && texture.handle != 0) {
        GLuint h = glName(texture.handle);
        GL_CHECKED(glDeleteTextures(1, &h));
    }
    texture.handle = 0;
}

// Can be repeated on the same record: the name is zeroed and free ignores null. This matters
// because setUseVertexBuffers empties records that stay in the lists and are freed again later.
// The block comes from malloc, hence std::free.
void RendererGL::freeBuffer(VertexBuffer& buffer) {
    if (gl_ && buffer.handle != 0) {
        GLuint h = glName(buffer.handle);
        GL_CHECKED(glDeleteBuffers(1, &h));
    }
    buffer.handle = 0;
    std::free(buffer.buffer);
    buffer.buffer = nullptr;
}

void RendererGL::flushDeleted() {
    Renderer::flushDeleted();
}

void RendererGL::setUseVertexBuffers(bool use) {
    // The early return matters: without it, repeating the current setting would throw away the
    // contents of every buffer.
    if (use == useVertexBuffers_) {
        return;
    }
    for (auto& b : vertexBuffers) {
        // The record keeps its count and size but hasStorage turns false, so drawVertexBuffer and
        // drawIndexed skip it until the holder has built a new one. Textures are not affected.
        freeBuffer(*b);
    }
    for (auto& b : indexBuffers) {
        freeBuffer(*b);
    }
    useVertexBuffers_ = use;
}

// Asks through the proxy target, which checks size and format without storing an image or touching
// a bound texture. A size the device cannot take shows as a proxy width of 0, not necessarily as
// an error, so both are tested.
bool RendererGL::fitsTextureSize(int width, int height) {
    if (!gl_) {
        return false;
    }
    gl_->glTexImage2D(GL_PROXY_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      NULL);
    if (reportGLError(__LINE__) != 0) {
        return false;
    }
    GLint w = 0;
    gl_->glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    if (reportGLError(__LINE__) != 0) {
        return false;
    }
    return w != 0;
}

namespace {

// The largest power of two not above n, n itself included: 1000 gives 512, 1024 gives 1024; 0 and
// 1 give 1.
std::size_t powerOfTwoBelow(std::size_t n) {
    std::size_t p = 1;
    while (p * 2 <= n) {
        p *= 2;
    }
    return p;
}

}  // namespace

// Works out size and row order first, uploads, and adds a record only once the device has accepted
// the image. The failure exits that return null after the name was generated delete it again.
Renderer::Texture* RendererGL::uploadTexture(const Image& image, bool prepare) {
    if (!gl_ || image.empty() || image.channels != 4) {
        return nullptr;
    }
    GLuint handle = 0;
    GL_CHECKED(glGenTextures(1, &handle));
    GL_CHECKED(glBindTexture(GL_TEXTURE_2D, handle));
    GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP));
    GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP));
    GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST));
    // Needed for more than looks: OpenGL's default minifying filter expects mipmaps, and as none
    // are uploaded the texture would count as incomplete and not be applied.
    GL_CHECKED(glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST));
    reportGLError(__LINE__);
    Image upload = image;
    if (prepare) {
        GLint maxTextureSize = 0;
        GL_CHECKED(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize));
        const std::size_t max = static_cast<std::size_t>(std::max(maxTextureSize, 1));
        // Each side is limited on its own, so the proportions may change; texture coordinates from
        // 0 to 1 still span the whole image. At a limit of 4096 a 5000 x 3000 image is first tried
        // as 4096 x 3000.
        std::size_t w = std::min(image.width, max);
        std::size_t h = std::min(image.height, max);
        if (!fitsTextureSize(static_cast<int>(w), static_cast<int>(h))) {
            // The fallback for a device that refuses that size starts from the original sides
            // again: 5000 x 3000 becomes 4096 x 2048, and a side of 10000 becomes 8192, then 4096
            // in the loop.
            w = powerOfTwoBelow(image.width);
            h = powerOfTwoBelow(image.height);
            while (w > max) {
                w /= 2;
            }
            while (h > max) {
                h /= 2;
            }
        }
        if (w != image.width || h != image.height) {
            upload = fitTextureImage(image, w, h);
        }
        // Empty here means that resampling could not allocate its result; flipping is skipped and
        // the shared exit below cleans up.
        if (!upload.empty()) {
            upload = flipImageRows(upload);
        }
        if (upload.empty()) {
            GL_CHECKED(glBindTexture(GL_TEXTURE_2D, 0));
            GL_CHECKED(glDeleteTextures(1, &handle));
            return nullptr;
        }
        // Comes after the resampling, so the 3 x 3 neighbourhood is measured in texels as uploaded
        // and in-between alphas from the bicubic filter end as 0 or 255. It works on the copy that
        // flipImageRows made, not on the caller's pixels.
        dilateAlpha(upload);
    } else if (image.stride != image.width * 4) {
        // Rows must be packed: a padded image is copied packed rather than read skewed.
        upload = Image(image.width, image.height, 4);
        for (std::size_t y = 0; y < image.height; ++y) {
            // Source and destination advance by their own strides while only the width * 4 pixel
            // bytes are copied, which leaves the padding behind.
            std::memcpy(upload.data + y * upload.stride, image.data + y * image.stride,
                        image.width * 4);
        }
    }
    // Tells the device that rows follow each other without padding, which the steps above have
    // ensured.
    GL_CHECKED(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    gl_->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, (GLsizei)upload.width, (GLsizei)upload.height, 0,
                      GL_RGBA, GL_UNSIGNED_BYTE, upload.data);
    // Must be read before the unbinding, whose check would consume the code and let a failed
    // upload pass for a usable texture.
    const int error = reportGLError(__LINE__);
    GL_CHECKED(glBindTexture(GL_TEXTURE_2D, 0));
    if (error != 0) {
        GL_CHECKED(glDeleteTextures(1, &handle));
        return nullptr;
    }
    auto record = std::make_shared<Texture>();
    record->handle = handle;
    textures.push_back(record);
    return record.get();
}

Renderer::Texture* RendererGL::createTexture(const Image& image) {
    try {
        return uploadTexture(image, true);
    } catch (const std::exception&) {
        return nullptr;  // a copy that could not be allocated
    }
}

Renderer::Texture* RendererGL::createTexture2(const Image& image) {
    try {
        return uploadTexture(image, false);
    } catch (const std::exception&) {
        return nullptr;
    }
}

}  // namespace orb
