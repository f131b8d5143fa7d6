// What a person finds in the interface, written down as they meet it through the real main window
// on Qt's offscreen platform: every menu of the menu bar with its entries in order (text,
// shortcuts, status tip, checkable and checked state), enabled on four documents; the toolbar
// with each kind of view in front; the context menu of each kind of tree item and view tab; and the
// job types the batch editor offers. The listing is held against testdata/interface_layout.txt line
// by line, so that a change of the code behind these places shows as the entry it moved, renamed or
// greyed out. On a difference the whole listing is written to the test temporary folder (named in
// the failure), to compare with and, for an intended change, to take as the recorded one.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_actions.h"
#include "app/main_window.h"
#include "app/testing/window_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/depth_maps.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "gui/model_view/scan_view.h"
#include "gui/models/scene.h"
#include "gui/models/workspace_model.h"
#include "gui/panes/workspace_hooks.h"
#include "gui/panes/workspace_pane.h"
#include "gui/panes/workspace_tree.h"
#include "project/loading/workspace.h"

namespace orb {
namespace interface_layout_test {

using testing::drainEvents;
using testing::fillAlignedChunk;
using W = ItemModelWorkspace;

// One entry: "+" enabled or "-" disabled, the text, then what else a person can see of it.
std::string entryLine(const QAction& a, int depth) {
    std::string line(static_cast<std::size_t>(depth) * 2, ' ');
    if (a.isSeparator()) {
        return line + "---";
    }
    line += a.isEnabled() ? "+ " : "- ";
    line += a.text().toStdString();
    QStringList keys;
    for (const QKeySequence& k : a.shortcuts()) {
        keys << k.toString(QKeySequence::PortableText);
    }
    if (!keys.isEmpty()) {
        line += "  [" + keys.join(", ").toStdString() + "]";
    }
    if (a.isCheckable()) {
        line += a.isChecked() ? "  (checked)" : "  (unchecked)";
    }
    if (!a.statusTip().isEmpty()) {
        line += "  \"" + a.statusTip().toStdString() + "\"";
    }
    return line;
}

// The visible entries of the menu, its submenus opened below their entries.
void listMenu(const QMenu& menu, int depth, std::vector<std::string>& out) {
    for (const QAction* a : menu.actions()) {
        if (!a->isVisible()) {
            continue;
        }
        out.push_back(entryLine(*a, depth) + (a->menu() != nullptr ? "  >" : ""));
        if (a->menu() != nullptr) {
            listMenu(*a->menu(), depth + 1, out);
        }
    }
}

void listMenuBar(QMenuBar& bar, std::vector<std::string>& out) {
    for (const QAction* a : bar.actions()) {
        out.push_back(entryLine(*a, 0));
        if (a->menu() != nullptr) {
            listMenu(*a->menu(), 1, out);
        }
    }
}

// Runs `act` on the modal dialog of that object name once `open` has brought it up, then
// rejects it; false when it did not come.
bool withModal(const char* name, const std::function<void()>& open,
               const std::function<void(QDialog&)>& act) {
    testing::WhenShown<> shown(name, [&act](QDialog& d) {
        act(d);
        d.reject();
    });
    open();
    drainEvents();
    return shown.seen > 0;
}

// The item kinds of the workspace tree, by the names the listing gives them.
struct Kind {
    int type;
    const char* name;
};
const Kind kKinds[] = {
    {W::TypeWorkspace, "workspace"},
    {W::TypeChunk, "chunk"},
    {W::TypeCameras, "cameras folder"},
    {W::TypeCameraGroup, "camera group"},
    {W::TypeCamera, "camera"},
    {W::TypeMarkers, "markers folder"},
    {W::TypeMarker, "marker"},
    {W::TypeScalebars, "scale bars folder"},
    {W::TypeScalebar, "scale bar"},
    {W::TypePointCloud, "tie points"},
    {W::TypeDepthMaps, "depth maps"},
    {W::TypeDenseCloud, "dense cloud"},
    {W::TypeModel, "model"},
    {W::TypeTiledModel, "tiled model"},
    {W::TypeElevation, "elevation"},
    {W::TypeOrthomosaic, "orthomosaic"},
    {W::TypeContours, "contours"},
    {W::TypeShapes, "shapes"},
    {W::TypeShapeGroup, "shape layer"},
};

// A chunk with an item of every kind: aligned and georeferenced cameras (one in a station
// group), two markers with a scale bar between them, and every component of its frame, the
// shapes with a layer of their own beside the default one.
std::shared_ptr<Chunk> fillEveryItemKind(const std::shared_ptr<Workspace>& document) {
    const std::shared_ptr<Chunk> chunk = document->addChunk();
    testing::fillEveryProduct(chunk);
    const std::shared_ptr<MarkerBase> a = chunk->addMarker();
    const std::shared_ptr<MarkerBase> b = chunk->addMarker();
    (void)chunk->addMarkerScalebar(a, b);
    chunk->currentFrame()->setDepthMaps(std::make_shared<DepthMaps>());
    document->setActiveChunk(chunk);
    return chunk;
}

std::string recordedPath() {
    const char* source = std::getenv("ORB_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/src/app/testdata/interface_layout.txt";
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class InterfaceLayout : public testing::WindowFixture {
  protected:
    // Right-clicks the row (empty space below the rows for an invalid index) and lists the menu.
    void listContextMenu(const QModelIndex& index, std::vector<std::string>& out) {
        QTreeView& tree = *window->workspacePane()->tree();
        if (!testing::withContextMenu(tree, index, [&](QMenu& menu) { listMenu(menu, 1, out); })) {
            out.push_back("  (no menu)");
        }
    }

    // The main toolbar, which shows the actions of the view in front; a drop-down button as its
    // action with its menu below.
    void listToolbar(const char* front, std::vector<std::string>& out) {
        out.push_back(std::string("== Toolbar with ") + front + " in front");
        for (QAction* a : window->toolbar()->actions()) {
            const auto* button = qobject_cast<QToolButton*>(window->toolbar()->widgetForAction(a));
            if (qobject_cast<QWidgetAction*>(a) != nullptr && button != nullptr &&
                button->defaultAction() != nullptr) {
                out.push_back(entryLine(*button->defaultAction(), 1) +
                              (button->menu() != nullptr ? "  >" : ""));
                if (button->menu() != nullptr) {
                    listMenu(*button->menu(), 2, out);
                }
                continue;
            }
            out.push_back(entryLine(*a, 1));
        }
    }

    std::vector<std::string> listing() {
        std::vector<std::string> out;
        struct State {
            const char* named;
            std::function<void(const std::shared_ptr<Workspace>&)> fill;
        };
        const State states[] = {
            {"a document without chunks", [](const std::shared_ptr<Workspace>&) {}},
            {"a chunk of two photos not aligned",
             [](const std::shared_ptr<Workspace>& w) {
                 const std::shared_ptr<Chunk> chunk = w->addChunk();
                 (void)chunk->addCamera();
                 (void)chunk->addCamera();
                 w->setActiveChunk(chunk);
             }},
            {"an aligned, georeferenced chunk with a model",
             [](const std::shared_ptr<Workspace>& w) {
                 const std::shared_ptr<Chunk> chunk = w->addChunk();
                 fillAlignedChunk(chunk, true, true);
                 w->setActiveChunk(chunk);
             }},
            {"two aligned chunks, the first active and selected",
             [](const std::shared_ptr<Workspace>& w) {
                 fillAlignedChunk(w->addChunk(), false, false);
                 fillAlignedChunk(w->addChunk(), false, false);
                 w->chunkAt(0)->setSelected(true);
                 w->setActiveChunk(w->chunkAt(0));
             }},
        };
        for (const State& s : states) {
            scene->setWorkspace(std::make_shared<Workspace>());
            s.fill(document());
            drainEvents();
            out.push_back(std::string("== Menu bar, ") + s.named);
            listMenuBar(*window->menuBar(), out);
        }
        listToolbar("the first tab", out);

        scene->setWorkspace(std::make_shared<Workspace>());
        drainEvents();
        out.push_back("== Context menu of the empty space below the tree");
        listContextMenu(QModelIndex(), out);
        fillEveryItemKind(document());
        drainEvents();
        QTreeView& tree = *window->workspacePane()->tree();
        for (const Kind& k : kKinds) {
            out.push_back(std::string("== Context menu of the ") + k.name + " row");
            const QModelIndex index = testing::firstRowOfKind(tree, k.type);
            if (!index.isValid()) {
                out.push_back("  (no such row)");
                continue;
            }
            listContextMenu(index, out);
        }

        const std::shared_ptr<Chunk> chunk = document()->chunkAt(0);
        workspaceHooks().openCameraView(chunk->cameraAt(0));
        drainEvents();
        listToolbar("a photo tab", out);
        workspaceHooks().openComponentView(W::TypeOrthomosaic, chunk);
        drainEvents();
        listToolbar("the ortho tab", out);
        // The context menus of the view area's tabs: Model, the photo, Ortho.
        TabGroup& tabs = *window->viewArea()->group(0);
        const char* const tabNames[] = {"the model tab", "a photo tab", "the ortho tab"};
        for (int i = 0; i < tabs.count() && i < 3; ++i) {
            out.push_back(std::string("== Context menu of ") + tabNames[i]);
            const bool shown =
                testing::withContextMenu(*tabs.tabBar(), tabs.tabBar()->tabRect(i).center(),
                                         [&](QMenu& menu) { listMenu(menu, 1, out); });
            if (!shown) {
                out.push_back("  (no menu)");
            }
        }

        out.push_back("== Job types of the batch editor");
        const bool shown = withModal(
            "BatchProcessDialog", [&] { mainActions().action("actionBatchProcess")->trigger(); },
            [&](QDialog& batch) {
                auto* add = batch.findChild<QPushButton*>("buttonAdd");
                ASSERT_NE(add, nullptr);
                const bool jobShown = withModal(
                    "BatchJobDialog", [&] { QTest::mouseClick(add, Qt::LeftButton); },
                    [&](QDialog& job) {
                        auto* types = job.findChild<QComboBox*>("comboType");
                        ASSERT_NE(types, nullptr);
                        for (int i = 0; i < types->count(); ++i) {
                            out.push_back("  " + types->itemText(i).toStdString());
                        }
                    });
                EXPECT_TRUE(jobShown);
            });
        EXPECT_TRUE(shown);
        return out;
    }
};

TEST_F(InterfaceLayout, MenusContextMenusAndBatchJobsAreAsRecorded) {
    const std::vector<std::string> seen = listing();
    const std::vector<std::string> recorded = readLines(recordedPath());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < std::max(seen.size(), recorded.size()); ++i) {
        const std::string a = i < seen.size() ? seen[i] : "(nothing)";
        const std::string b = i < recorded.size() ? recorded[i] : "(nothing)";
        if (a != b && ++differing <= 20) {
            ADD_FAILURE() << "line " << i + 1 << "\n  seen:     " << a << "\n  recorded: " << b;
        }
    }
    if (differing > 0) {
        // Kept beyond the test's own folder, so that it can be read after the run.
        const std::string kept = ::testing::TempDir() + "interface_layout." +
                                 std::to_string(QCoreApplication::applicationPid()) + ".txt";
        std::ofstream copy(kept);
        for (const std::string& line : seen) {
            copy << line << "\n";
        }
        ADD_FAILURE() << differing << " lines differ from " << recordedPath()
                      << "; the whole listing seen is in " << kept;
    }
    EXPECT_GT(seen.size(), 300u);
}

}  // namespace interface_layout_test
}  // namespace orb
