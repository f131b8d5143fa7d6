#include "dialogs/export/export_tiled_model_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QTest>

#include "dialogs/export/testing/export_dialog_test_support.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"

namespace orb {
namespace export_tiled_model_dialog_test {

struct TiledShown {
    TiledShown(int frames, int meshFormat, bool meshVisible)
        : chunk(testing::exportChunk({.frames = frames})) {
        dialog.setMeshFormatVisible(meshVisible);
        dialog.meshFormat = meshFormat;
        dialog.chunk = chunk.get();
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
    QComboBox* combo() { return testing::child<QComboBox>(&dialog, "comboMeshFormat"); }

    testing::ApplicationFirst application;
    std::shared_ptr<Chunk> chunk;
    ExportTiledModelDialog dialog;
};

// The list carries the mesh writers' numbers out of order ("COLLADA" 5 before "Stanford PLY" 4);
// a number no item carries leaves the list without a choice, which comes back as 0.
TEST(ExportTiledModelDialog, TheMeshFormatGoesInAndComesBackByItsNumber) {
    struct Case {
        int in;
        const char* shown;   // "" for no current item
        const char* picked;  // the item the user then chooses, "" for none
        int out;
    };
    const Case cases[] = {{5, "COLLADA", "", 5},
                          {4, "Stanford PLY", "", 4},
                          {1, "Wavefront OBJ", "OpenCTM", 11},
                          {6, "", "", 0}};
    for (const Case& c : cases) {
        TiledShown shown(1, c.in, true);
        EXPECT_EQ(shown.combo()->currentText(), QString::fromLatin1(c.shown)) << c.in;
        if (*c.picked != 0) {
            shown.combo()->setCurrentIndex(shown.combo()->findText(c.picked));
        }
        EXPECT_EQ(testing::pressOk(shown.dialog), QString());
        EXPECT_EQ(shown.dialog.meshFormat, c.out) << c.in;
    }
}

// A chunk of one frame shows only the mesh format and gives {0}; with the mesh format hidden on
// a chunk of several frames only the frames show, and the format comes back as it went in.
TEST(ExportTiledModelDialog, EachGroupShowsOnlyWhereItHasSomethingToChoose) {
    TiledShown archive(1, 5, true);
    EXPECT_TRUE(testing::child<QGroupBox>(&archive.dialog, "groupParameters")->isVisible());
    EXPECT_FALSE(testing::child<QGroupBox>(&archive.dialog, "groupFrames")->isVisible());
    EXPECT_EQ(testing::pressOk(archive.dialog), QString());
    EXPECT_EQ(archive.dialog.frames, (std::set<int>{0}));

    TiledShown layers(3, 11, false);
    EXPECT_FALSE(testing::child<QGroupBox>(&layers.dialog, "groupParameters")->isVisible());
    EXPECT_TRUE(testing::child<QGroupBox>(&layers.dialog, "groupFrames")->isVisible());
    EXPECT_EQ(testing::pressOk(layers.dialog), QString());
    EXPECT_EQ(layers.dialog.meshFormat, 11);
    EXPECT_EQ(layers.dialog.frames, (std::set<int>{0, 1, 2}));
    EXPECT_EQ(testing::layoutFaults(&layers.dialog), QString());
}

}  // namespace export_tiled_model_dialog_test
}  // namespace orb
