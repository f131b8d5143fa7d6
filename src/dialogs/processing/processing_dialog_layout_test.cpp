// Every new processing dialog at its default size: no visible widget lies outside the dialog,
// and every label, check box and radio button is wide enough for its text.

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QTest>
#include <functional>

#include <gtest/gtest.h>

#include "dialogs/processing/build_dense_cloud_dialog.h"
#include "dialogs/processing/build_model_dialog.h"
#include "dialogs/processing/build_orthomosaic_dialog.h"
#include "dialogs/processing/build_points_dialog.h"
#include "dialogs/processing/build_texture_dialog.h"
#include "dialogs/processing/build_tiled_model_dialog.h"
#include "dialogs/processing/classify_ground_points_dialog.h"
#include "dialogs/processing/close_holes_dialog.h"
#include "dialogs/processing/decimate_model_dialog.h"
#include "dialogs/processing/detect_markers_dialog.h"
#include "dialogs/processing/duplicate_chunk_dialog.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/reconstruction_tasks.h"
#include "tasks/tiled_model_task.h"

namespace orb {
namespace processing_dialog_layout_test {

// The visible widgets outside `dialog`, and the texts that do not fit their widget.
QStringList layoutFaults(QDialog& dialog) {
    // Faults are gathered as texts instead of stopping at the first, so one failed comparison
    // prints them all.
    QStringList faults;
    const QRect inside = dialog.rect();
    for (QWidget* w : dialog.findChildren<QWidget*>()) {
        // isVisibleTo() leaves out widgets hidden inside the dialog, such as the contents of a
        // collapsed group. Widgets that are windows of their own are skipped too, since they need
        // not lie within the dialog.
        if (!w->isVisibleTo(&dialog) || w->isWindow()) {
            continue;
        }
        // Nested widgets have positions relative to their parents, so each is mapped to the dialog
        // first. In a dialog 311 pixels wide, a widget at x 300 with width 20 reaches 320 and is
        // reported; one that just touches the edge is not.
        const QRect box(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        if (!inside.contains(box)) {
            // A widget without an object name is reported by its class name, so the message still
            // says what to look for.
            faults << QString("%1 outside")
                          .arg(w->objectName().isEmpty() ? w->metaObject()->className()
                                                         : w->objectName());
        }
        QString text;
        // Only labels, check boxes and radio buttons have their text measured; other widgets leave
        // `text` empty and are checked for position alone.
        if (auto* label = qobject_cast<QLabel*>(w)) {
            text = label->text();
        } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
            text = static_cast<QAbstractButton*>(w)->text();
        }
        // The minimum size hint of these widgets allows for their text, so a smaller width means
        // that part of it is cut.
        if (!text.isEmpty() && w->width() < w->minimumSizeHint().width()) {
            faults << QString("'%1' cut").arg(text);
        }
    }
    return faults;
}

TEST(ProcessingDialogLayout, NoWidgetOutsideAndNoTextCut) {
    testing::DialogSettings settings;
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    // A second frame is needed because a frame group is hidden for a chunk of one frame, and its
    // widgets would then go unmeasured.
    chunk->addFrame();
    chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
    // The dialogs keep plain pointers to these tasks, so the tasks are declared outside the loop
    // and outlive each dialog made in it.
    TaskBuildDenseCloud dense;
    TaskBuildModel model;
    TaskBuildUV uv;
    TaskBuildTexture texture;
    TaskBuildOrthomosaic ortho;
    ortho.projection = CoordinateSystem("LOCAL");
    TaskMatchPhotos points;
    TaskBuildTiledModel tiled;
    TaskClassifyGroundPoints classify;
    TaskCloseHoles holes;
    TaskDecimateModel decimate;
    TaskDuplicateChunk duplicate;
    TaskDetectMarkers detect;
    struct Case {
        const char* name;
        // A factory instead of a finished dialog: each one is built when its row is reached and
        // destroyed before the next, so only one is open at a time.
        std::function<std::unique_ptr<QDialog>()> make;
    };
    const Case cases[] = {
        {"dense cloud",
         [&] {
             // The task and the chunk are members of the concrete class, so they are set before
             // the pointer is converted to QDialog. The conversion is written out so that the
             // lambda returns the type that Case::make declares. The other rows follow the same
             // pattern.
             auto d = std::make_unique<BuildDenseCloudDialog>(nullptr);
             d->task = &dense;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"mesh",
         [&] {
             auto d = std::make_unique<BuildModelDialog>(nullptr);
             d->task = &model;
             d->chunk = chunk;
             d->denseFaceCounts = {20000, 60000, 180000};
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"texture",
         [&] {
             auto d = std::make_unique<BuildTextureDialog>(nullptr);
             d->uvTask = &uv;
             d->textureTask = &texture;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"orthomosaic",
         [&] {
             auto d = std::make_unique<BuildOrthomosaicDialog>(nullptr);
             d->task = &ortho;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"tie points",
         [&] {
             auto d = std::make_unique<BuildPointsDialog>(nullptr);
             // This row and the one for closing holes pass a task alone; the others pass the chunk
             // as well.
             d->task = &points;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"tiled model",
         [&] {
             auto d = std::make_unique<BuildTiledModelDialog>(nullptr);
             d->task = &tiled;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"classify",
         [&] {
             auto d = std::make_unique<ClassifyGroundPointsDialog>(nullptr);
             d->task = &classify;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"close holes",
         [&] {
             auto d = std::make_unique<CloseHolesDialog>(nullptr);
             d->task = &holes;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"decimate",
         [&] {
             auto d = std::make_unique<DecimateModelDialog>(nullptr);
             d->task = &decimate;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"duplicate",
         [&] {
             auto d = std::make_unique<DuplicateChunkDialog>(nullptr);
             d->task = &duplicate;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
        {"detect markers",
         [&] {
             auto d = std::make_unique<DetectMarkersDialog>(nullptr);
             d->task = &detect;
             d->chunk = chunk;
             return std::unique_ptr<QDialog>(std::move(d));
         }},
    };
    for (const Case& c : cases) {
        // Names the dialog in a failure message, since all rows share the same check.
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> dialog = c.make();
        dialog->show();
        // Lets the event loop deliver the show and layout events before the groups are opened.
        QTest::qWait(10);
        // The contents of a collapsed group are hidden and layoutFaults() would skip them, so each
        // checkable group is opened first. This also tests the dialog at its fullest, where
        // widgets are most likely to be pushed outside.
        for (QGroupBox* group : dialog->findChildren<QGroupBox*>()) {
            if (group->isCheckable()) {
                group->setChecked(true);  // the collapsed groups too
            }
        }
        // Opening a group posts new layout requests; without this second wait the old positions
        // and sizes could be measured.
        QTest::qWait(10);
        // Compared with an empty list, not tested for emptiness, so that a failure prints the
        // faults themselves.
        EXPECT_EQ(layoutFaults(*dialog), QStringList{});
    }
}

}  // namespace processing_dialog_layout_test
}  // namespace orb
