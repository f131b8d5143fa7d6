#pragma once

// PainterTextRenderer: the TextRenderer of the 3D view drawn with QPainter over the GL surface
// (the framebuffer bound now), in the colour the renderer last set (glColor) and the font given.
// 3D text is placed at the window projection of its eye point through the current projection and
// viewport. The fixed-function state the painter disturbs (attributes, client arrays, matrices,
// program, buffer bindings) is saved before and restored after each text.
//
// Owns: the paint device. Borrows: the current context.
// Threads: the interface thread, with the context current. Fails: text outside the window is
// clipped; nothing is reported.

#include <memory>
#include <string>

#include "gui/renderer/renderer.h"

class QFont;

namespace orb {

class PainterTextRenderer : public TextRenderer {
  public:
    // Text for a window of width x height pixels.
    PainterTextRenderer(int width, int height);
    ~PainterTextRenderer() override;
    // The window was resized.
    void setSize(int width, int height);
    void setFont(const QFont& font);

    void renderText2D(int x, int y, const std::string& text) override;
    void renderText3D(double x, double y, double z, const std::string& text) override;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orb
