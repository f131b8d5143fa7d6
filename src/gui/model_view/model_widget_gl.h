#pragma once

// ModelWidgetGL: the OpenGL widget under the 3D model view. It owns the view's renderer, picks
// the surface format for the stereo mode, checks once the context exists that quad-buffer stereo
// really is there, and turns each repaint into one mono pass or two eye passes of the virtual
// hook drawScene, which the model view overrides.
//
// Stereo modes: StereoAnaglyph (0) draws both eyes into one buffer, the left eye into the red
// channel and the right eye into green and blue; StereoQuadBuffer (1) needs a context with stereo
// buffers. Mesa and Qt's widget compositing (every QOpenGLWidget draws into a framebuffer object
// of its own) rarely offer them: a requested quad-buffer mode then falls back to mode 0 at the
// first initializeGL, tells the user once ("Stereo mode is not supported. Please check your
// hardware configuration."), and stores 0 under setting::kStereoMode so that the next start asks
// for a mono/anaglyph widget. The format is fixed for the widget's life: setStereoMode refuses
// mode 1 on a widget without stereo buffers, and the view area then replaces the widget.
//
// Text: the renderer's text is painted by Qt's raster engine and blended into the widget's
// framebuffer (window y counted from the bottom edge, as the renderer counts it).
//
// Owns: the renderer and the text drawer. Borrows: nothing.
// Threads: the interface thread only; initializeGL and paintGL run with the context current.
// Fails: the renderer reports GL errors on the log; a context without the fixed-function
// functions draws nothing (the renderer's initializeGL reports it once).

#include <QOpenGLWidget>

#include <functional>
#include <memory>

#include "gui/renderer/painter_text_renderer.h"
#include "gui/renderer/renderer_gl.h"

namespace orb {

class ModelWidgetGL : public QOpenGLWidget {
    Q_OBJECT
  public:
    enum StereoMode : int { StereoAnaglyph = 0, StereoQuadBuffer = 1 };

    // How the fallback tells the user; the application installs its information box, tests a
    // recorder. The default prints the text on the log.
    using InformationHook = std::function<void(const QString& text)>;
    static void setInformationHook(InformationHook hook);

    ModelWidgetGL(QWidget* parent, int stereoMode);
    ~ModelWidgetGL() override;

    // Mode 1: accepted only when the context's format has stereo buffers; every other value is
    // accepted and stored as 0 unless it is 1. Returns whether the mode was accepted.
    bool setStereoMode(int mode);
    int stereoMode() const { return stereoMode_; }
    int requestedStereoMode() const { return requestedStereoMode_; }
    // The stereo switch; no repaint (callers repaint).
    void setStereoEnabled(bool enabled) { stereoEnabled_ = enabled; }
    bool stereoEnabled() const { return stereoEnabled_; }

    Renderer* renderer() { return &renderer_; }
    // Whether the renderer found a usable context at initializeGL.
    bool rendererReady() const { return rendererReady_; }

  protected:
    void initializeGL() override;
    // Nothing: the renderer sets the viewport for every frame.
    void resizeGL(int width, int height) override;
    void paintGL() override;
    // One pass: eye 0 mono, 1 left, 2 right. Nothing here.
    virtual void drawScene(Renderer* renderer, int eye);

  private:
    RendererGL renderer_;
    std::unique_ptr<PainterTextRenderer> textRenderer_;
    int requestedStereoMode_ = 0;
    int stereoMode_ = 0;
    bool stereoEnabled_ = false;
    bool rendererReady_ = false;
};

}  // namespace orb
