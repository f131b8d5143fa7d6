#include "dialogs/processing/close_holes_dialog.h"

#include <QSettings>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/model_edit_commands.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "mesh/generation/mesh_hole_closing.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace close_holes_dialog_test {

using testing::press;

TEST(CloseHolesDialog, TheSliderShowsAndWritesTheLevel) {
    testing::DialogSettings settings;
    struct Case {
        int stored;
        int shown;
    };
    const Case cases[] = {{30, 30}, {-40, 40}, {250, 100}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TaskCloseHoles task;
        task.level = c.stored;
        CloseHolesDialog dialog(nullptr);
        dialog.task = &task;
        dialog.show();
        auto* slider = dialog.findChild<QSlider*>("sliderLevel");
        EXPECT_EQ(slider->value(), c.shown);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Left);
        const int chosen = slider->value();
        press(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(task.level, c.stored);
        CloseHolesDialog again(nullptr);
        again.task = &task;
        again.show();
        again.findChild<QSlider*>("sliderLevel")->setValue(chosen);
        press(again, QDialogButtonBox::Ok);
        EXPECT_EQ(task.level, chosen);
    }
}

TEST(CloseHolesDialog, TheCommandStoresTheLevelOnlyOnOk) {
    testing::DialogSettings settings;
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    chunk->currentFrame()->setModel(std::make_shared<MeshModel>());
    CommandCloseHoles command;
    testing::onNextModal("CloseHolesDialog", [](QDialog& d) {
        // Nothing stored: the setting's default, not the task's 100 (every hole, the border too).
        EXPECT_EQ(d.findChild<QSlider*>("sliderLevel")->value(), 30);
        d.findChild<QSlider*>("sliderLevel")->setValue(80);
        press(d, QDialogButtonBox::Cancel);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_FALSE(QSettings().contains("main/close_holes_level"));
    testing::onNextModal("CloseHolesDialog", [](QDialog& d) {
        d.findChild<QSlider*>("sliderLevel")->setValue(80);
        press(d, QDialogButtonBox::Ok);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(command.closeHoles().level, 80);
    EXPECT_EQ(QSettings().value("main/close_holes_level").toInt(), 80);
    installCommandDialogs(previous);
}

// A flat grid of side x side unit squares, two triangles each, without the squares listed (x, y
// of their lower left corner): every missing block is a hole, and so is the outer boundary.
std::shared_ptr<MeshModel> gridModel(int side, const std::vector<std::pair<int, int>>& missing,
                                     bool textured = false) {
    auto mesh = std::make_shared<Mesh>();
    for (int y = 0; y <= side; ++y) {
        for (int x = 0; x <= side; ++x) {
            Mesh::Vertex v;
            v.position = {float(x), float(y), 0};
            mesh->vertices.push_back(v);
        }
    }
    const auto at = [&](int x, int y) { return static_cast<std::uint32_t>(y * (side + 1) + x); };
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (std::find(missing.begin(), missing.end(), std::make_pair(x, y)) != missing.end()) {
                continue;
            }
            Mesh::Face a, b;
            a.v = {at(x, y), at(x + 1, y), at(x + 1, y + 1)};
            b.v = {at(x, y), at(x + 1, y + 1), at(x, y + 1)};
            mesh->faces.push_back(a);
            mesh->faces.push_back(b);
        }
    }
    if (textured) {
        mesh->texVertices = {{0.5f, 0.5f}};
        mesh->texFaces.assign(mesh->faces.size(), Mesh::TexFace{{0, 0, 0}, 0});
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    model->setModified(false, 0);
    return model;
}

// The faces, texture faces and texture vertices of the model's mesh, to compare whole.
struct MeshState {
    explicit MeshState(const MeshModel& m)
        : faces(m.mesh()->faces),
          texFaces(m.mesh()->texFaces),
          texVertices(m.mesh()->texVertices) {}
    bool operator==(const MeshState&) const = default;
    std::vector<Mesh::Face> faces;
    std::vector<Mesh::TexFace> texFaces;
    std::vector<Mesh::TexVertex> texVertices;
};

// The vertex triples the task adds at `level` to a fresh copy of the grid.
std::vector<std::array<std::uint32_t, 3>> taskFill(int side,
                                                   const std::vector<std::pair<int, int>>& missing,
                                                   int level) {
    const auto model = gridModel(side, missing);
    const std::size_t before = model->mesh()->faces.size();
    (void)closeHoles(model.get(), level);
    std::vector<std::array<std::uint32_t, 3>> out;
    for (std::size_t f = before; f < model->mesh()->faces.size(); ++f) {
        out.push_back(model->mesh()->faces[f].v);
    }
    return out;
}

// The preview faces the model view shows (not hidden).
std::vector<std::array<std::uint32_t, 3>> shownFill(const MeshModel& model, std::size_t before) {
    std::vector<std::array<std::uint32_t, 3>> out;
    const auto& faces = model.mesh()->faces;
    for (std::size_t f = before; f < faces.size(); ++f) {
        if ((faces[f].flags & 2u) == 0) {
            out.push_back(faces[f].v);
        }
    }
    return out;
}

// While the slider moves, the shown hole faces are those the task fills at that level (the
// task as oracle, run on a copy): the one-square hole first, then the four-square one, the
// outer boundary last. The preview faces are selected; none is added or removed by moving.
TEST(CloseHolesDialog, ThePreviewShowsWhatTheTaskWillFill) {
    testing::DialogSettings settings;
    const std::vector<std::pair<int, int>> missing = {{1, 1}, {3, 3}, {4, 3}, {3, 4}, {4, 4}};
    TaskCloseHoles task;
    task.level = 0;
    const auto model = gridModel(6, missing);
    const std::size_t before = model->mesh()->faces.size();
    CloseHolesDialog dialog(nullptr);
    dialog.task = &task;
    dialog.model = model;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_GT(dialog.previewFaceCount(), 0u);
    const std::size_t withPreview = model->mesh()->faces.size();
    EXPECT_EQ(withPreview, before + dialog.previewFaceCount());
    auto* slider = dialog.findChild<QSlider*>("sliderLevel");
    slider->setFocus();
    std::vector<std::size_t> shownCounts;
    for (int level : {0, 20, 40, 100, 20}) {
        SCOPED_TRACE(level);
        // As a person moves it: Home, then steps to the level.
        QTest::keyClick(slider, Qt::Key_Home);
        for (int i = 0; i < level; ++i) {
            QTest::keyClick(slider, Qt::Key_Right);
        }
        ASSERT_EQ(slider->value(), level);
        EXPECT_EQ(shownFill(*model, before), taskFill(6, missing, level));
        EXPECT_EQ(model->mesh()->faces.size(), withPreview);
        shownCounts.push_back(dialog.shownPreviewFaceCount());
    }
    EXPECT_EQ(shownCounts[0], 0u);
    EXPECT_LT(shownCounts[1], shownCounts[2]);
    EXPECT_LT(shownCounts[2], shownCounts[3]);
    EXPECT_EQ(shownCounts[3], dialog.previewFaceCount());
    EXPECT_EQ(shownCounts[4], shownCounts[1]);
    EXPECT_EQ(model->selectedCount(), dialog.previewFaceCount());
    press(dialog, QDialogButtonBox::Cancel);
}

// Cancel, Ok and a dialog destroyed while shown all leave the mesh exactly as it was (faces,
// flags, texture faces and vertices), the model unmodified and without an undo step; a textured
// mesh has a texture face per face during the preview.
TEST(CloseHolesDialog, EveryEndLeavesTheMeshAsItWas) {
    testing::DialogSettings settings;
    const std::vector<std::pair<int, int>> missing = {{1, 1}};
    for (const int end : {0, 1, 2}) {  // Cancel, Ok, destroyed
        for (const bool textured : {false, true}) {
            SCOPED_TRACE(std::to_string(end) + (textured ? " textured" : ""));
            const auto model = gridModel(4, missing, textured);
            const MeshState before(*model);
            TaskCloseHoles task;
            task.level = 100;
            {
                CloseHolesDialog dialog(nullptr);
                dialog.task = &task;
                dialog.model = model;
                dialog.show();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
                ASSERT_GT(dialog.previewFaceCount(), 0u);
                if (textured) {
                    EXPECT_EQ(model->mesh()->texFaces.size(), model->mesh()->faces.size());
                    EXPECT_EQ(model->mesh()->texVertices.size(), before.texVertices.size() + 1);
                }
                if (end == 0) {
                    press(dialog, QDialogButtonBox::Cancel);
                } else if (end == 1) {
                    press(dialog, QDialogButtonBox::Ok);
                }
            }
            EXPECT_TRUE(MeshState(*model) == before);
            EXPECT_FALSE(model->isModified());
            EXPECT_EQ(model->undoDepth(), 0u);
            EXPECT_EQ(model->selectedCount(), 0u);
        }
    }
}

// Through the command: Ok runs the task on the previewed model and adds exactly the faces the
// preview showed, as one undoable edit.
TEST(CloseHolesDialog, OkFillsWhatThePreviewShowed) {
    testing::DialogSettings settings;
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    (void)installProcessingDialogs(nullptr);
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    const std::vector<std::pair<int, int>> missing = {{1, 1}, {3, 3}, {4, 3}, {3, 4}, {4, 4}};
    const auto model = gridModel(6, missing);
    chunk->currentFrame()->setModel(model);
    const std::size_t before = model->mesh()->faces.size();
    std::vector<std::array<std::uint32_t, 3>> previewed;
    CommandCloseHoles command;
    testing::onNextModal("CloseHolesDialog", [&](QDialog& d) {
        d.findChild<QSlider*>("sliderLevel")->setValue(40);
        previewed = shownFill(*model, before);
        press(d, QDialogButtonBox::Ok);
    });
    ASSERT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(model->mesh()->faces.size(), before);
    command.processChunk(chunk, ProgressCallback());
    EXPECT_FALSE(previewed.empty());
    EXPECT_EQ(shownFill(*model, before), previewed);
    EXPECT_TRUE(model->undo());
    EXPECT_EQ(model->mesh()->faces.size(), before);
    EXPECT_TRUE(scripted->errors.empty());
    installCommandDialogs(previous);
}

// A mesh whose holes cannot be found (a face naming a vertex that does not exist) reports the
// error and previews nothing; the mesh stays as it was.
TEST(CloseHolesDialog, AMeshWithoutFindableHolesReportsAndPreviewsNothing) {
    testing::DialogSettings settings;
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    const std::shared_ptr<CommandDialogs> previous = installCommandDialogs(scripted);
    const auto model = gridModel(3, {{1, 1}});
    model->mesh()->faces[0].v[0] = 999;
    const MeshState before(*model);
    TaskCloseHoles task;
    CloseHolesDialog dialog(nullptr);
    dialog.task = &task;
    dialog.model = model;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    installCommandDialogs(previous);
    ASSERT_EQ(scripted->errors.size(), 1u);
    EXPECT_EQ(scripted->errors[0], "Can't close holes");
    EXPECT_EQ(dialog.previewFaceCount(), 0u);
    EXPECT_TRUE(MeshState(*model) == before);
    press(dialog, QDialogButtonBox::Cancel);
    EXPECT_TRUE(MeshState(*model) == before);
}

}  // namespace close_holes_dialog_test
}  // namespace orb
