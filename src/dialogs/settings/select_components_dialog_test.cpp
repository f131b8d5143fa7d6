#include "dialogs/settings/select_components_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "dialogs/settings/testing/gradual_selection_driver.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

// Gradual selection of mesh faces as a person uses it: the dialog opened over the active chunk's
// model, the slider moved, a level typed, the criterion changed, OK and Cancel; the faces'
// selected bits checked against components and areas known by construction.

namespace orb {
namespace select_components_dialog_test {

// Appends a strip of `n` unit right triangles along x at height `y`: consecutive faces share an
// edge, so the strip is one component.
void addStrip(Mesh& mesh, int n, float y) {
    const auto base = std::uint32_t(mesh.vertices.size());
    for (int i = 0; i < n + 2; ++i) {
        Mesh::Vertex v;
        v.position = {float(i / 2), y + float(i % 2), 0};
        mesh.vertices.push_back(v);
    }
    for (int i = 0; i < n; ++i) {
        Mesh::Face f;
        f.v = {base + std::uint32_t(i), base + std::uint32_t(i + 1), base + std::uint32_t(i + 2)};
        mesh.faces.push_back(f);
    }
}

struct ModelScene {
    explicit ModelScene(std::shared_ptr<Mesh> m) : mesh(std::move(m)) {
        scene = std::make_unique<Scene>();
        Scene::setInstance(scene.get());
        workspace = std::make_shared<Workspace>();
        scene->setWorkspace(workspace);
        chunk = workspace->addChunk();
        workspace->setActiveChunk(chunk);
        auto frame = chunk->currentFrame() ? chunk->currentFrame() : chunk->addFrame();
        model = std::make_shared<MeshModel>();
        model->setMesh(mesh);
        frame->setModel(model);
    }
    ~ModelScene() {
        Scene::setInstance(nullptr);
        scene.reset();
    }
    std::vector<bool> selected() const {
        std::vector<bool> out;
        for (const auto& f : mesh->faces) {
            out.push_back((f.flags & Mesh::kSelected) != 0);
        }
        return out;
    }
    std::size_t selectedCount() const {
        std::size_t n = 0;
        for (bool s : selected()) {
            n += s ? 1 : 0;
        }
        return n;
    }
    std::shared_ptr<Mesh> mesh;
    std::unique_ptr<Scene> scene;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<MeshModel> model;
};

using Dialog = testing::GradualSelectionDriver<SelectComponentsDialog>;

std::shared_ptr<Mesh> threeComponents() {
    auto mesh = std::make_shared<Mesh>();
    addStrip(*mesh, 10, 0);
    addStrip(*mesh, 10, 5);
    addStrip(*mesh, 80, 10);
    return mesh;
}

TEST(SelectComponentsDialog, LevelsSelectTheSmallestComponentsUpToTheirShare) {
    testing::ShellScope shell;
    ModelScene s(threeComponents());
    Dialog d(30);
    const FaceAnalysis& a = d.dialog->analysis();
    EXPECT_TRUE(a.complete);
    EXPECT_EQ(a.valueMax, 100);
    EXPECT_EQ(a.faceValues[0], 10);
    EXPECT_EQ(a.faceValues[10], 20);
    EXPECT_EQ(a.faceValues[20], 100);
    EXPECT_EQ(d.child<QLabel>("labelMin")->text(), "0%");
    struct Case {
        int level;
        std::size_t selected;
    };
    // Each threshold just reached and just missed.
    for (const Case& c :
         {Case{9, 0}, Case{10, 10}, Case{19, 10}, Case{20, 20}, Case{99, 20}, Case{100, 100}}) {
        SCOPED_TRACE(c.level);
        d.setLevel(c.level);
        EXPECT_EQ(s.selectedCount(), c.selected);
        EXPECT_EQ(d.child<QLineEdit>("editLevel")->text(), QString::number(c.level));
    }
}

TEST(SelectComponentsDialog, FacesConnectThroughASharedEdgeOnly) {
    testing::ShellScope shell;
    struct Case {
        const char* what;
        std::array<std::uint32_t, 3> second;
        float largest;  // valueMax / the second face's value
    };
    const Case cases[] = {
        {"a shared vertex", {2, 3, 4}, 1},
        {"a shared edge", {2, 1, 3}, 2},
        {"a shared edge reversed", {1, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto mesh = std::make_shared<Mesh>();
        mesh->vertices.resize(5);
        for (int i = 0; i < 5; ++i) {
            mesh->vertices[i].position = {float(i), float(i * i), 0};
        }
        mesh->faces.resize(2);
        mesh->faces[0].v = {0, 1, 2};
        mesh->faces[1].v = c.second;
        ModelScene s(mesh);
        Dialog d(30);
        // One component: both faces carry the total; two: the first carries 1.
        EXPECT_EQ(d.dialog->analysis().faceValues[0], c.largest);
    }
}

TEST(SelectComponentsDialog, PolygonSizeTakesTheLongestEdgesAndTheFacesTheyEnclose) {
    testing::ShellScope shell;
    // A small inner triangle ABC whose corners are all corners of three long outer faces, and
    // a tiny separate face with corners of its own.
    auto mesh = std::make_shared<Mesh>();
    const float p[][2] = {{1, 1},     {2, 1},   {1.5f, 2},   {1.5f, -5}, {8, 1.5f},
                          {-5, 1.5f}, {10, 10}, {10.2f, 10}, {10, 10.2f}};
    for (const auto& q : p) {
        Mesh::Vertex v;
        v.position = {q[0], q[1], 0};
        mesh->vertices.push_back(v);
    }
    for (const std::array<std::uint32_t, 3>& f : std::vector<std::array<std::uint32_t, 3>>{
             {0, 1, 3}, {1, 2, 4}, {2, 0, 5}, {0, 1, 2}, {6, 7, 8}}) {
        Mesh::Face face;
        face.v = f;
        mesh->faces.push_back(face);
    }
    ModelScene s(mesh);
    Dialog d(0);
    d.child<QComboBox>("comboCriterion")->setCurrentIndex(1);
    const FaceAnalysis& a = d.dialog->analysis();
    // The outer faces come first, then the inner one, then the tiny one: its value is the total.
    EXPECT_FLOAT_EQ(a.faceValues[4], a.valueMax);
    const float outer = std::max({a.faceValues[0], a.faceValues[1], a.faceValues[2]});
    EXPECT_LT(outer, a.faceValues[3]);
    EXPECT_EQ(s.selectedCount(), 0u);  // level 0
    const int level = int(std::ceil(100 * outer / a.valueMax + 1e-4));
    ASSERT_LT(level * a.valueMax / 100, a.faceValues[3]);
    d.typeLevel(QString::number(level));  // the three outer faces, and the inner one they enclose
    EXPECT_EQ(s.selected(), (std::vector<bool>{true, true, true, true, false}));
    d.typeLevel("150");
    EXPECT_EQ(d.child<QSlider>("sliderLevel")->value(), 100);
    EXPECT_EQ(s.selectedCount(), 5u);
    d.typeLevel("-5");
    EXPECT_EQ(d.child<QSlider>("sliderLevel")->value(), 0);
    EXPECT_EQ(s.selectedCount(), 0u);
}

TEST(SelectComponentsDialog, ACancelledAnalysisSelectsNoFace) {
    testing::ShellScope shell;
    shell.shell->abortAtPercent = 99;  // cancelled at the component count
    ModelScene s(threeComponents());
    Dialog d(50);
    EXPECT_EQ(shell.shell->errors, std::vector<std::string>{"Aborted by user"});
    EXPECT_FALSE(d.dialog->analysis().complete);
    for (int level : {0, 50, 100}) {
        d.setLevel(level);
        EXPECT_EQ(s.selectedCount(), 0u) << level;
    }
}

TEST(SelectComponentsDialog, CancelClearsTheModelsSelectionOkStoresTheLevel) {
    testing::ShellScope shell;
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        auto mesh = threeComponents();
        mesh->faces[50].flags = Mesh::kSelected | 4;  // selected before, with a bit of its own
        ModelScene s(mesh);
        Dialog d(20);
        EXPECT_EQ(s.selectedCount(), 20u);
        d.press(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel);
        EXPECT_EQ(s.selectedCount(), ok ? 20u : 0u);
        EXPECT_EQ(mesh->faces[50].flags & 4u, 4u);
        EXPECT_EQ(SelectComponentsDialog::kLevel.value(), 20);
    }
}

}  // namespace select_components_dialog_test
}  // namespace orb
