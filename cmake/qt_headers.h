// The Qt and OpenGL headers that the interface libraries share, precompiled once for all of them
// (orb_qt_pch) and once more, with the test programs' flags, for their tests (orb_qt_test_pch).
#pragma once
#include <QtCore/QtCore>
#include <QtGui/QtGui>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLVersionFunctionsFactory>
#include <QOpenGLFramebufferObject>
