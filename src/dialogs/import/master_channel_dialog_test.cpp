// The master channel dialog: band names from the sensors and, lacking them, from photo headers
// written here; the sampling order; the list's entries; Apply, Ok and Cancel on the chunk; a
// failed analysis shown and the dialog not opened.

#include "dialogs/import/master_channel_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "commands/framework/testing/command_doubles.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/progress.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace master_channel_dialog_test {

using testing::press;

// Returns the list as the user would see it. The analysis runs directly on the calling thread,
// without the progress dialog, and comes before show() because the entries are built from
// bandNames at that moment.
QStringList entriesOf(Chunk& chunk) {
    MasterChannelDialog dialog;
    dialog.chunk = &chunk;
    dialog.analyzeBands(ProgressCallback());
    dialog.show();
    QStringList texts;
    for (int i = 0; i < dialog.comboMasterChannel->count(); ++i) {
        texts << dialog.comboMasterChannel->itemText(i);
    }
    return texts;
}

TEST(MasterChannelDialog, BandsFromTheSensorsPlanes) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    chunk->addFrame();
    auto sensor = chunk->addSensor();
    sensor->setPlaneCount(2);
    sensor->setBandNames({"Blue", "Green", "Red"}, 0);
    // The second plane continues the count of the first, so its single band becomes index 3 and is
    // shown as "Channel 4".
    sensor->setBandNames({"NIR"}, 1);
    EXPECT_EQ(entriesOf(*chunk), (QStringList{"Default", "Channel 1 - Blue", "Channel 2 - Green",
                                              "Channel 3 - Red", "Channel 4 - NIR"}));
    auto other = chunk->addSensor();
    other->setBandNames({"red"}, 0);
    // A second sensor adds its name to the same index instead of making a new entry. The order is
    // by bytes, which puts the capital B before the small r.
    EXPECT_EQ(entriesOf(*chunk)[1], "Channel 1 - Blue, red");
    // A chunk without sensors gives no band names, leaving the default entry alone.
    EXPECT_EQ(entriesOf(*Chunk::create()), QStringList{"Default"});
}

TEST(MasterChannelDialog, BandsFromPhotoHeadersWhenSensorsNameNone) {
    testing::ensureApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath("rgb.png");
    QImage image(4, 4, QImage::Format_RGB888);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path));
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // The sensor is given no band names, which is what sends the analysis to the photo headers.
    auto sensor = chunk->addSensor();
    for (int i = 0; i < 2; ++i) {
        auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        auto photo = Photo::create();
        // The second camera points to a file that does not exist. It must add no bands and must
        // not make the analysis fail.
        photo->setPath(i == 0 ? path.toStdString() : dir.filePath("missing.png").toStdString());
        // The photo goes to the frame's own instance of the camera, found by key, because that is
        // where the analysis looks for it.
        frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    }
    EXPECT_EQ(entriesOf(*chunk),
              (QStringList{"Default", "Channel 1 - Red", "Channel 2 - Green", "Channel 3 - Blue"}));
}

TEST(MasterChannelDialog, SamplesInBitReversedOrder) {
    // Leaving position 4 out of this order gives the order for n = 4 checked next: the key depends
    // on the position alone, not on n.
    EXPECT_EQ(bitReversedOrder(5), (std::vector<std::size_t>{0, 4, 2, 1, 3}));
    EXPECT_EQ(bitReversedOrder(4), (std::vector<std::size_t>{0, 2, 1, 3}));
    EXPECT_TRUE(bitReversedOrder(0).empty());
}

// The three blocks share one chunk and run in order, each with a new dialog: a choice dropped by
// Cancel, one written by Apply and another by OK, and finally a stored channel the list cannot
// show.
TEST(MasterChannelDialog, OkAppliesAPendingChoiceAndCancelLeavesTheChunk) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    chunk->addFrame();
    chunk->addSensor()->setBandNames({"B1", "B2"}, 0);
    {
        MasterChannelDialog dialog;
        dialog.chunk = chunk.get();
        dialog.analyzeBands(ProgressCallback());
        dialog.show();
        EXPECT_EQ(dialog.comboMasterChannel->currentText(), "Default");
        EXPECT_FALSE(dialog.applyButton->isEnabled());
        // Entry 0 is "Default", so entry 2 carries channel 1. The stored value must still be -1
        // after Cancel.
        dialog.comboMasterChannel->setCurrentIndex(2);
        EXPECT_TRUE(dialog.applyButton->isEnabled());
        press(dialog, QDialogButtonBox::Cancel);
        EXPECT_EQ(chunk->frameBase()->masterChannel(), -1);
    }
    {
        MasterChannelDialog dialog;
        dialog.chunk = chunk.get();
        dialog.analyzeBands(ProgressCallback());
        dialog.show();
        dialog.comboMasterChannel->setCurrentIndex(1);
        QTest::mouseClick(dialog.applyButton, Qt::LeftButton);
        EXPECT_EQ(chunk->frameBase()->masterChannel(), 0);
        EXPECT_FALSE(dialog.applyButton->isEnabled());
        // Changing the entry after Apply makes a new pending choice, which OK then writes: the
        // channel goes from 0 to 1.
        dialog.comboMasterChannel->setCurrentIndex(2);
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(chunk->frameBase()->masterChannel(), 1);
    }
    {
        // A stored channel no entry names: no current entry, Apply off until a choice.
        chunk->setMasterChannel(7);
        MasterChannelDialog dialog;
        dialog.chunk = chunk.get();
        dialog.analyzeBands(ProgressCallback());
        dialog.show();
        EXPECT_EQ(dialog.comboMasterChannel->currentIndex(), -1);
        // Apply is off because nothing was chosen, so OK closes the dialog without writing and the
        // 7 stays.
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_EQ(chunk->frameBase()->masterChannel(), 7);
    }
}

TEST(MasterChannelDialog, AFailedAnalysisIsShownAndTheDialogNotOpened) {
    testing::ensureApplication();
    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    // The scripted dialogs record the failure instead of showing it. The previous ones are kept
    // and put back right after the call, so that later tests do not run with this double.
    const auto previous = installCommandDialogs(scripted);
    MasterChannelDialog dialog;  // no chunk
    // Without a chunk the analysis throws, and runSetMasterChannel turns that into a reported
    // message and a false result instead of letting the exception out.
    EXPECT_FALSE(dialog.runSetMasterChannel());
    installCommandDialogs(previous);
    EXPECT_EQ(scripted->errors, std::vector<std::string>{"Null chunk"});
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace master_channel_dialog_test
}  // namespace orb
