/*
 * Exercises the dialog through simulated clicks and key presses and then reads back what it left
 * in the orthomosaic, the cameras and QSettings. Each test builds its own AssignScene, which holds
 * the chunk, the mosaic and one polygon shape, optionally stores a patch, and opens the dialog on
 * them. The helper functions find rows by label, so a test does not depend on the current sort
 * order. Ok and Cancel go through the button box, and storedKeys() then tells what the mosaic
 * holds for the shape. The last test goes through runAssignImageDialog() instead, where the modal
 * loop blocks and the steps have to be registered beforehand.
 */
#include "dialogs/reference/assign_image_dialog.h"

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/reference/testing/reference_test_support.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/models/icon_set.h"
#include "ortho/orthomosaic.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// The Assign Images dialog as a person uses it over an orthomosaic's shape: rows clicked and
// ticked, the multiple-selection box toggled, the context menu, Ok and Cancel; the stored patch
// and the sort settings read afterwards.

namespace orb {
namespace assign_image_dialog_test {

using testing::ensureApplication;

// Four cameras "IMG_A" ... "IMG_D" (IMG_C disabled); the candidates are ranked D, B, <a key of no
// camera>, A, C.
struct AssignScene {
    // As the first member it is constructed before the rest of the scene and destroyed after it.
    testing::ScopedReferenceSettings settings;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::shared_ptr<Orthomosaic> mosaic = std::make_shared<Orthomosaic>();
    std::shared_ptr<Shape> shape = std::make_shared<Shape>(7);
    std::vector<unsigned> keys;  // of A, B, C, D
    std::vector<unsigned> ranked;
    // Every key handed to the dialog's highlightCamera callback, in the order of the calls; tests
    // look at the last one, so repeated reports do no harm.
    std::vector<int> highlighted;

