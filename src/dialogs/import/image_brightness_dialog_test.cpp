// The image brightness dialog: the chunk's factor shown as a percentage, Apply, Ok and Cancel on
// the chunk, and the estimate from thumbnails encoded here (the upper median, black thumbnails
// and none at all refused with a message).

#include "dialogs/import/image_brightness_dialog.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "commands/framework/testing/command_doubles.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/thumbnails.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "foundation/progress.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace image_brightness_dialog_test {

using testing::press;
using testing::WarningCatcher;

// A chunk whose current frame holds one grey PNG thumbnail per level (0..255).
std::shared_ptr<Chunk> chunkWithThumbnails(const std::vector<int>& levels) {
    testing::ensureApplication();
    auto chunk = Chunk::create();
    auto frame = chunk->addFrame();
    // No levels means no thumbnails component at all, which takes a different early return in the
    // estimate than thumbnails without a usable mean.
    if (levels.empty()) {
        return chunk;
    }
    frame->setThumbnails(std::make_shared<Thumbnails>());
    for (const int level : levels) {
        // Each thumbnail is stored under its own camera's key; with a shared key they would
        // replace one another and the median would see fewer values.
        auto camera = chunk->addCamera();
        QImage image(8, 8, QImage::Format_Grayscale8);
        // A uniform fill makes the mean exactly level / 255, so 51 stands for 0.2, and PNG keeps
        // it without loss.
        image.fill(QColor(level, level, level));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        auto thumbnail = std::make_shared<Thumbnail>();
        thumbnail->data = bytes.toStdString();
        frame->thumbnails()->setThumbnail(camera->key, 0, thumbnail);
    }
    return chunk;
}

// Calls the estimate directly on the test's thread, with no progress dialog, so an exception would
// reach the test. The result starts at 1 so that an expected 0 shows it was really written.
double estimateOf(Chunk& chunk) {
    ImageBrightnessDialog dialog;
    dialog.chunk = &chunk;
    double result = 1;
    dialog.estimateBrightness(&result, ProgressCallback());
    return result;
}

TEST(ImageBrightnessDialog, EstimatesFromTheUpperMedianOfTheThumbnails) {
    // Means 0.2 and 1: the upper middle value 1 gives 0.5 (the lower would give 2.5).
    EXPECT_DOUBLE_EQ(estimateOf(*chunkWithThumbnails({51, 255})), 0.5);
    EXPECT_DOUBLE_EQ(estimateOf(*chunkWithThumbnails({255, 51, 128})), 1.0);  // 0.996 rounded
    // 64 / 255 is 0.251, and 0.5 / 0.251 = 1.99 rounds to 2.0 at two significant digits.
    EXPECT_DOUBLE_EQ(estimateOf(*chunkWithThumbnails({64})), 2.0);
    // Readable but black thumbnails: the median is 0, so no factor is computed.
    EXPECT_DOUBLE_EQ(estimateOf(*chunkWithThumbnails({0, 0, 0})), 0.0);
    EXPECT_DOUBLE_EQ(estimateOf(*chunkWithThumbnails({})), 0.0);  // no thumbnails component
}

// The three blocks share one chunk and run in order: the factor stays 1.35 after Cancel, becomes
// 1.5 through Apply and ends at 0.8 through Ok. Each block opens a new dialog, so no pending edit
// carries over.
TEST(ImageBrightnessDialog, ShowsTheFactorAndAppliesOnlyWhatWasAsked) {
    auto chunk = chunkWithThumbnails({});
    chunk->setImageBrightness(1.35);
    {
        ImageBrightnessDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_DOUBLE_EQ(dialog.spinBrightness->value(), 135);
        // Loading the factor changes the spin box from its initial value, and that must not count
        // as the user's edit.
        EXPECT_FALSE(dialog.applyButton->isEnabled());
        dialog.spinBrightness->setValue(150);
        press(dialog, QDialogButtonBox::Cancel);
        EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 1.35);
    }
    {
        ImageBrightnessDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        dialog.spinBrightness->setValue(150);
        // Apply writes while the dialog stays open, which lets the Cancel below show that an
        // applied value is not taken back.
        QTest::mouseClick(dialog.applyButton, Qt::LeftButton);
        EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 1.5);
        press(dialog, QDialogButtonBox::Cancel);  // the applied value stays
        EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 1.5);
    }
    {
        ImageBrightnessDialog dialog;
        dialog.chunk = chunk.get();
        dialog.show();
        dialog.spinBrightness->setValue(80);
        press(dialog, QDialogButtonBox::Ok);
        EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 0.8);
    }
}

// Covers the three outcomes of the button: a proposed value, a refusal through the warning box,
// and an exception handed to the installed command dialogs.
TEST(ImageBrightnessDialog, EstimateButtonSetsTheValueOrSaysWhyNot) {
    auto chunk = chunkWithThumbnails({51, 255});
    ImageBrightnessDialog dialog;
    dialog.chunk = chunk.get();
    dialog.show();
    QTest::mouseClick(dialog.buttonEstimate, Qt::LeftButton);
    // The upper median of 0.2 and 1 is 1, so the factor 0.5 appears as 50 percent.
    EXPECT_DOUBLE_EQ(dialog.spinBrightness->value(), 50);
    EXPECT_TRUE(dialog.applyButton->isEnabled());
    EXPECT_DOUBLE_EQ(chunk->frameBase()->imageBrightness(), 1.0);  // nothing applied yet

    auto black = chunkWithThumbnails({0});
    ImageBrightnessDialog none;
    none.chunk = black.get();
    none.show();
    // Created before the click so that it is in place when the warning comes up.
    WarningCatcher warnings;
    QTest::mouseClick(none.buttonEstimate, Qt::LeftButton);
    EXPECT_EQ(warnings.texts, QStringList{"Can't estimate brightness"});
    // The refused estimate leaves the value loaded on showing, here the chunk's default factor of
    // 1.
    EXPECT_DOUBLE_EQ(none.spinBrightness->value(), 100);

    auto scripted = std::make_shared<testing::ScriptedDialogs>();
    // Failures go to the installed command dialogs, so a scripted set records the text instead of
    // showing it.
    const auto previous = installCommandDialogs(scripted);
    ImageBrightnessDialog orphan;  // no chunk
    orphan.show();
    QTest::mouseClick(orphan.buttonEstimate, Qt::LeftButton);
    // The earlier dialogs are put back before the check, so later tests do not report into this
    // script.
    installCommandDialogs(previous);
    EXPECT_EQ(scripted->errors, std::vector<std::string>{"Null chunk"});
}

}  // namespace image_brightness_dialog_test
}  // namespace orb
