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

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/testing/dialog_steps.h"
#include "app/testing/window_fixture.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"
#include "mesh/generation/testing/dense_fixtures.h"
#include "mesh/generation/testing/terrain_fixtures.h"
#include "project/loading/workspace.h"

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

// Picks the entry of that text in the combo box, as a person does from its list.
void choose(QDialog& dialog, const char* name, const QString& text) {
    auto* combo = dialog.findChild<QComboBox*>(name);
    ASSERT_NE(combo, nullptr) << name;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setCurrentIndex(index);
}

// A point of the region [-1, 1]^3: the i-th of a grid filling 90 % of it, or, `beyond`, one
// outside its face along x.
vector3<double> regionPoint(std::uint64_t i, bool beyond) {
    constexpr std::uint64_t kSide = 128;
    const double u[3] = {double(i % kSide), double(i / kSide % kSide), double(i / kSide / kSide)};
    vector3<double> p{1.8 * (u[0] + 0.5) / kSide - 0.9, 1.8 * (u[1] + 0.5) / kSide - 0.9,
                      1.8 * (u[2] + 0.5) / kSide - 0.9};
    if (beyond) {
        p.x = 1.5 + p.x / 4;  // 1.275 to 1.725
    }
    return p;
}

// 1,350,000 tie points and 899,999 dense points inside the region, 450,000 of each outside: the
// tie points' presets are shares of the points inside (a fifth is 270,000; of all, 360,000), the
// dense cloud's the fixed ones (of all 1,349,999 points they would be shares).
TEST_F(BuildMeshRoadTest, ThePresetsShownCountThePointsInsideTheRegion) {
    const std::shared_ptr<Chunk> chunk = document()->addChunk();
    testing::fillAlignedChunk(chunk, false, false);
    Region region;
    region.size = {2, 2, 2};
    chunk->setRegion(region);
    auto tiePoints = std::make_shared<PointCloud::Points>();
    std::vector<dense_fixtures::Input> densePoints;
    for (std::uint64_t i = 0; i < 1350000 + 450000; ++i) {
        const vector3<double> p = regionPoint(i % 1350000, i >= 1350000);
        PointCloud::Point point;
        point.coord[0] = float(p.x), point.coord[1] = float(p.y), point.coord[2] = float(p.z);
        point.flags = PointCloud::Point::kValid;
        tiePoints->elements.push_back(point);
        if (i < 899999 || i >= 1350000) {
            densePoints.push_back(dense_fixtures::oriented(p.x, p.y, p.z, 0, 0, 1));
        }
    }
    chunk->currentFrame()->pointCloud()->setPoints(tiePoints);
    chunk->currentFrame()->setDenseCloud(dense_fixtures::cloudOf(densePoints, 0.001, 0));
    settled();

    WhenShown dialog("BuildModelDialog", [](QDialog& d) {
        choose(d, "comboSourceData", "Sparse cloud");
        EXPECT_EQ(itemTexts(d, "comboFaceCount"),
                  (QStringList{"High (270,000)", "Medium (90,000)", "Low (30,000)", "Custom"}));
        choose(d, "comboSourceData", "Dense cloud");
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
        choose(d, "comboSurfaceType", "Arbitrary");
        choose(d, "comboSourceData", "Dense cloud");
        choose(d, "comboInterpolation", "Disabled");
        choose(d, "comboFaceCount", "Custom");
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
