/*
 * Builds a form of title, description, projection and frame range, fills it when the dialog is
 * shown, and on OK turns the entries into the task's texts and 4x4 view transform. Showing starts
 * from the task's texts, lets stored settings replace them, and falls back to fixed defaults where
 * the result is empty. Accepting settles the frames first, then stores the texts, then builds the
 * transform from two axes and their cross product. One table of presets feeds both the combo box
 * and that last step.
 */
#include "dialogs/export/export_report_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QShowEvent>
#include <QTextEdit>
#include <QVBoxLayout>

#include <array>

#include "crs/coordinate_system.h"
#include "dialogs/export/export_dialog_settings.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "foundation/matrix.h"
#include "foundation/product_title.h"
#include "tasks/export/report_export_task.h"

namespace orb {

namespace {

constexpr const char* kReportContext = "ExportReportDialog";
constexpr int kCurrentViewProjection = 0;
constexpr int kTopXYProjection = 1;

// A projection preset: its item text, its number and its screen axes.
struct ReportProjection {
    const char* text;
    // Kept as the combo item's data and matched again in accept, so it must stay unique. It is not
    // the list position: index 5 carries 6 and index 6 carries 5.
    int value;
    // Zero for "Current View", whose axes accept takes from the view instead.
    vector3<double> x, y;
};
// In the order of the list; "Right YZ" comes before "Left YZ" but carries 6.
const std::array<ReportProjection, 7> kReportProjections = {{
    {"Current View", kCurrentViewProjection, {}, {}},
    {"Top XY", kTopXYProjection, {1, 0, 0}, {0, 1, 0}},
    {"Bottom XY", 2, {1, 0, 0}, {0, -1, 0}},
    {"Front XZ", 3, {1, 0, 0}, {0, 0, 1}},
    {"Back XZ", 4, {-1, 0, 0}, {0, 0, 1}},
    {"Right YZ", 6, {0, 1, 0}, {0, 0, 1}},
    {"Left YZ", 5, {0, -1, 0}, {0, 0, 1}},
}};

// The byte length is passed along, so a null byte inside the text does not cut it short.
QString reportText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The upper-left 3x3 block of `m` applied to the direction `v`.
vector3<double> turnedDirection(const Matrix4x4& m, const vector3<double>& v) {
    // The fourth column is left out because a direction must be turned but not shifted.
    return {m(0, 0) * v.x + m(0, 1) * v.y + m(0, 2) * v.z,
            m(1, 0) * v.x + m(1, 1) * v.y + m(1, 2) * v.z,
            m(2, 0) * v.x + m(2, 1) * v.y + m(2, 2) * v.z};
}

}  // namespace

ExportReportDialog::ExportReportDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("ExportReportDialog"));
    setWindowTitle(QCoreApplication::translate(kReportContext, "Generate Report"));
    resize(352, 372);
    auto* layout = new QVBoxLayout(this);
    auto* group = new QGroupBox(QCoreApplication::translate(kReportContext, "General"), this);
    group->setObjectName(QStringLiteral("groupBox"));
    auto* grid = new QGridLayout(group);
    const auto label = [&](const char* name, const char* text, int row) {
        auto* l = new QLabel(QCoreApplication::translate(kReportContext, text), group);
        l->setObjectName(QString::fromLatin1(name));
        grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignTop);
    };
    label("label", "Title:", 0);
    editTitle_ = new QLineEdit(group);
    editTitle_->setObjectName(QStringLiteral("editTitle"));
    grid->addWidget(editTitle_, 0, 1);
    label("label_2", "Description:", 1);
    editDescription_ = new QTextEdit(group);
    editDescription_->setObjectName(QStringLiteral("editDescription"));
    // Formatted text pasted here loses its formatting, which matches accept reading the field as
    // plain text.
    editDescription_->setAcceptRichText(false);
    grid->addWidget(editDescription_, 1, 1);
    label("label_3", "Projection:", 2);
    comboProjection_ = new QComboBox(group);
    comboProjection_->setObjectName(QStringLiteral("comboProjection"));
    for (const ReportProjection& p : kReportProjections) {
        comboProjection_->addItem(QCoreApplication::translate(kReportContext, p.text), p.value);
    }
    grid->addWidget(comboProjection_, 2, 1);
    layout->addWidget(group);
    internal::buildExportFrames(frameGroup_, this, kReportContext);
    layout->addWidget(frameGroup_.group);
    addCentredOkCancel(this, layout);
}

void ExportReportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QSettings settings;
    QString title = report ? reportText(report->title) : QString();
    QString description = report ? reportText(report->description) : QString();
    // The task's text is passed as the default for when no setting is stored.
    title = setting::kReportTitle.value(settings, title);
    description = setting::kReportDescription.value(settings, description);
    // Tested after the settings are read, so an empty text from either source ends up as the
    // default.
    if (title.isEmpty()) {
        title = QString::fromUtf8(kProductTitle);
    }
    if (description.isEmpty()) {
        description = QCoreApplication::translate("ProcessingReport", "Processing Report");
    }
    editTitle_->setText(title);
    editDescription_->setPlainText(description);
    comboProjection_->setCurrentIndex(comboProjection_->findData(kTopXYProjection));
    internal::resetExportFrames(frameGroup_, chunk);
    internal::fitToContents(this);
}

void ExportReportDialog::accept() {
    std::set<int> chosen;
    // Must come before anything is written: a refused frame range returns here with settings, task
    // and frames untouched.
    if (!internal::takeExportFrames(this, frameGroup_, chunk, chosen)) {
        return;
    }
    const QString title = editTitle_->text();
    const QString description = editDescription_->toPlainText();
    QSettings settings;
    setting::kReportTitle.setValue(settings, title);
    setting::kReportDescription.setValue(settings, description);
    if (report != nullptr) {
        report->title = title.toUtf8().toStdString();
        report->description = description.toUtf8().toStdString();
        const int value = comboProjection_->currentData().toInt();
        // Starts as the "Top XY" axes, which stand if the chosen number matches no row of the
        // table.
        vector3<double> x{1, 0, 0};
        vector3<double> y{0, 1, 0};
        for (const ReportProjection& p : kReportProjections) {
            if (p.value == value && value != kCurrentViewProjection) {
                x = p.x;
                y = p.y;
            }
        }
        if (value == kCurrentViewProjection) {
            const Viewpoint view = currentView.value_or(Viewpoint());
            x = view.xAxis();
            y = view.yAxis();
            // Without a chunk this relies on a default ChunkTransform not being complete, since
            // the block below reads chunk again.
            const ChunkTransform t = chunk ? chunk->frameBase()->transform() : ChunkTransform();
            if (t.isComplete()) {
                // Directions in the local frame at the point the chunk's origin maps to.
                const Matrix4x4 m = t.matrix();
                // The matrix takes the point (0, 0, 0) to its fourth column; dividing by m(3, 3)
                // gives plain coordinates, so a column (10, 20, 30, 2) yields (5, 10, 15).
                const vector3<double> origin{m(0, 3) / m(3, 3), m(1, 3) / m(3, 3),
                                             m(2, 3) / m(3, 3)};
                const Matrix4x4 local = chunk->frameBase()->crs().localframe(origin);
                x = turnedDirection(local, x);
                y = turnedDirection(local, y);
            }
        }
        // Formed after any turning, so that z fits the final axes. For "Front XZ", x = (1, 0, 0)
        // and y = (0, 0, 1) give (0*1 - 0*0, 0*0 - 1*1, 1*0 - 0*0) = (0, -1, 0).
        const vector3<double> z{x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z,
                                x.x * y.y - x.y * y.x};
        // With the axes as rows, the matrix applied to a column vector yields its dot products
        // with x, y and z.
        report->transform = {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, 0, 0, 0, 1};
    }
    // Handed over even when no task was set, so the frame choice does not depend on report.
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