    AssignScene() {
        ensureApplication();
        chunk = Chunk::create();
        frame = chunk->addFrame();
        for (const char* label : {"IMG_A", "IMG_B", "IMG_C", "IMG_D"}) {
            auto base = chunk->addCamera();
            base->setLabel(label);
            keys.push_back(static_cast<unsigned>(base->key));
        }
        chunk->cameraByKey(keys[2])->setEnabled(false);
        // 999 stands for the key without a camera and must not equal one the chunk gave out. The
        // places are D 1, B 2, the gap 3, A 4 and C 5.
        ranked = {keys[3], keys[1], 999, keys[0], keys[2]};
        shape->type = Shape::Polygon;
    }
    // Replaces the patch under the shape's id; call it before open(), so that the dialog starts
    // from it.
    void setPatch(std::set<std::uint32_t> cameras, bool excluded) {
        auto patch = std::make_shared<Orthomosaic::Patch>();
        patch->imageKeys = std::move(cameras);
        patch->excluded = excluded;
        mosaic->setPatch(shape->id, patch);
    }
    // The inputs are set before show(), because the dialog reads them when it is shown. It uses
    // show() and not exec(), so control returns to the test at once. The callback captures the
    // scene, which therefore has to outlive the dialog: tests declare the scene first.
    std::unique_ptr<AssignImageDialog> open() {
        auto dialog = std::make_unique<AssignImageDialog>();
        dialog->highlightCamera = [this](int key) { highlighted.push_back(key); };
        dialog->frame = frame;
        dialog->orthomosaic = mosaic;
        dialog->shape = shape;
        dialog->cameras = ranked;
        dialog->show();
        return dialog;
    }
};

// Labels from top to bottom as the tree holds them, so the result also tells the sort order.
std::vector<std::string> rowLabels(const AssignImageDialog& dialog) {
    std::vector<std::string> out;
    for (int i = 0; i < dialog.tree()->topLevelItemCount(); ++i) {
        out.push_back(dialog.tree()->topLevelItem(i)->text(0).toStdString());
    }
    return out;
}

// The row is looked up afresh on each call and is null for an unknown label. Callers use the
// result without a check, so they must name a camera that has a row.
QTreeWidgetItem* row(const AssignImageDialog& dialog, const char* label) {
    for (int i = 0; i < dialog.tree()->topLevelItemCount(); ++i) {
        if (dialog.tree()->topLevelItem(i)->text(0) == label) {
            return dialog.tree()->topLevelItem(i);
        }
    }
    return nullptr;
}

// Sends a real click to the viewport, so selection follows the tree's own selection mode, with
// Ctrl passed in `modifiers` to extend it.
void clickRow(const AssignImageDialog& dialog, const char* label,
              Qt::KeyboardModifiers modifiers = {}) {
    // On the label, right of the box and the icon.
    const QRect rect = dialog.tree()->visualItemRect(row(dialog, label));
    // Ten pixels inside the right edge of the name column: a click on the check box would toggle
    // it instead of only selecting the row.
    const int x = dialog.tree()->columnViewportPosition(0) + dialog.tree()->columnWidth(0) - 10;
    QTest::mouseClick(dialog.tree()->viewport(), Qt::LeftButton, modifiers,
                      QPoint(x, rect.center().y()));
}

// The made-up key 99999 marks "no patch at all", which a comparison could otherwise not tell from
// a stored patch with no cameras.
std::set<std::uint32_t> storedKeys(const AssignScene& scene) {
    const auto patch = scene.mosaic->patch(scene.shape->id);
    return patch ? patch->imageKeys : std::set<std::uint32_t>{99999};
}

TEST(AssignImageDialog, AShapeWithoutPatchListsTheCandidatesByRankWithGaps) {
    AssignScene scene;
    auto dialog = scene.open();
    EXPECT_EQ(dialog->windowTitle(), "Assign Images");
    EXPECT_EQ(dialog->tree()->headerItem()->text(0), "Name");
    EXPECT_EQ(dialog->tree()->headerItem()->text(1), "Rank");
    EXPECT_FALSE(dialog->multipleBox()->isChecked());
    EXPECT_FALSE(dialog->excludedBox()->isChecked());
    EXPECT_TRUE(dialog->tree()->selectedItems().isEmpty());
    EXPECT_EQ(rowLabels(*dialog), (std::vector<std::string>{"IMG_D", "IMG_B", "IMG_A", "IMG_C"}));
    // The key without a camera has no row; the ranks after it keep their places.
    EXPECT_EQ(row(*dialog, "IMG_A")->data(1, Qt::EditRole).toUInt(), 4u);
    EXPECT_EQ(row(*dialog, "IMG_C")->data(1, Qt::EditRole).toUInt(), 5u);
    EXPECT_EQ(row(*dialog, "IMG_B")->data(0, Qt::UserRole).toUInt(), scene.keys[1]);
    // Read through data() and not checkState(), which reports Unchecked for a row that has no
    // check state as well. An invalid value is what keeps the box from being drawn.
    EXPECT_EQ(row(*dialog, "IMG_B")->data(0, Qt::CheckStateRole), QVariant());  // no box

    // One click chooses a camera and highlights it; Ok stores it with the exclusion flag.
    clickRow(*dialog, "IMG_B");
    ASSERT_FALSE(scene.highlighted.empty());
    EXPECT_EQ(scene.highlighted.back(), static_cast<int>(scene.keys[1]));
    testing::click(dialog->excludedBox());
    testing::press(*dialog, QDialogButtonBox::Ok);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(storedKeys(scene), (std::set<std::uint32_t>{scene.keys[1]}));
    EXPECT_TRUE(scene.mosaic->patch(scene.shape->id)->excluded);
}

TEST(AssignImageDialog, OpensFromTheStoredPatch) {
    // One camera opens in single mode, three in multiple mode, and an empty patch in single mode
    // with nothing selected.
    struct Case {
        std::vector<int> cameras;  // indices into keys
        bool excluded;
        bool multiple;
    } const cases[] = {
        {{1}, false, false},
        {{0, 2, 3}, true, true},
        {{}, false, false},
    };
    for (const Case& c : cases) {
        AssignScene scene;
        std::set<std::uint32_t> stored;
        for (int i : c.cameras) {
            stored.insert(scene.keys[static_cast<std::size_t>(i)]);
        }
        scene.setPatch(stored, c.excluded);
        auto dialog = scene.open();
        EXPECT_EQ(dialog->multipleBox()->isChecked(), c.multiple);
        EXPECT_EQ(dialog->excludedBox()->isChecked(), c.excluded);
        std::set<std::uint32_t> shown;
        for (int i = 0; i < dialog->tree()->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = dialog->tree()->topLevelItem(i);
            // The choice lives in the check boxes in multiple mode and in the selection in single
            // mode, so it is read from the place that matches the mode.
            if (c.multiple ? item->checkState(0) == Qt::Checked : item->isSelected()) {
                shown.insert(item->data(0, Qt::UserRole).toUInt());
            }
        }
        EXPECT_EQ(shown, stored) << c.cameras.size();
        // Ok unchanged stores the same patch again.
        testing::press(*dialog, QDialogButtonBox::Ok);
        // For the empty case this also proves that a patch is still stored, since a missing one
        // would come back as 99999.
        EXPECT_EQ(storedKeys(scene), stored);
        EXPECT_EQ(scene.mosaic->patch(scene.shape->id)->excluded, c.excluded);
    }
}

TEST(AssignImageDialog, MultipleModeTicksTheWholeSelectionAndStoresEveryTick) {
    AssignScene scene;
    scene.setPatch({scene.keys[0]}, false);
    auto dialog = scene.open();
    ASSERT_FALSE(dialog->multipleBox()->isChecked());
    clickRow(*dialog, "IMG_D");  // selects D in single mode
    testing::click(dialog->multipleBox());
    // The boxes show the stored patch, not the selection just made.
    EXPECT_EQ(row(*dialog, "IMG_A")->checkState(0), Qt::Checked);
    EXPECT_EQ(row(*dialog, "IMG_D")->checkState(0), Qt::Unchecked);
    EXPECT_EQ(dialog->tree()->selectionMode(), QAbstractItemView::ExtendedSelection);

    clickRow(*dialog, "IMG_B");
    // The Ctrl-click adds IMG_C to the selection and makes it the current row. Space therefore
    // acts on IMG_C itself, and the tick on IMG_B can only come from the spread.
    clickRow(*dialog, "IMG_C", Qt::ControlModifier);
    ASSERT_EQ(dialog->tree()->selectedItems().size(), 2);
    // Space ticks the current row's box, and the tick spreads over the selection.
    QTest::keyClick(dialog->tree(), Qt::Key_Space);
    EXPECT_EQ(row(*dialog, "IMG_B")->checkState(0), Qt::Checked);
    EXPECT_EQ(row(*dialog, "IMG_C")->checkState(0), Qt::Checked);
    EXPECT_EQ(row(*dialog, "IMG_D")->checkState(0), Qt::Unchecked);
    testing::press(*dialog, QDialogButtonBox::Ok);
    // IMG_A was ticked from the stored patch, IMG_B and IMG_C by the Space key. IMG_D, merely
    // clicked before the mode changed, is not stored.
    EXPECT_EQ(storedKeys(scene),
              (std::set<std::uint32_t>{scene.keys[0], scene.keys[1], scene.keys[2]}));

    // The next run opens in multiple mode, three cameras being stored; switching to single mode
    // selects the best ranked of them, and only that one.
    auto next = scene.open();
    EXPECT_TRUE(next->multipleBox()->isChecked());
    testing::click(next->multipleBox());
    EXPECT_EQ(next->tree()->selectionMode(), QAbstractItemView::SingleSelection);
    ASSERT_EQ(next->tree()->selectedItems().size(), 1);
    // Of the stored A (rank 4), B (rank 2) and C (rank 5), B has the best rank. D has rank 1 but
    // was never in the patch.
    EXPECT_EQ(next->tree()->selectedItems().front()->text(0), "IMG_B");
}

// Right-clicks the tree's viewport as a person would and runs `step` on the menu that opens (or
// records that none did).
bool rightClickMenu(AssignImageDialog& dialog, const std::function<void(QMenu*)>& step) {
    // The click is aimed at the first row, which is IMG_D while the list is sorted by rank.
    QTreeWidget& tree = *dialog.tree();
    return testing::withContextMenu(tree, tree.model()->index(0, 0),
                                    [&](QMenu& menu) { step(&menu); });
}

// Matches the whole text exactly; null when the menu has no such entry.
QAction* menuAction(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

TEST(AssignImageDialog, TheContextMenuChecksAndDisablesTheSelectionInMultipleModeOnly) {
    AssignScene scene;
    // Each icon is one flat colour, so a single pixel from the middle of a row's icon tells which
    // of the two it carries.
    QPixmap on(16, 16);
    on.fill(Qt::green);
    QPixmap off(16, 16);
    off.fill(Qt::red);
    setModelIcon("photo_enabled.png", QIcon(on));
    setModelIcon("photo_disabled.png", QIcon(off));
    auto dialog = scene.open();
    // Looks the row up on every call, so it stays valid if the rows are rebuilt in between.
    auto colourOf = [&](const char* label) {
        return row(*dialog, label)->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    EXPECT_EQ(colourOf("IMG_C"), QColor(Qt::red));  // disabled camera
    EXPECT_EQ(colourOf("IMG_A"), QColor(Qt::green));
    EXPECT_FALSE(rightClickMenu(*dialog, [](QMenu*) {}));  // single mode: no menu
    EXPECT_EQ(dialog->buildContextMenu(), nullptr);

    testing::click(dialog->multipleBox());
    clickRow(*dialog, "IMG_A");
    // IMG_D, the row that rightClickMenu() hits, is part of this selection. A right click on a
    // selected row leaves the selection alone, so both rows are still selected when the menu
    // opens.
    clickRow(*dialog, "IMG_D", Qt::ControlModifier);
    EXPECT_TRUE(rightClickMenu(*dialog, [](QMenu* menu) {
        // A failed ASSERT inside the lambda leaves only the lambda, not the test; it is there to
        // keep the next line from using a null action.
        ASSERT_NE(menuAction(menu, "Check"), nullptr);
        menuAction(menu, "Check")->trigger();
    }));
    EXPECT_EQ(row(*dialog, "IMG_A")->checkState(0), Qt::Checked);
    EXPECT_EQ(row(*dialog, "IMG_D")->checkState(0), Qt::Checked);
    EXPECT_EQ(row(*dialog, "IMG_B")->checkState(0), Qt::Unchecked);
    EXPECT_TRUE(rightClickMenu(*dialog, [](QMenu* menu) {
        ASSERT_NE(menuAction(menu, "Disable Cameras"), nullptr);
        menuAction(menu, "Disable Cameras")->trigger();
    }));
    EXPECT_FALSE(scene.chunk->cameraByKey(scene.keys[0])->enabled());
    EXPECT_EQ(colourOf("IMG_A"), QColor(Qt::red));
    EXPECT_TRUE(
        rightClickMenu(*dialog, [](QMenu* menu) { menuAction(menu, "Uncheck")->trigger(); }));
    EXPECT_EQ(row(*dialog, "IMG_D")->checkState(0), Qt::Unchecked);
    // Cancel stores no patch, but the camera stays disabled.
    testing::press(*dialog, QDialogButtonBox::Cancel);
    EXPECT_EQ(scene.mosaic->patch(scene.shape->id), nullptr);
    EXPECT_FALSE(scene.chunk->cameraByKey(scene.keys[0])->enabled());
    // The icons were set through a free function and do not belong to the scene, so they are put
    // back by hand for the tests that follow.
    setModelIcon("photo_enabled.png", QIcon());
    setModelIcon("photo_disabled.png", QIcon());
}

TEST(AssignImageDialog, TheSortIsRememberedOnOkOnly) {
    AssignScene scene;
    {
        // The inner scope destroys this dialog before the next one opens, so what the second shows
        // can only come from the settings.
        auto dialog = scene.open();
        QHeaderView* header = dialog->tree()->header();
        dialog->tree()->sortByColumn(0, Qt::DescendingOrder);  // as two header clicks leave it
        EXPECT_EQ(header->sortIndicatorSection(), 0);
        EXPECT_EQ(rowLabels(*dialog),
                  (std::vector<std::string>{"IMG_D", "IMG_C", "IMG_B", "IMG_A"}));
        testing::press(*dialog, QDialogButtonBox::Ok);
    }
    EXPECT_EQ(QSettings().value("main/assign_image/sort_column").toInt(), 0);
    // 1 is Qt::DescendingOrder.
    EXPECT_EQ(QSettings().value("main/assign_image/sort_order").toInt(), 1);
    {
        auto dialog = scene.open();
        EXPECT_EQ(rowLabels(*dialog),
                  (std::vector<std::string>{"IMG_D", "IMG_C", "IMG_B", "IMG_A"}));
        // Clicks the header five pixels into the rank column, which changes the sort just as a
        // user would, before Cancel throws it away.
        QTest::mouseClick(dialog->tree()->header()->viewport(), Qt::LeftButton, {},
                          QPoint(dialog->tree()->header()->sectionPosition(1) + 5, 5));
        EXPECT_EQ(dialog->tree()->header()->sortIndicatorSection(), 1);
        testing::press(*dialog, QDialogButtonBox::Cancel);
    }
    // Still the name column from the earlier Ok, although the cancelled dialog was sorted by rank.
    EXPECT_EQ(QSettings().value("main/assign_image/sort_column").toInt(), 0);
    auto dialog = scene.open();
    EXPECT_EQ(dialog->tree()->header()->sortIndicatorSection(), 0);
}

TEST(AssignImageDialog, TheViewsRunStoresThePatchOnOkOnly) {
    AssignScene scene;
    // Cancel has to come first: both passes share the scene, and a patch stored by Ok would still
    // be there when the Cancel pass expects none.
    for (const bool ok : {false, true}) {
        bool seen = false;
        // Registered before the run, because runAssignImageDialog() does not return until the
        // dialog closes. The captured locals stay alive, since that happens within the same pass.
        testing::onNextModal(
            [&](QDialog& modal) {
                auto* dialog = qobject_cast<AssignImageDialog*>(&modal);
                ASSERT_NE(dialog, nullptr);
                clickRow(*dialog, "IMG_A");
                testing::press(*dialog, ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
            },
            &seen);
        const bool accepted = runAssignImageDialog(
            nullptr, [&](int key) { scene.highlighted.push_back(key); }, scene.frame, scene.mosaic,
            scene.shape, scene.ranked);
        // Shows that the steps really ran; without it a dialog that never opened could look like a
        // cancelled one.
        EXPECT_TRUE(seen);
        EXPECT_EQ(accepted, ok);
        EXPECT_EQ(scene.mosaic->patch(scene.shape->id) != nullptr, ok);
    }
    EXPECT_EQ(storedKeys(scene), (std::set<std::uint32_t>{scene.keys[0]}));
    EXPECT_EQ(scene.highlighted.back(), static_cast<int>(scene.keys[0]));
}

}  // namespace assign_image_dialog_test
}  // namespace orb
