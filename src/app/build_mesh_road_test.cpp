// Workflow > Build Mesh... as a person takes it through the real main window: the presets its
// dialog shows count the points inside the chunk's region (estimated before the dialog opens,
// the dense cloud's behind the progress dialog), and the mesh the choices give, with the cloud's
// colours on its vertices.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QStringList>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "app/testing/window_fixture.h"
#include "dense/storage/dense_cloud.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/terrain_fixtures.h"
#include "project/loading/workspace.h"
#include "tasks/testing/preset_points.h"

namespace orb {
namespace build_mesh_road_test {

using testing::press;
using testing::WhenShown;

class BuildMeshRoadTest : public testing::WindowFixture {
  protected:
    void buildMesh() { clickMenu("menuWorkflow", "Build &Mesh..."); }
};

QStringList itemTexts(QDialog& dialog, const char* name) {
    QStringList texts;
    if (auto* combo = dialog.findChild<QComboBox*>(name)) {
        for (int i = 0; i < combo->count(); ++i) {
            texts << combo->itemText(i);
        }
    }
    return texts;
}

// The points of fillPresetPoints: the tie points' presets are shares of the 1,350,000 inside (of
// all the points they would be larger), the dense cloud's the fixed ones for its 899,999 inside
// (of all the points they would be shares).
TEST_F(BuildMeshRoadTest, ThePresetsShownCountThePointsInsideTheRegion) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    testing::fillAlignedChunk(chunk, false, false);
    testing::fillPresetPoints(*chunk, *chunk->currentFrame());
    settled();

    WhenShown dialog("BuildModelDialog", [](QDialog& d) {
        testing::choose(d, "comboSourceData", "Sparse cloud");
        EXPECT_EQ(itemTexts(d, "comboFaceCount"),
                  (QStringList{"High (270,000)", "Medium (90,000)", "Low (30,000)", "Custom"}));
        testing::choose(d, "comboSourceData", "Dense cloud");
        EXPECT_EQ(itemTexts(d, "comboFaceCount"),
                  (QStringList{"High (180,000)", "Medium (60,000)", "Low (20,000)", "Custom"}));
        press(d, QDialogButtonBox::Cancel);
    });
    buildMesh();
    EXPECT_EQ(dialog.seen, 1);
    EXPECT_FALSE(chunk->currentFrame()->model());
    expectNoMessage();
}

// Arbitrary, dense cloud, interpolation disabled: the moving-least-squares surface, its vertices
// coloured as the cloud is (one colour, (200, 100, 50)), decimated to the custom count typed.
TEST_F(BuildMeshRoadTest, InterpolationDisabledGivesTheMlsSurfaceInTheCloudsColours) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    testing::fillAlignedChunk(chunk, false, false);
    const Region region = terrain_fixtures::tiltedRegion();
    chunk->setRegion(region);
    const double spacing = 0.04;
    chunk->currentFrame()->setDenseCloud(terrain_fixtures::terrainCloud(
        region, terrain_fixtures::terrainSamples(region, spacing, 0, {}), spacing));
    settled();

    testing::LogCapture log;
    WhenShown dialog("BuildModelDialog", [](QDialog& d) {
        testing::choose(d, "comboSurfaceType", "Arbitrary");
        testing::choose(d, "comboSourceData", "Dense cloud");
        testing::choose(d, "comboInterpolation", "Disabled");
        testing::choose(d, "comboFaceCount", "Custom");
        QLineEdit* faces = d.findChild<QComboBox*>("comboFaceCount")->lineEdit();
        ASSERT_NE(faces, nullptr);
        faces->setFocus();
        QTest::keyClick(faces, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(faces, "3000");
        press(d, QDialogButtonBox::Ok);
    });
    buildMesh();
    ASSERT_EQ(dialog.seen, 1);
    expectNoMessage();
    const std::shared_ptr<MeshModel> model = chunk->currentFrame()->model();
    ASSERT_TRUE(model);
    EXPECT_NE(log.out().find("block size: "), std::string::npos) << "not the MLS mesher";
    EXPECT_EQ(log.out().find("Tree depth: "), std::string::npos) << "Poisson ran";
    EXPECT_LE(model->faceCount(), 3000u);
    EXPECT_GT(model->faceCount(), 2900u);
    EXPECT_TRUE(model->hasVertexColors());
    for (const Mesh::Vertex& v : model->mesh()->vertices) {
        ASSERT_NEAR(v.color[0], 200, 1);
        ASSERT_NEAR(v.color[1], 100, 1);
        ASSERT_NEAR(v.color[2], 50, 1);
    }
    EXPECT_EQ(model->meta()->value("model/mesh_face_count", ""), "3000");
}

}  // namespace build_mesh_road_test
}  // namespace orb
