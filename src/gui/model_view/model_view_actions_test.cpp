// The model view's shared actions as the main window hands them over: triggering an action runs
// its slot, and the enabled and checked states follow the document (no chunk, a georeferenced
// chunk, a model without texture), the tool falling back where the chunk cannot serve it, tool
// changes completing the drawing, and a released view leaving the actions alone.

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include <map>
#include <memory>
#include <string>

#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "gui/model_view/model_view.h"
#include "gui/model_view/testing/view_test_support.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace model_view_actions_test {

// Width and height of the view in pixels. The click helper also uses it to turn heights measured
// from the bottom into widget coordinates.
constexpr int kActionViewSize = 200;

// A white square [-1, 1] x [-1, 1] at z = 0 without texture or vertex colours.
std::shared_ptr<MeshModel> plainSquare() {
    auto mesh = std::make_shared<Mesh>();
    mesh->vertices.resize(4);
    mesh->vertices[0].position = {-1, -1, 0};
    mesh->vertices[1].position = {1, -1, 0};
    mesh->vertices[2].position = {1, 1, 0};
    mesh->vertices[3].position = {-1, 1, 0};
    mesh->faces.resize(2);
    // Both triangles run counter-clockwise seen from +z and share the diagonal from vertex 0 to
    // vertex 2, so the square has one consistent front side.
    mesh->faces[0].v = {0, 1, 2};
    mesh->faces[1].v = {0, 2, 3};
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

// Owns the scene, the actions and the view, standing in for the main window. A test adds a chunk
// if it needs one, then calls show(), then connect(); without connect() the view has no actions
// and updates no states.
class ActionsViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here still leads to TearDown(), which therefore has to work with scene and view
        // both null.
        if (!testing::ensureViewApplication()) {
            GTEST_SKIP() << testing::displayReason();
        }
        testing::useScratchSettings();
        scene = std::make_unique<Scene>();
        // The view finds the workspace through this global instance, for example when
        // updateActionStates() counts the chunks, so it is set before any view exists.
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        // Made from the view's own list, so a newly added rule gets its action here without a
        // change. The keys are strings and not pointers, so the lookup compares the text itself.
        for (const char* text : ModelView::actionTexts()) {
            actions[text] = std::make_unique<QAction>(QString::fromUtf8(text));
        }
    }
    void TearDown() override {
        // The view goes first, while the scene and the actions it is connected to still exist.
        // Pending events are then handled with the scene in place, and the global pointer is
        // cleared before the scene it points to is destroyed.
        view.reset();
        testing::drainEvents();
        Scene::setInstance(nullptr);
        scene.reset();
    }
    void addChunkWithModel() {
        chunk = workspace->addChunk();
        // Uses the frame a new chunk may already have and adds one only if there is none, so the
        // model ends up in the current frame the view looks at.
        auto frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        frame->setModel(plainSquare());
        testing::drainEvents();
    }
    ModelView& show() {
        view = std::make_unique<ModelView>(nullptr, 0);
        // The unique_ptr owns the view; if closing the window deleted it as well, it would be
        // destroyed twice.
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kActionViewSize, kActionViewSize);
        view->show();
        // Waits until the window is really on screen, since the clicks that follow are sent to a
        // shown widget. A timeout is recorded as a failure but does not stop the test.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        // A fixed viewpoint, so that click positions and the field of view do not depend on what
        // the view chooses at the start.
        Viewpoint v;
        v.width = v.height = kActionViewSize;
        v.mag = 0.01;
        v.fov = 30;
        view->setViewpoint(v);
        return *view;
    }
    void connect(ModelView& v) {
        v.connectActions([this](const char* text) {
            const auto it = actions.find(text);
            // An unknown text gives null, which connectActions() accepts. The lookup is used only
            // during that call, so capturing the fixture is enough.
            return it == actions.end() ? nullptr : it->second.get();
        });
    }
    // at() throws for a misspelt text, which fails the test, where operator[] would quietly add a
    // null action and then dereference it.
    QAction& action(const std::string& text) { return *actions.at(text); }

    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::map<std::string, std::unique_ptr<QAction>> actions;
    std::unique_ptr<ModelView> view;
};

