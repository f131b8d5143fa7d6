// The mesh statistics dialog: the counts of a sound and of a broken mesh, "Fix Topology" clicked
// as a user does (one undoable edit, the recount), and a failed recount that must not let stale
// flags cut the changed mesh.

#include "commands/import/mesh_statistics_dialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <stdexcept>

#include "commands/import/testing/import_test_support.h"
#include "document/components/mesh.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/testing/log_capture.h"
#include "gui/models/testing/gui_test_support.h"

namespace orb {
namespace mesh_statistics_dialog_test {

// A closed tetrahedron, outward faces, and `extra` copies of its first face; with `zeroFace` a
// face with a repeated index second in the list.
std::shared_ptr<MeshModel> tetrahedron(int extra, bool zeroFace = false) {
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
    for (int i = 0; i < extra; ++i) {
        mesh->faces.push_back(mesh->faces.front());
    }
    if (zeroFace) {
        Mesh::Face zero;
        zero.v = {0, 0, 1};
        mesh->faces.insert(mesh->faces.begin() + 1, zero);
    }
    auto model = std::make_shared<MeshModel>();
    model->setMesh(mesh);
    return model;
}

QString valueOf(const QTreeWidget& tree, const QString& label) {
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        if (tree.topLevelItem(i)->text(0) == label) {
            return tree.topLevelItem(i)->text(1);
        }
    }
    return QStringLiteral("missing");
}

TEST(MeshStatisticsDialog, ASoundMeshHasNothingToFix) {
    testing::ensureApplication();
    const auto model = tetrahedron(0);
    CmdMeshStatistics statistics(model.get());
    statistics.analyze(ProgressCallback());
    MeshStatisticsDialog dialog(statistics, *model);
    EXPECT_EQ(dialog.tree->topLevelItemCount(), 12);
    EXPECT_EQ(valueOf(*dialog.tree, "Total faces"), "4");
    EXPECT_EQ(valueOf(*dialog.tree, "Total vertices"), "4");
    EXPECT_EQ(valueOf(*dialog.tree, "Open edges"), "0");
    EXPECT_EQ(valueOf(*dialog.tree, "Connected components"), "1");
    EXPECT_FALSE(dialog.fixButton->isEnabled());
}

TEST(MeshStatisticsDialog, FixTopologyRemovesTheFlaggedFacesAndCountsAgain) {
    testing::ensureApplication();
    testing::ImportCommandScope scope;
    testing::LogCapture log;
    const auto model = tetrahedron(1);
    CmdMeshStatistics statistics(model.get());
    statistics.analyze(ProgressCallback());
    MeshStatisticsDialog dialog(statistics, *model);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(valueOf(*dialog.tree, "Duplicate faces"), "1");
    ASSERT_TRUE(dialog.fixButton->isEnabled());
    QTest::mouseClick(dialog.fixButton, Qt::LeftButton);
    EXPECT_NE(log.out().find("total 1 faces removed\n"), std::string::npos);
    EXPECT_EQ(model->mesh()->faces.size(), 4u);
    EXPECT_EQ(valueOf(*dialog.tree, "Duplicate faces"), "0");
    EXPECT_EQ(valueOf(*dialog.tree, "Total faces"), "4");
    EXPECT_FALSE(dialog.fixButton->isEnabled());
}

// The recount after a fix fails: the error is shown, the table keeps the last count and the
// flags, now stale, can no longer be applied to the changed mesh.
TEST(MeshStatisticsDialog, AFailedRecountLeavesNoStaleFix) {
    testing::ensureApplication();
    testing::ImportCommandScope scope;
    const auto model = tetrahedron(0, true);
    CmdMeshStatistics statistics(model.get());
    statistics.analyze(ProgressCallback());
    MeshStatisticsDialog dialog(statistics, *model);
    ASSERT_EQ(valueOf(*dialog.tree, "Zero faces"), "1");
    const CommandRunner previous = installCommandRunner(
        [](const CommandResultJob&) -> bool { throw std::runtime_error("Aborted by user"); });
    dialog.onFixTopology();
    installCommandRunner(previous);
    EXPECT_EQ(testing::joined(scope.dialogs->errors), "Aborted by user\n");
    EXPECT_EQ(model->mesh()->faces.size(), 4u);
    EXPECT_EQ(valueOf(*dialog.tree, "Zero faces"), "1");
    EXPECT_FALSE(dialog.fixButton->isEnabled());
    // The stale flag names position 1, now a sound face: nothing more may be removed.
    dialog.onFixTopology();
    EXPECT_EQ(model->mesh()->faces.size(), 4u);
}

TEST(MeshStatisticsDialog, NothingShownWithoutAModel) {
    testing::ImportCommandScope scope;
    auto chunk = Chunk::create();
    chunk->addFrame();
    EXPECT_FALSE(MeshStatisticsDialog::isApplicable(chunk));
    EXPECT_FALSE(showMeshStatisticsDialog(chunk));
    EXPECT_FALSE(showMeshStatisticsDialog(nullptr));
    EXPECT_TRUE(scope.dialogs->errors.empty());
}

}  // namespace mesh_statistics_dialog_test
}  // namespace orb
