// The area and volume measurement: a scaled chunk's model measured through the runner, the
// values printed and handed to the viewer; an unscaled chunk is not measured. The dialog shows
// the values as a user sees them and closes on its button.

#include "commands/import/area_volume_command.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>

#include "commands/import/mesh_metrics_dialog.h"
#include "commands/import/testing/import_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/region.h"
#include "foundation/testing/log_capture.h"
#include "gui/models/testing/gui_test_support.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace area_volume_command_test {

TEST(CommandMeasureAreaVolume, MeasuresAScaledChunksModel) {
    testing::ImportCommandScope scope;
    testing::LogCapture log;
    MeshMetrics shown{-1, -1};
    installMeshMetricsViewer([&](const MeshMetrics& m) { shown = m; });
    auto doc = testing::inDocument(export_test::sceneChunk());
    EXPECT_FALSE(CommandMeasureAreaVolume::isApplicable(doc.chunk));
    EXPECT_FALSE(CommandMeasureAreaVolume().executeChunk(doc.chunk));  // no scale: not measured
    EXPECT_EQ(log.out(), "");
    EXPECT_EQ(shown.area, -1);

    export_test::georeference(*doc.chunk);
    ASSERT_TRUE(CommandMeasureAreaVolume::isApplicable(doc.chunk));
    CommandMeasureAreaVolume command;
    ASSERT_TRUE(command.executeChunk(doc.chunk)) << testing::joined(scope.dialogs->errors);
    // The 2 x 2 grid of unit squares: open, so no volume.
    EXPECT_NEAR(shown.area, 4.0, 1e-9);
    EXPECT_EQ(shown.volume, 0.0);
    EXPECT_EQ(log.out(), "Area: 4\nVolume: 0\n");
    installMeshMetricsViewer(nullptr);
}

// A closed unit tetrahedron in a chunk scaled by 2: area times 4, volume times 8.
TEST(CommandMeasureAreaVolume, AClosedModelEnclosesItsVolume) {
    testing::ImportCommandScope scope;
    testing::LogCapture log;
    MeshMetrics shown;
    installMeshMetricsViewer([&](const MeshMetrics& m) { shown = m; });
    auto doc = testing::inDocument(export_test::sceneChunk());
    auto mesh = std::make_shared<Mesh>();
    for (const vector3<float>& p : {vector3<float>{0, 0, 0}, vector3<float>{1, 0, 0},
                                    vector3<float>{0, 1, 0}, vector3<float>{0, 0, 1}}) {
        Mesh::Vertex v;
        v.position = p;
        mesh->vertices.push_back(v);
    }
    const std::array<std::uint32_t, 3> faces[] = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    for (const auto& f : faces) {
        Mesh::Face face;
        face.v = f;
        mesh->faces.push_back(face);
    }
    doc.chunk->frameAt(0)->model()->setMesh(mesh);
    ChunkTransform transform;
    transform.scale_ = 2;
    transform.hasScale = true;
    doc.chunk->setTransform(transform);
    ASSERT_TRUE(CommandMeasureAreaVolume().executeChunk(doc.chunk));
    EXPECT_NEAR(shown.volume, 8.0 / 6.0, 1e-6);
    EXPECT_NEAR(shown.area, 4.0 * (1.5 + std::sqrt(3.0) / 2.0), 1e-5);
    installMeshMetricsViewer(nullptr);
}

TEST(MeshMetricsDialog, ShowsSixDigitsAndClosesOnItsButton) {
    testing::ensureApplication();
    MeshMetricsDialog dialog(MeshMetrics{0.0000123, 1234.56789});
    EXPECT_EQ(dialog.windowTitle(), "Measure Area and Volume");
    EXPECT_EQ(dialog.areaEdit->text(), "1234.57");
    EXPECT_EQ(dialog.volumeEdit->text(), "1.23e-05");
    EXPECT_TRUE(dialog.areaEdit->isReadOnly());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    // Typing changes nothing.
    QTest::keyClicks(dialog.areaEdit, "99");
    EXPECT_EQ(dialog.areaEdit->text(), "1234.57");
    // The value is drawn: dark text pixels inside the edit's frame.
    const QImage image = dialog.volumeEdit->grab().toImage();
    int dark = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            dark += qGray(image.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 10);
    auto* box = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QDialogButtonBox::Close), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace area_volume_command_test
}  // namespace orb
