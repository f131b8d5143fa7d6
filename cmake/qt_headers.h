// The Qt and OpenGL headers that the interface libraries share, precompiled once for all of them
// (orb_qt_pch) and once more, with the test programs' flags, for their tests (orb_qt_test_pch).
// The headers themselves, not the module headers (QtCore, QtGui), which pull in every class of a
// module and cost more to precompile than they save.
#pragma once
#include <QFont>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLPaintDevice>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QSettings>
#include <QString>
#include <QSurfaceFormat>
