#include "gui/renderer/painter_text_renderer.h"

#include <QFont>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLPaintDevice>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>

namespace orb {

struct PainterTextRenderer::State {
    QOpenGLPaintDevice device;
    QFont font;
    int width = 0;
    int height = 0;
};

PainterTextRenderer::PainterTextRenderer(int width, int height)
    : state_(std::make_unique<State>()) {
    setSize(width, height);
}

PainterTextRenderer::~PainterTextRenderer() = default;

void PainterTextRenderer::setSize(int width, int height) {
    state_->width = width;
    state_->height = height;
    state_->device.setSize(QSize(width, height));
}

void PainterTextRenderer::setFont(const QFont& font) {
    state_->font = font;
}

void PainterTextRenderer::renderText2D(int x, int y, const std::string& text) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr || text.empty()) {
        return;
    }
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_0>(context);
    if (gl == nullptr) {
        return;
    }
    GLfloat color[4] = {0, 0, 0, 1};
    gl->glGetFloatv(GL_CURRENT_COLOR, color);
    // The painter runs its own shaders and state: keep the fixed-function state around it.
    gl->glPushAttrib(GL_ALL_ATTRIB_BITS);
    gl->glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
    gl->glMatrixMode(GL_TEXTURE);
    gl->glPushMatrix();
    gl->glMatrixMode(GL_PROJECTION);
    gl->glPushMatrix();
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glPushMatrix();
    {
        QPainter painter(&state_->device);
        painter.setFont(state_->font);
        painter.setPen(QColor::fromRgbF(color[0], color[1], color[2], color[3]));
        // Window y runs up from the bottom; the painter's runs down from the top.
        painter.drawText(QPointF(x, state_->height - y),
                         QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
    gl->glUseProgram(0);
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    gl->glMatrixMode(GL_TEXTURE);
    gl->glPopMatrix();
    gl->glMatrixMode(GL_PROJECTION);
    gl->glPopMatrix();
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glPopMatrix();
    gl->glPopClientAttrib();
    gl->glPopAttrib();
}

void PainterTextRenderer::renderText3D(double x, double y, double z, const std::string& text) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (context == nullptr) {
        return;
    }
    auto* gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_2_0>(context);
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
    const double wx = viewport[0] + (cx / cw + 1) * viewport[2] / 2;
    const double wy = viewport[1] + (cy / cw + 1) * viewport[3] / 2;
    renderText2D(static_cast<int>(wx), static_cast<int>(wy), text);
}

}  // namespace orb
