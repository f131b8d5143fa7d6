/*
 * Drives the dialog through its named controls and checks what reaches the chunk. Most tests
 * create a chunk, open the dialog on it through Open, type into fields and press a button, then
 * read the accuracies and metadata back from the chunk. A second dialog on the same chunk shows
 * whether stored values come back in the expected text form. Each test sets up its ShellScope
 * before a dialog exists, and refusals are counted through the warnings it collects.
 */
#include "dialogs/settings/reference_settings_dialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "dialogs/progress/testing/dialog_steps.h"
#include "dialogs/settings/testing/settings_test_support.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"

// The reference settings dialog as a person uses it: the chunk's values read in the fields,
// new texts typed, OK and Cancel; the chunk checked afterwards.

namespace orb {
namespace reference_settings_dialog_test {

// One opened dialog with its chunk. The member order matters: chunk is initialised before dialog
// and destroyed after it. The constructor body reads the member, since the parameter has already
// been moved from.
struct Open {
    explicit Open(std::shared_ptr<Chunk> c) : chunk(std::move(c)) {
        dialog.chunk = chunk;
        dialog.show();
    }
    // Finds a field by object name and gives null when none matches, so the names in the tests
    // must match the dialog's exactly.
    QLineEdit* edit(const char* name) {
        return dialog.findChild<QLineEdit*>(QString::fromLatin1(name));
    }
    void type(const char* name, const QString& text) { testing::typeInto(dialog, name, text); }
    void press(QDialogButtonBox::StandardButton b) { testing::press(dialog, b); }
    Accuracies stored() const { return chunk->frameBase()->accuracies(); }
    std::shared_ptr<Chunk> chunk;
    ReferenceSettingsDialog dialog;
};

// A single number for a triple also proves that its three parts are equal, because unequal parts
// would be shown with a slash.
TEST(ReferenceSettingsDialog, ANewChunkShowsTheDefaultAccuracies) {
    testing::ShellScope shell;
    Open o(Chunk::create());
    EXPECT_EQ(o.edit("editAccuracyCameras")->text(), "10");
    EXPECT_EQ(o.edit("editAccuracyCamerasYpr")->text(), "2");
    EXPECT_EQ(o.edit("editAccuracyMarkers")->text(), "0.005");
    EXPECT_EQ(o.edit("editAccuracyScalebars")->text(), "0.001");
    EXPECT_EQ(o.edit("editAccuracyProjections")->text(), "0.1");
    EXPECT_EQ(o.edit("editAccuracyTiepoints")->text(), "1");
    EXPECT_EQ(o.edit("editGroundAltitude")->text(), "");
}

TEST(ReferenceSettingsDialog, TriplesAreStoredAndShownInTheirShortForms) {
    testing::ShellScope shell;
    struct Case {
        const char* field;
        const char* text;
        vector3<double> stored;
        const char* shown;
    };
    // The two kinds of triple shorten from opposite ends. A position "5/10" fills x and y with 5
    // and z with 10, while an angle "10/2" gives 10, 2, 2. So "1/2/2" stays in full for positions,
    // where x differs from y, and "2/2/3" stays in full for angles, where pitch differs from roll,
    // but the angle text "2/3/3" shrinks to "2/3".
    const Case cases[] = {
        {"editAccuracyCameras", "5/10", {5, 5, 10}, "5/10"},
        {"editAccuracyCameras", "1/2/2", {1, 2, 2}, "1/2/2"},
        {"editAccuracyCameras", "1/2/3/4", {1, 2, 3}, "1/2/3"},
        {"editAccuracyCamerasYpr", "10/2", {10, 2, 2}, "10/2"},
        {"editAccuracyCamerasYpr", "2/2/3", {2, 2, 3}, "2/2/3"},
        {"editAccuracyCamerasYpr", "2/3/3", {2, 3, 3}, "2/3"},
        {"editAccuracyMarkers", "0.02", {0.02, 0.02, 0.02}, "0.02"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.text);
        // A new chunk for each case keeps one case's stored values from reaching the next.
        auto chunk = Chunk::create();
        {
            Open o(chunk);
            o.type(c.field, c.text);
            o.press(QDialogButtonBox::Ok);
            EXPECT_EQ(o.dialog.result(), QDialog::Accepted);
            const Accuracies a = o.stored();
            // Picks the triple that belongs to the field; a field that is neither cameras nor
            // markers is read as the angle triple, so a case for another field needs a branch
            // here.
            const vector3<double> got = std::string(c.field) == "editAccuracyCameras" ? a.cameras
                                        : std::string(c.field) == "editAccuracyMarkers"
                                            ? a.markers
                                            : a.camerasYpr;
            EXPECT_EQ(got.x, c.stored.x);
            EXPECT_EQ(got.y, c.stored.y);
            EXPECT_EQ(got.z, c.stored.z);
        }
        // The first dialog is gone by now, so the text can only come from what the chunk holds.
        Open again(chunk);
        EXPECT_EQ(again.edit(c.field)->text(), c.shown);
    }
}

TEST(ReferenceSettingsDialog, AnAccuracyThatIsNoPositiveNumberIsRefused) {
    testing::ShellScope shell;
    struct Case {
        const char* field;
        const char* text;
        bool accepted;
    };
    // The refused texts cover an empty entry, a word, the boundary 0, a negative number, a triple
    // with an empty first part, and "inf", which parses as a number but is not finite.
    const Case cases[] = {
        {"editAccuracyTiepoints", "", false},    {"editAccuracyTiepoints", "word", false},
        {"editAccuracyTiepoints", "0", false},   {"editAccuracyTiepoints", "-1", false},
        {"editAccuracyTiepoints", "1e-9", true},  // just above 0
        {"editAccuracyCameras", "/5", false},    {"editAccuracyScalebars", "inf", false},
        {"editGroundAltitude", "high", false},   {"editGroundAltitude", "100.5", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " '" + c.text + "'");
        // The shell is shared by the whole loop, so earlier warnings must go before this case's
        // are counted.
        shell.shell->warnings.clear();
        auto chunk = Chunk::create();
        const Accuracies before = chunk->frameBase()->accuracies();
        Open o(chunk);
        o.type(c.field, c.text);
        o.press(QDialogButtonBox::Ok);
        // A dialog that is still open has the result Rejected, the same as a cancelled one; the
        // visibility check below tells the two apart.
        EXPECT_EQ(o.dialog.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(shell.shell->warnings.size(), c.accepted ? 0u : 1u);
        if (!c.accepted) {
            EXPECT_TRUE(o.dialog.isVisible());
            EXPECT_EQ(o.stored(), before);  // nothing stored
            EXPECT_FALSE(chunk->meta()->contains("ground_altitude"));
        }
    }
}

TEST(ReferenceSettingsDialog, GroundAltitudeIsStoredAsTextAndRemovedWhenEmptied) {
    testing::ShellScope shell;
    auto chunk = Chunk::create();
    {
        Open o(chunk);
        o.type("editGroundAltitude", "100.5");
        o.press(QDialogButtonBox::Ok);
    }
    EXPECT_EQ(chunk->meta()->value("ground_altitude"), "100.5");
    {
        Open o(chunk);
        EXPECT_EQ(o.edit("editGroundAltitude")->text(), "100.5");
        o.type("editGroundAltitude", "");
        o.press(QDialogButtonBox::Ok);
    }
    // Asking for the key itself tells a removed altitude from one stored as an empty text.
    EXPECT_FALSE(chunk->meta()->contains("ground_altitude"));
}

// One accuracy and the altitude are both typed because they are kept in different places, the
// frame base and the chunk's metadata.
TEST(ReferenceSettingsDialog, CancelLeavesTheChunkUntouched) {
    testing::ShellScope shell;
    auto chunk = Chunk::create();
    const Accuracies before = chunk->frameBase()->accuracies();
    Open o(chunk);
    o.type("editAccuracyCameras", "3");
    o.type("editGroundAltitude", "12");
    o.press(QDialogButtonBox::Cancel);
    EXPECT_EQ(o.stored(), before);
    EXPECT_FALSE(chunk->meta()->contains("ground_altitude"));
}

}  // namespace reference_settings_dialog_test
}  // namespace orb