TEST_F(ActionsViewTest, WithoutAChunkOnlyTheChunkFreeActionsAreEnabled) {
    ModelView& v = show();
    // Chosen before connecting, while the view has no actions and does not correct the tool. The
    // state update inside connect() is what resets it.
    v.setToolMode(ModelView::ToolSelectRect);
    connect(v);
    EXPECT_EQ(v.toolMode(), ModelView::ToolMove) << "a selection tool needs a chunk";
    // The full list of disabled actions. The loop below checks both directions, so an action
    // missing here must be enabled. The ruler is listed although its tool is not reset: the action
    // and the tool follow different rules.
    const std::set<std::string> disabled = {"Undo",
                                            "Redo",
                                            "Crop Selection",
                                            "Delete Selection",
                                            "Rectangle Selection",
                                            "Circle Selection",
                                            "Free-Form Selection",
                                            "Resize Region",
                                            "Rotate Region",
                                            "Rotate Object",
                                            "Draw Point",
                                            "Draw Polyline",
                                            "Draw Polygon",
                                            "Ruler",
                                            "Grow Selection",
                                            "Shrink Selection",
                                            "Invert Selection",
                                            "Gradual Selection...",
                                            "Dense Cloud",
                                            "Dense Cloud Classes",
                                            "Textured",
                                            "Shaded",
                                            "Solid",
                                            "Wireframe",
                                            "Tiled Model",
                                            "Show Shapes",
                                            "Show Aligned Chunks"};
    for (const auto& [text, a] : actions) {
        EXPECT_EQ(a->isEnabled(), disabled.count(text) == 0) << text;
    }
    // Without a frame there is nothing else to show, so the points mode applies.
    EXPECT_TRUE(action("Point Cloud").isChecked());
    EXPECT_TRUE(action("Navigation").isChecked());
    // The ruler is never reset.
    v.setToolMode(ModelView::ToolRuler);
    EXPECT_EQ(v.toolMode(), ModelView::ToolRuler);
}

TEST_F(ActionsViewTest, TriggeredActionsRunTheirSlotsAndStatesFollow) {
    addChunkWithModel();
    ModelView& v = show();
    connect(v);
    // A model without texture and colours: shown solid.
    EXPECT_TRUE(action("Solid").isChecked());
    // The square has no texture and no vertex colours, so texturedOk and coloursOk are both false,
    // while hasModel alone enables Solid and Wireframe.
    EXPECT_FALSE(action("Textured").isEnabled());
    EXPECT_FALSE(action("Shaded").isEnabled());
    action("Wireframe").trigger();
    EXPECT_EQ(v.modelShading(), ModelView::ShadingWireframe);
    // The test never updates the states itself here: the check marks have to follow from running
    // the slot.
    EXPECT_TRUE(action("Wireframe").isChecked());
    EXPECT_FALSE(action("Solid").isChecked());
    action("Point Cloud").trigger();
    EXPECT_EQ(v.displayMode(), ModelView::DisplayPoints);
    EXPECT_TRUE(action("Point Cloud").isChecked());
    // Overlay toggles flip and show their state.
    const bool grid = v.showGrid;
    action("Show Grid").trigger();
    EXPECT_EQ(v.showGrid, !grid);
    // The action and the flag are compared separately, since a click alone would flip the check
    // mark even if the slot never ran.
    EXPECT_EQ(action("Show Grid").isChecked(), !grid);
    // Remembered before Hide All and compared after Show All, so a change made by either one and
    // not undone by the other shows up.
    const bool chunks = v.showChunks;
    action("Hide All").trigger();
    EXPECT_FALSE(v.showCameras || v.showMarkers || v.showRegion || v.showInfo || v.showTrackball ||
                 v.showGrid || v.showShapes);
    action("Show All").trigger();
    EXPECT_TRUE(v.showCameras && v.showMarkers && v.showRegion && v.showInfo && v.showTrackball &&
                v.showGrid && v.showShapes);
    EXPECT_EQ(v.showChunks, chunks) << "aligned chunks are neither shown nor hidden by both";
    // Perspective at 45 degrees goes orthographic, then back at 30.
    Viewpoint vp = v.viewpoint();
    // An angle other than 30 is needed: starting from 30, the way back could not show that the old
    // angle is not restored. The values run 45, 0, 30.
    vp.fov = 45;
    v.setViewpoint(vp);
    action("Perspective/Orthographic").trigger();
    EXPECT_EQ(v.viewpoint().fov, 0);
    action("Perspective/Orthographic").trigger();
    EXPECT_EQ(v.viewpoint().fov, 30);
    // Tools.
    action("Ruler").trigger();
    EXPECT_EQ(v.toolMode(), ModelView::ToolRuler);
    EXPECT_TRUE(action("Ruler").isChecked());
    // The actions belong to no action group, so nothing in Qt unchecks Navigation; the view's
    // rules have to do it.
    EXPECT_FALSE(action("Navigation").isChecked());
}

