// The distortion plot, check image paths and assign images dialogs at their default size: no
// visible widget lies outside the dialog, and every label, check box and radio button is wide
// enough for its text. With ORB_DIALOG_SHOTS naming a folder, each dialog's grab is written there
// to be looked at (never into the tree).

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "dialogs/reference/assign_image_dialog.h"
#include "dialogs/reference/check_image_paths_dialog.h"
#include "dialogs/reference/distortion_plot_dialog.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {
namespace photo_dialogs_layout_test {

// Gathers one text per fault rather than stopping at the first, so a single run reports everything
// wrong with a dialog; an empty list means the layout holds.
QStringList photoDialogFaults(QDialog& dialog) {
    QStringList faults;
    const QRect inside = dialog.rect();
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // Visibility is asked relative to the dialog, so deliberately hidden widgets don't count.
        // Children that are windows of their own, such as popups, are placed on the screen and may
        // lie outside.
        if (!w->isVisibleTo(&dialog) || w->isWindow()) {
            continue;
        }
        // A widget's position is relative to its direct parent, so it is mapped to the dialog's
        // coordinates first: a label at (10, 10) in a box at (20, 30) is compared as (30, 40).
        const QRect box(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        const QString name =
            w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
        if (!inside.contains(box)) {
            faults << name + " outside";
        }
        QString text;
        // Widgets of other classes leave the text empty, which exempts them from the width check
        // below.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            text = static_cast<QAbstractButton*>(w)->text();
        }
        // The minimum size hint already includes the indicator and margins, so it is compared
        // rather than the bare text width.
        if (!text.isEmpty() && w->width() < w->minimumSizeHint().width()) {
            faults << QString("'%1' cut").arg(text);
        }
    }
    return faults;
}

void keepShot(QDialog& dialog) {
    // An unset variable reads as an empty string, so ordinary runs write nothing.
    const QString folder = qEnvironmentVariable("ORB_DIALOG_SHOTS");
    if (!folder.isEmpty()) {
        // Saving does not create folders, so the path is made first; an existing one is no error.
        QDir().mkpath(folder);
        (void)dialog.grab().save(QDir(folder).filePath(dialog.objectName() + ".png"));
    }
}

TEST(PhotoDialogsLayout, NoWidgetOutsideAndNoTextCut) {
    testing::ensureApplication();
    testing::ScopedReferenceSettings settings;
    auto chunk = Chunk::create();
    chunk->addFrame();
    chunk->addFrame();
    for (const char* label : {"DSC_0001.JPG", "DSC_0002.JPG"}) {
        chunk->addCamera()->setLabel(label);
    }

    DistortionPlotDialog plot;
    Calibration calibration;
    calibration.width = 6000;
    calibration.height = 4000;
    calibration.f = 5000;
    calibration.k1 = 0.01;
    plot.chunk = chunk;
    plot.calibration = calibration;
    CheckImagePathsDialog check;
    check.chunk = chunk.get();
    AssignImageDialog assign;
    assign.frame = chunk->currentFrame();
    for (const auto& camera : chunk->cameras()) {
        assign.cameras.push_back(static_cast<unsigned>(camera->key));
    }
    // The element type is spelled out because three pointers to different dialog classes give no
    // common type to deduce.
    for (QDialog* dialog : std::initializer_list<QDialog*>{&plot, &check, &assign}) {
        dialog->show();
        // The geometry is settled only once the dialog is shown, so the shot and the check wait
        // for that.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        keepShot(*dialog);
        EXPECT_EQ(photoDialogFaults(*dialog), QStringList()) << dialog->objectName().toStdString();
    }
}

}  // namespace photo_dialogs_layout_test
}  // namespace orb
