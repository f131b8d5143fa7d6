/*
 * Counts a model's mesh properties in a job, lists them in a table and offers to remove the faces
 * flagged as problems. The dialog borrows both the statistics and the model, and its table is
 * rebuilt from the statistics after each successful count. A fix removes the flagged faces through
 * a model command and then counts again. countCurrent_ tells whether the flags still belong to the
 * mesh as it is, and both the button and the fix depend on it.
 */
#include "commands/import/mesh_statistics_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "commands/framework/abstract_command.h"
#include "document/components/mesh_model.h"
#include "document/components/model_edit.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"

namespace orb {

namespace {

QString trStatistics(const char* text) {
    return QCoreApplication::translate("MeshStatisticsDialog", text);
}

}  // namespace

// Expects a finished count, because updateTable reads the results right here. The job and the
// model are kept as pointers and must outlive the dialog.
MeshStatisticsDialog::MeshStatisticsDialog(CmdMeshStatistics& job, MeshModel& counted,
                                           QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), statistics(&job), model(&counted) {
    tree = new QTreeWidget(this);
    tree->setHeaderLabels({trStatistics("Property"), trStatistics("Value")});
    tree->setRootIsDecorated(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // A button with the action role triggers neither accepted nor rejected, so the dialog stays
    // open and the button needs its own clicked connection.
    fixButton = buttons->addButton(trStatistics("Fix Topology"), QDialogButtonBox::ActionRole);
    buttons->setCenterButtons(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree);
    layout->addWidget(buttons);
    setWindowTitle(trStatistics("Mesh Statistics"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(fixButton, &QPushButton::clicked, this, [this] { onFixTopology(); });
    updateTable();
}

bool MeshStatisticsDialog::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    return frame && frame->model();
}

// The tree takes ownership of the item, and the clear() in updateTable deletes it.
void MeshStatisticsDialog::addRow(const QString& label, std::uint64_t value) {
    auto* item = new QTreeWidgetItem();
    item->setText(0, label);
    item->setText(1, QString::number(value, 10));
    tree->addTopLevelItem(item);
}

void MeshStatisticsDialog::updateTable() {
    tree->clear();
    const CmdMeshStatistics::Counts& c = statistics->counts();
    const struct {
        const char* label;
        std::uint64_t value;
    } rows[] = {
        {"Total faces", c.totalFaces},
        {"Total vertices", c.totalVertices},
        {"Out of range indices", c.outOfRangeIndices},
        {"Free vertices", c.freeVertices},
        {"Similar vertices", c.similarVertices},
        {"Duplicate faces", c.duplicateFaces},
        {"Zero faces", c.zeroFaces},
        {"Degenerated faces", c.degenerateFaces},
        {"Open edges", c.openEdges},
        {"Multiple edges", c.multipleEdges},
        {"Flipped normals", c.flippedNormals},
        {"Connected components", c.connectedComponents},
    };
    for (const auto& row : rows) {
        addRow(trStatistics(row.label), row.value);
    }
    tree->resizeColumnToContents(0);
    const std::vector<std::uint8_t>& flags = statistics->problemFaces();
    const bool flagged =
        std::any_of(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; });
    // Needs current flags and at least one that is not zero: flags 0, 0, 0 leave the button off
    // even after a fresh count.
    fixButton->setEnabled(countCurrent_ && flagged);
}

void MeshStatisticsDialog::onFixTopology() {
    if (!countCurrent_) {
        return;
    }
    const std::vector<std::uint8_t>& flags = statistics->problemFaces();
    const auto n = static_cast<std::uint64_t>(
        std::count_if(flags.begin(), flags.end(), [](std::uint8_t f) { return f != 0; }));
    // Without a flagged face the edit is skipped, but the recount below still runs.
    if (n > 0) {
        auto edit = std::make_shared<MeshModelCmd>(*model);
        // pushCommand is reached only if removeFaces succeeded. A failure of either returns with
        // countCurrent_ still true and the table as it was.
        if (!edit->removeFaces(flags, false) || !model->pushCommand(edit)) {
            commandDialogs().showError(trStatistics("Can't fix topology").toStdString());
            return;
        }
        // Cleared as soon as the faces are gone, since the flags describe the face list before the
        // removal. Applied a second time, they could hit other faces that have moved into those
        // positions.
        countCurrent_ = false;
        logOut() << "total " << n << " faces removed\n";
    }
    // The flags are stale until the recount ends: the button stays off if it does not.
    fixButton->setEnabled(false);
    try {
        runCommandJob([this](const ProgressCallback& progress) { statistics->analyze(progress); });
    } catch (const std::exception& e) {
        // After a removal countCurrent_ stays false here, so later calls return at the top and the
        // table keeps the earlier counts.
        commandDialogs().showFailure(e);
        return;
    }
    // Has to come before updateTable, which reads it to decide on the button; in the other order
    // the button would stay off even if the recount flagged more faces.
    countCurrent_ = true;
    updateTable();
}

bool showMeshStatisticsDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    return runCommandGuarded([&chunk, parent] {
        const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
        const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
        // Works on a raw pointer that may be null; the hasModel test must come before the model is
        // dereferenced for the dialog. The shared pointer above keeps the model alive until the
        // dialog is closed.
        CmdMeshStatistics statistics(model.get());
        if (!statistics.hasModel()) {
            return false;
        }
        runCommandJob(
            [&statistics](const ProgressCallback& progress) { statistics.analyze(progress); });
        MeshStatisticsDialog dialog(statistics, *model, parent);
        dialog.exec();
        return true;
    });
}

}  // namespace orb
