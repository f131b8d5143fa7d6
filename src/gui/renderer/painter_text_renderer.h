#pragma once

// PainterTextRenderer: the TextRenderer of the 3D view. Each text is painted by Qt's raster
// engine (QPainter on a QImage, in the colour the renderer last set with glColor and the font
// given) and the picture is blended into the framebuffer bound now with glDrawPixels, its
// baseline origin at the window point (origin lower left, y up). The pixels are thus those Qt
// paints for the same string over the same background. Qt's OpenGL paint engine is not used: its
// glyph texture cache, shared with the fixed-function state of the 3D view, showed other glyphs
// than the ones asked for. 3D text is placed at the window projection of its eye point through
// the current projection and viewport.
//
// The state a text changes (enables, blending, raster position, pixel store) is saved before and
// restored after it. Painted texts are kept by text and colour (at most kCachedTexts, then the
// cache starts again), so the labels of a redraw cost only their glDrawPixels.
//
// Owns: the painted texts. Borrows: the current context.
// Threads: the interface thread, with the context current. Fails: without a current context or
// its functions nothing is drawn; text outside the window is clipped; nothing is reported.

#include <QFont>
#include <QImage>
#include <QPoint>

#include <string>
#include <unordered_map>

#include "gui/renderer/renderer.h"

namespace orb {

class PainterTextRenderer : public TextRenderer {
  public:
    static constexpr std::size_t kCachedTexts = 1024;

    PainterTextRenderer() = default;
    // Texts painted from now on use `font`.
    void setFont(const QFont& font);

    void renderText2D(int x, int y, const std::string& text) override;
    void renderText3D(double x, double y, double z, const std::string& text) override;

  private:
    // One painted text: its picture, rows from the bottom up (as glDrawPixels reads them),
    // premultiplied RGBA, and where its top-left lies from the baseline origin (Qt's y down).
    struct Label {
        QImage image;
        QPoint topLeft;
    };
    const Label& label(const std::string& text, const float color[4]);

    QFont font_;
    std::unordered_map<std::string, Label> cache_;
};

}  // namespace orb