TEST_F(ActionsViewTest, ACompleteChunkTransformEndsObjectRotation) {
    addChunkWithModel();
    ModelView& v = show();
    connect(v);
    action("Rotate Object").trigger();
    // Stops the test if the tool was never active, since the final check for navigation would
    // otherwise pass without proving anything.
    ASSERT_EQ(v.toolMode(), ModelView::ToolObjectRotate);
    ChunkTransform t;
    // The test sets all three parts, because a transform counts here only when it is complete.
    t.hasTranslation = t.hasRotation = t.hasScale = true;
    chunk->setTransform(t);
    testing::drainEvents();
    // Called directly, so the result does not depend on whether the chunk's change has already
    // reached the view.
    v.updateActionStates();
    EXPECT_FALSE(action("Rotate Object").isEnabled());
    EXPECT_EQ(v.toolMode(), ModelView::ToolMove);
}

TEST_F(ActionsViewTest, ToolChangesCompleteTheDrawingAndReleasedActionsStayAlone) {
    addChunkWithModel();
    ModelView& v = show();
    connect(v);
    // Takes y from the bottom edge while Qt counts from the top: 150 becomes 200 - 150 = 50. Each
    // click is sent after a delay of 300 ms.
    auto clickAt = [&](int x, int yFromBottom) {
        QTest::mouseClick(&v, Qt::LeftButton, Qt::NoModifier,
                          QPoint(x, kActionViewSize - yFromBottom), 300);
    };
    const auto frame = chunk->currentFrame();
    // A two-point polyline: choosing the same tool again keeps drawing; another tool commits.
    action("Draw Polyline").trigger();
    clickAt(50, 100);
    clickAt(150, 100);
    action("Draw Polyline").trigger();
    // Both clicks are still held as points of the open drawing, so the repeated choice of the tool
    // neither committed nor cleared them.
    EXPECT_EQ(v.drawPoints().size(), 2u);
    action("Navigation").trigger();
    // The two assertions guard the element access below: no container or no shape ends the test
    // here and not in a crash.
    ASSERT_TRUE(frame->shapes());
    ASSERT_EQ(frame->shapes()->shapes().size(), 1u);
    EXPECT_TRUE(frame->shapes()->shapes()[0]->selected) << "navigation keeps the new shape";
    // The first shape makes hasShapeItems true, and the tool change has brought the action up to
    // date.
    EXPECT_TRUE(action("Show Shapes").isEnabled());
    // A two-point polygon is discarded; any other tool deselects the shapes.
    action("Draw Polygon").trigger();
    EXPECT_FALSE(frame->shapes()->shapes()[0]->selected);
    clickAt(50, 100);
    clickAt(150, 150);
    action("Ruler").trigger();
    // Still only the polyline: the two points clicked for the polygon left no shape behind.
    EXPECT_EQ(frame->shapes()->shapes().size(), 1u);
    EXPECT_TRUE(v.drawPoints().empty());
    // Hiding shapes while drawing a polygon ends it and returns to navigation.
    action("Draw Polygon").trigger();
    clickAt(50, 100);
    // Works as hiding because the shapes are visible at this point; the slot flips the flag and
    // then leaves the drawing tool.
    action("Show Shapes").trigger();
    EXPECT_EQ(v.toolMode(), ModelView::ToolMove);
    EXPECT_TRUE(v.drawPoints().empty());
    // Released: the states are no longer the view's to set.
    v.releaseActions();
    // The frame has a model, so a view still in charge would enable Wireframe again in the next
    // line. That it stays disabled proves the release.
    action("Wireframe").setEnabled(false);
    v.updateActionStates();
    EXPECT_FALSE(action("Wireframe").isEnabled());
    action("Show Grid").trigger();
    // Read between two triggers: a connection still in place would flip the flag once more and
    // break the comparison.
    const bool grid = v.showGrid;
    action("Show Grid").trigger();
    EXPECT_EQ(v.showGrid, grid) << "a released action no longer reaches the view";
}

TEST_F(ActionsViewTest, ANewDefaultViewReplacesOnlyAModeWithoutData) {
    addChunkWithModel();
    ModelView& v = show();
    // The starting point: with a model in the frame the new view shows it. No actions are
    // connected in this test, so the mode changes come from the view alone.
    ASSERT_EQ(v.displayMode(), ModelView::DisplayModel);
    v.setDefaultView(ModelView::DisplayPoints);
    EXPECT_EQ(v.displayMode(), ModelView::DisplayModel) << "the model is there to show";
    v.setDisplayMode(ModelView::DisplayDenseCloud);  // no dense cloud: points shown instead
    // The chosen dense cloud has no data, so the new default takes its place, unlike above, where
    // the chosen model could be shown and was kept.
    v.setDefaultView(ModelView::DisplayModel);
    EXPECT_EQ(v.displayMode(), ModelView::DisplayModel);
}

}  // namespace model_view_actions_test
}  // namespace orb
