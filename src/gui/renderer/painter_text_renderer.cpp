/*
 * Draws a string by painting it once into an image and copying that image to the framebuffer. A 3D
 * position is first projected to a window point and then takes the 2D path, which reads the
 * current GL colour, fetches or paints the picture for that colour and text, and blends it in.
 * Both paths ask for the GL functions at each call, so no context is remembered.
 */
#include "gui/renderer/painter_text_renderer.h"

#include <QFontMetrics>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace orb {

namespace {

// Null without a current context, and also when that context cannot provide the 2.0 functions.
QOpenGLFunctions_2_0* currentFunctions() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context != nullptr ? QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_0>(context)
                              : nullptr;
}

// Clamps before scaling, so 1.2 gives 255 and 0.5 gives 127.5, rounded to 128.
std::uint8_t colorByte(float c) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.f, 1.f) * 255));
}

}  // namespace

// The cache key does not contain the font, so pictures in the old one have to go.
void PainterTextRenderer::setFont(const QFont& font) {
    font_ = font;
    cache_.clear();
}

// The reference points into the cache and lasts until the cache is next cleared, by setFont or by
// a later call that finds it full.
const PainterTextRenderer::Label& PainterTextRenderer::label(const std::string& text,
                                                             const float color[4]) {
    const QColor pen(colorByte(color[0]), colorByte(color[1]), colorByte(color[2]),
                     colorByte(color[3]));
    // The colour's raw bytes come first and have a fixed length, so colour and text need no
    // separator.
    std::string key(reinterpret_cast<const char*>(&color[0]), 4 * sizeof(float));
    key += text;
    if (const auto found = cache_.find(key); found != cache_.end()) {
        return found->second;
    }
    // Cleared before the insertion, so the entry returned below survives. With 1024 texts kept,
    // the next new one starts over as the only entry.
    if (cache_.size() >= kCachedTexts) {
        cache_.clear();
    }
    const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // The metrics' box may miss a pixel of antialiasing or of an overhanging glyph.
    const QRect box = QFontMetrics(font_).boundingRect(string).adjusted(-2, -2, 2, 2);
    Label made;
    made.topLeft = box.topLeft();
    QImage picture(box.size(), QImage::Format_RGBA8888_Premultiplied);
    // A new QImage has undefined pixels.
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        painter.setFont(font_);
        painter.setPen(pen);
        // Shifts the baseline origin into the picture: a box starting at (-2, -12) puts it at (2,
        // 12).
        painter.drawText(QPoint(-box.left(), -box.top()), string);
    }
    made.image = picture.mirrored(false, true);
    return cache_.emplace(std::move(key), std::move(made)).first->second;
}

void PainterTextRenderer::renderText2D(int x, int y, const std::string& text) {
    QOpenGLFunctions_2_0* gl = currentFunctions();
    if (gl == nullptr || text.empty()) {
        return;
    }
    GLfloat color[4] = {0, 0, 0, 1};
    gl->glGetFloatv(GL_CURRENT_COLOR, color);
    const Label& l = label(text, color);
    if (l.image.isNull()) {
        return;
    }
    // These groups cover what is changed below: enables, blend function, raster position and pixel
    // zoom. Pixel store is client state and needs the second push.
    gl->glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_CURRENT_BIT | GL_PIXEL_MODE_BIT);
    gl->glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_TEXTURE_2D);
    gl->glDisable(GL_ALPHA_TEST);
    gl->glDisable(GL_FOG);
    gl->glDisable(GL_STENCIL_TEST);
    gl->glDisable(GL_LIGHTING);
    gl->glEnable(GL_BLEND);
    // Premultiplied source over the framebuffer: what Qt's raster engine does for text.
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glPixelZoom(1, 1);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl->glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl->glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    gl->glPixelStorei(GL_UNPACK_SWAP_BYTES, GL_FALSE);
    gl->glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
    // The window raster position is always valid, also left of or below the window; the
    // pixels outside it are clipped. The picture's bottom row lies this far below the baseline.
    const int bottom = y - l.topLeft.y() - l.image.height();
    // With y = 100, a top at -12 and a height of 16, bottom is 96: the picture covers 96 to 112
    // and the baseline stays at 100.
    gl->glWindowPos2i(x + l.topLeft.x(), bottom);
    gl->glDrawPixels(l.image.width(), l.image.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                     l.image.constBits());
    gl->glPopClientAttrib();
    gl->glPopAttrib();
}

// Takes a point already in eye space, so the modelview matrix is not read. Depth is not computed
// either, and nearer geometry does not hide the text.
void PainterTextRenderer::renderText3D(double x, double y, double z, const std::string& text) {
    QOpenGLFunctions_2_0* gl = currentFunctions();
    if (gl == nullptr) {
        return;
    }
    GLdouble p[16];
    GLint viewport[4];
    gl->glGetDoublev(GL_PROJECTION_MATRIX, p);
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    // Column-major projection of the eye point.
    const double cx = p[0] * x + p[4] * y + p[8] * z + p[12];
    const double cy = p[1] * x + p[5] * y + p[9] * z + p[13];
    const double cw = p[3] * x + p[7] * y + p[11] * z + p[15];
    if (cw <= 0) {
        return;  // behind the eye
    }
    // From -1..1 to pixels: in a viewport 800 wide starting at 0, cx / cw = 0.5 gives 600.
    const double wx = viewport[0] + (cx / cw + 1) * viewport[2] / 2;
    const double wy = viewport[1] + (cy / cw + 1) * viewport[3] / 2;
    // The bound also keeps the conversion to int below within range.
    if (!std::isfinite(wx) || !std::isfinite(wy) || std::abs(wx) > 1e6 || std::abs(wy) > 1e6) {
        return;
    }
    renderText2D(static_cast<int>(wx), static_cast<int>(wy), text);
}

}  // namespace orb
