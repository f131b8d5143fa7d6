/*
 * Sets up an OpenGL widget whose surface format is fixed in the constructor, before a context
 * exists, and settles in initializeGL which stereo mode can be used. Each repaint reads that
 * settled mode and the stereo switch, then calls drawScene once for mono or twice for the two
 * eyes, changing the draw buffer or the colour mask between the passes. The message about a
 * refused mode goes through one process-wide hook.
 */
#include "gui/model_view/model_widget_gl.h"
#include "gui/model_view/model_view_settings.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFunctions>
#include <QSurfaceFormat>

#include <mutex>

#include "foundation/log.h"

namespace orb {

namespace {

std::mutex hookMutex;
ModelWidgetGL::InformationHook& hook() {
    static ModelWidgetGL::InformationHook h;
    return h;
}

void inform(const QString& text) {
    // The hook is copied under the lock and called after its release, so a hook that blocks or
    // calls setInformationHook itself cannot deadlock on the mutex.
    ModelWidgetGL::InformationHook h;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = hook();
    }
    if (h) {
        h(text);
    } else {
        logOut() << text.toStdString() << std::endl;
    }
}

}  // namespace

void ModelWidgetGL::setInformationHook(InformationHook h) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook() = std::move(h);
}

ModelWidgetGL::ModelWidgetGL(QWidget* parent, int stereoMode)
    : QOpenGLWidget(parent), requestedStereoMode_(stereoMode) {
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    // The renderer is fixed-function: a compatibility context, with a depth buffer.
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setDepthBufferSize(24);
    if (stereoMode == StereoQuadBuffer) {
        format.setStereo(true);
    }
    // Must come before the widget gets its context, which is created from this format.
    setFormat(format);
}

ModelWidgetGL::~ModelWidgetGL() {
    // The renderer frees its device objects; they belong to this widget's context.
    makeCurrent();
    // textRenderer_ is declared after renderer_ and so destroyed first; the renderer must drop its
    // pointer before that.
    renderer_.setTextRenderer(nullptr);
}

bool ModelWidgetGL::setStereoMode(int mode) {
    if (mode == StereoQuadBuffer) {
        const QOpenGLContext* c = context();
        // Once a context exists, the format it really got decides; before that, the requested one.
        const bool hasStereo = c != nullptr ? c->format().stereo() : format().stereo();
        if (!hasStereo) {
            return false;
        }
        stereoMode_ = StereoQuadBuffer;
        return true;
    }
    stereoMode_ = StereoAnaglyph;
    return true;
}

void ModelWidgetGL::initializeGL() {
    if (!textRenderer_) {
        textRenderer_ = std::make_unique<PainterTextRenderer>();
    }
    renderer_.setTextRenderer(textRenderer_.get());
    rendererReady_ = renderer_.initializeGL();
    if (requestedStereoMode_ != StereoQuadBuffer) {
        stereoMode_ = StereoAnaglyph;
        return;
    }
    // The widget's own framebuffer is what the passes draw into; a widget composited by Qt has
    // no left and right buffers, whatever the window's format says.
    const bool hasStereo =
        context() != nullptr && context()->format().stereo() && defaultFramebufferObject() == 0;
    if (!hasStereo) {
        inform(QCoreApplication::translate(
            "ModelView",
            "Stereo mode is not supported. Please check your hardware configuration."));
        setting::kStereoMode.setValue(0);
        stereoMode_ = StereoAnaglyph;
        return;
    }
    stereoMode_ = StereoQuadBuffer;
}

void ModelWidgetGL::resizeGL(int, int) {}

void ModelWidgetGL::paintGL() {
    QOpenGLFunctions* f = context()->functions();
    if (!stereoEnabled_) {
        drawScene(&renderer_, 0);
        return;
    }
    if (stereoMode_ == StereoQuadBuffer) {
        // Only reached with a default framebuffer that has both back buffers (initializeGL).
        auto* extra = context()->extraFunctions();
        const GLenum left = GL_BACK_LEFT;
        const GLenum right = GL_BACK_RIGHT;
        extra->glDrawBuffers(1, &left);
        drawScene(&renderer_, 1);
        extra->glDrawBuffers(1, &right);
        drawScene(&renderer_, 2);
        // The draw buffer is context state, so it is put back for the next mono frame.
        const GLenum back = GL_BACK;
        extra->glDrawBuffers(1, &back);
        return;
    }
    // glClear obeys the colour mask too, so a clear in the second pass leaves the left eye's red
    // in place.
    f->glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_FALSE);
    try {
        drawScene(&renderer_, 1);
        f->glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_FALSE);
        drawScene(&renderer_, 2);
    } catch (...) {
        // Without this a throwing pass would leave the mask set, and later frames would lose
        // colour channels.
        f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        throw;
    }
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void ModelWidgetGL::drawScene(Renderer*, int) {}

}  // namespace orb
