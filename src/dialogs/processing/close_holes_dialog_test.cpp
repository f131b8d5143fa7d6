#include "dialogs/processing/close_holes_dialog.h"

#include <QSettings>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include "commands/framework/testing/command_doubles.h"
#include "commands/processing/model_edit_commands.h"
#include "dialogs/processing/processing_dialogs.h"
#include "dialogs/processing/testing/dialog_fixture.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "project/loading/workspace.h"
#include "tasks/editing_tasks.h"

namespace orb {
namespace close_holes_dialog_test {

using testing::clickCancel;
using testing::clickOk;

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
        clickCancel(&dialog);
        EXPECT_EQ(task.level, c.stored);
        CloseHolesDialog again(nullptr);
        again.task = &task;
        again.show();
        again.findChild<QSlider*>("sliderLevel")->setValue(chosen);
        clickOk(&again);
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
    testing::onNextModal("CloseHolesDialog", [](QDialog* d) {
        EXPECT_EQ(d->findChild<QSlider*>("sliderLevel")->value(), 100);  // the task's default
        d->findChild<QSlider*>("sliderLevel")->setValue(80);
        clickCancel(d);
    });
    EXPECT_FALSE(command.configureChunk(chunk));
    EXPECT_FALSE(QSettings().contains("main/close_holes_level"));
    testing::onNextModal("CloseHolesDialog", [](QDialog* d) {
        d->findChild<QSlider*>("sliderLevel")->setValue(80);
        clickOk(d);
    });
    EXPECT_TRUE(command.configureChunk(chunk));
    EXPECT_EQ(command.closeHoles().level, 80);
    EXPECT_EQ(QSettings().value("main/close_holes_level").toInt(), 80);
    installCommandDialogs(previous);
}

}  // namespace close_holes_dialog_test
}  // namespace orb
