// The Qt and OpenGL headers that the interface libraries share, precompiled once for all of them
// (orb_qt_pch) and once more, with the test programs' flags, for their tests (orb_qt_test_pch).
// The headers themselves, not the module headers (QtCore, QtGui), which pull in every class of a
// module and cost more to precompile than they save.
#pragma once
#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMutex>
#include <QObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_0>
#include <QOpenGLPaintDevice>
#include <QOpenGLVersionFunctionsFactory>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QSurfaceFormat>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWidget>
