#include "dialogs/export/testing/export_dialog_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>

#include "camera/calibration.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"
#include "image/formats/image_io.h"

namespace orb::testing {

void ensureExportApplication() {
    if (QCoreApplication::instance()) {
        return;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static int argc = 1;
    static char name[] = "dialogs_export_test";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

namespace {

// Camera axes in chunk coordinates for a camera at the origin looking along longitude `lon`
// degrees of the panorama (y down).
Matrix4x4 lookingAlong(double lon) {
    const double a = lon * 3.14159265358979323846 / 180;
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 0) = std::cos(a);
    m(2, 0) = -std::sin(a);
    m(1, 1) = 1;
    m(0, 2) = std::sin(a);
    m(2, 2) = std::cos(a);
    return m;
}

}  // namespace

std::shared_ptr<Chunk> panoramaChunk(const std::string& folder, int frames) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    for (int i = 0; i < frames; ++i) {
        chunk->addFrame();
    }
    const auto sensor = chunk->addSensor();
    sensor->setSize(40, 30, 0);
    Calibration c;
    c.width = 40;
    c.height = 30;
    c.f = 20;
    sensor->setCalibration(c, 0);
    const auto north = chunk->addCameraGroup();
    north->setType(CameraGroup::Station);
    north->setLabel("north");
    const auto south = chunk->addCameraGroup();
    south->setType(CameraGroup::Station);
    south->setLabel("south");
    const auto folderGroup = chunk->addCameraGroup();
    folderGroup->setLabel("folder");
    struct Shot {
        std::shared_ptr<CameraGroup> group;
        double lon;
        int channel;
        bool enabled;
    };
    const Shot shots[] = {{north, 0, 0, true},
                          {north, 90, 1, true},
                          {south, 0, 0, false},
                          {folderGroup, 180, 2, true}};
    int n = 0;
    for (const Shot& s : shots) {
        const auto camera = chunk->addCamera();
        camera->setLabel("shot" + std::to_string(n));
        camera->setSensor(sensor);
        camera->setGroup(s.group);
        camera->setTransform(lookingAlong(s.lon));
        camera->setEnabled(s.enabled);
        const std::string path = folder + "/shot" + std::to_string(n++) + ".png";
        typed_image<unsigned char> photo(40, 30, 3);
        for (std::size_t k = 0; k < 40 * 30 * 3; ++k) {
            photo.data[k] = static_cast<unsigned char>(k % 3 == std::size_t(s.channel) ? 250 : 0);
        }
        photo.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
        if (!writeImageFile(path, ImageFormat::None, Image(photo), TagMap())) {
            ADD_FAILURE() << "cannot write " << path;
        }
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            const auto p = Photo::create();
            p->setPath(path);
            frame->cameraByKey(camera->key)->setPhoto(p, 0);
        }
    }
    return chunk;
}

unsigned groupKeyOf(const Chunk& chunk, const std::string& label) {
    for (const std::shared_ptr<CameraGroup>& group : chunk.cameraGroups()) {
        if (group->label() == label) {
            return group->key;
        }
    }
    return 0xFFFFFFFFu;
}

std::shared_ptr<Chunk> exportChunk(const ChunkSpec& spec) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    for (int i = 0; i < spec.frames; ++i) {
        const std::shared_ptr<Frame> frame = chunk->addFrame();
        frame->setModel(spec.textured ? mesh_format_test::texturedGrid(1, {0})
                                      : mesh_format_test::quadGrid(1));
        if (spec.denseCloud && i == 0) {
            frame->setDenseCloud(std::make_shared<DenseCloud>());
        }
    }
    if (spec.referenced) {
        ChunkTransform t;
        t.hasTranslation = t.hasRotation = t.hasScale = true;
        chunk->setTransform(t);
    }
    return chunk;
}

void typeInto(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

void clickOn(QWidget* widget) {
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

namespace {

QPushButton* boxButton(QDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
    return box != nullptr ? box->button(which) : nullptr;
}

}  // namespace

QString pressOk(QDialog* dialog) {
    // A refusal's message box runs its own event loop inside the click: the timer, alive only
    // for this call, answers it there.
    QString text;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box != nullptr && box->button(QMessageBox::Ok) != nullptr) {
            timer.stop();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        }
    });
    timer.start();
    clickOn(boxButton(dialog, QDialogButtonBox::Ok));
    return text;
}

void pressCancel(QDialog* dialog) {
    clickOn(boxButton(dialog, QDialogButtonBox::Cancel));
}

QString layoutFaults(QWidget* dialog) {
    // For a person to look at once: ORB_DIALOG_SHOTS names a folder outside the tree.
    if (const QByteArray folder = qgetenv("ORB_DIALOG_SHOTS"); !folder.isEmpty()) {
        (void)dialog->grab().save(QString::fromLocal8Bit(folder) + "/" + dialog->objectName() +
                                  ".png");  // a look, not a check
    }
    QString faults;
    const QRect inside = dialog->rect();
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(dialog) || w->isWindow()) {
            continue;
        }
        const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
        if (!inside.contains(r)) {
            faults += w->objectName() + " outside; ";
        }
        QString text;
        int room = w->width();
        if (auto* label = qobject_cast<QLabel*>(w);
            label != nullptr && !label->wordWrap() &&
            label->metaObject()->className() == QByteArray("QLabel")) {
            text = label->text();
            room -= 2 * label->margin();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            room -= 16;  // the check mark or the bevel
        }
        if (!text.isEmpty() && w->fontMetrics().horizontalAdvance(text) > room) {
            faults += w->objectName() + " cut (" + text + "); ";
        }
    }
    return faults;
}

}  // namespace orb::testing
