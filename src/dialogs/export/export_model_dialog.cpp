#include "dialogs/export/export_model_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "crs/coordinate_system.h"
#include "dialogs/export/internal/export_dialog_parts.h"
#include "dialogs/progress/coordinate_system_combo_box.h"
#include "dialogs/progress/small_widgets.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "formats/mesh/mesh_writer.h"
#include "tasks/export/model_export_task.h"

namespace orb {

namespace {

// Texture file formats shared with the mesh writers.
enum : int { kTextureJpeg = 1, kTextureTiff = 2, kTexturePng = 3, kTextureExr = 5 };

// Formats whose writers place the model themselves (no system, no shift) and that take only
// JPEG or PNG textures.
constexpr int kMeshFormatU3d = 6;
constexpr int kMeshFormatPdf = 7;
constexpr int kMeshFormatKmz = 10;

int meshCapabilities(int format) {
    const std::unique_ptr<MeshWriter> writer = MeshWriter::create(static_cast<MeshFormat>(format));
    return writer ? writer->capabilities() : 0;
}

QCheckBox* checkBox(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

}  // namespace

struct ExportModelDialog::Form {
    CoordinateSystemComboBox* comboCoordinates = nullptr;
    internal::ShiftEdits shift;
    QCheckBox* checkExportColors = nullptr;
    QCheckBox* checkExportCameras = nullptr;
    QCheckBox* checkExportNormals = nullptr;
    QCheckBox* checkExportTexture = nullptr;
    QRadioButton* radioTextureJPEG = nullptr;
    QRadioButton* radioTexturePNG = nullptr;
    QRadioButton* radioTextureTIFF = nullptr;
    QRadioButton* radioTextureEXR = nullptr;
    QCheckBox* checkComment = nullptr;
    QLineEdit* editComment = nullptr;
    QCheckBox* checkBinary = nullptr;
    QLineEdit* editPrecision = nullptr;
    internal::OfferedPrecision precision;  // the edit's offer follows the output system
    QCheckBox* checkExportUDIM = nullptr;
    FrameRangeGroup frames;
    QDialogButtonBox* buttonBox = nullptr;
};

ExportModelDialog::ExportModelDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), ui_(std::make_unique<Form>()) {
    Form& f = *ui_;
    setObjectName("ExportModelDialog");
    setWindowTitle(tr("Export Model"));
    resize(400, 422);
    auto* top = new QVBoxLayout(this);

    auto* groupCoordinates = new QGroupBox(tr("Coordinate System"), this);
    groupCoordinates->setObjectName("groupCoordinates");
    auto* coordinates = new QVBoxLayout(groupCoordinates);
    f.comboCoordinates = new CoordinateSystemComboBox(groupCoordinates);
    f.comboCoordinates->setObjectName("comboCoordinates");
    coordinates->addWidget(f.comboCoordinates);
    auto* shiftRow = new QHBoxLayout();
    auto* shiftLabel = new QLabel(tr("Shift:"), groupCoordinates);
    shiftLabel->setObjectName("label_3");
    shiftRow->addWidget(shiftLabel);
    f.shift.build(groupCoordinates);
    for (QLineEdit* e : f.shift.edits) {
        shiftRow->addWidget(e);
    }
    coordinates->addLayout(shiftRow);
    top->addWidget(groupCoordinates);

    auto* groupParameters = new QGroupBox(tr("Export Parameters"), this);
    groupParameters->setObjectName("groupBox_2");
    auto* parameters = new QVBoxLayout(groupParameters);
    auto* first = new QGridLayout();
    f.checkExportColors = checkBox(groupParameters, "checkExportColors", tr("Vertex colors"));
    f.checkExportCameras = checkBox(groupParameters, "checkExportCameras", tr("Cameras"));
    f.checkExportNormals = checkBox(groupParameters, "checkExportNormals", tr("Vertex normals"));
    first->addWidget(f.checkExportColors, 0, 0);
    first->addWidget(f.checkExportCameras, 0, 1);
    first->addWidget(f.checkExportNormals, 1, 0);
    parameters->addLayout(first);
    auto* second = new QGridLayout();
    f.checkExportTexture = checkBox(groupParameters, "checkExportTexture", tr("Export texture"));
    second->addWidget(f.checkExportTexture, 0, 0);
    const auto radio = [&](const char* name, const char* text, int column) {
        auto* r = new QRadioButton(QString::fromLatin1(text), groupParameters);
        r->setObjectName(name);
        second->addWidget(r, 0, column);
        return r;
    };
    f.radioTextureJPEG = radio("radioTextureJPEG", "JPEG", 1);
    f.radioTexturePNG = radio("radioTexturePNG", "PNG", 2);
    f.radioTextureTIFF = radio("radioTextureTIFF", "TIFF", 3);
    f.radioTextureEXR = radio("radioTextureEXR", "EXR", 4);
    f.checkComment = checkBox(groupParameters, "checkComment", tr("Include comment"));
    f.editComment = new QLineEdit(groupParameters);
    f.editComment->setObjectName("editComment");
    second->addWidget(f.checkComment, 1, 0);
    second->addWidget(f.editComment, 1, 1, 1, 4);
    f.checkBinary = checkBox(groupParameters, "checkBinary", tr("Binary encoding"));
    auto* precisionLabel = new QLabel(tr("Precision:"), groupParameters);
    precisionLabel->setObjectName("label_4");
    f.editPrecision = new QLineEdit(groupParameters);
    f.editPrecision->setObjectName("editPrecision");
    f.precision.attach(f.editPrecision);
    second->addWidget(f.checkBinary, 2, 0);
    second->addWidget(precisionLabel, 2, 1);
    second->addWidget(f.editPrecision, 2, 2, 1, 3);
    f.checkExportUDIM = checkBox(groupParameters, "checkExportUDIM", tr("Use UDIM texture layout"));
    second->addWidget(f.checkExportUDIM, 3, 0, 1, 5);
    parameters->addLayout(second);
    top->addWidget(groupParameters);

    internal::buildExportFrames(f.frames, this, "ExportModelDialog");
    top->addWidget(f.frames.group);
    f.buttonBox = addCentredOkCancel(this, top);

    for (QAbstractButton* b : {static_cast<QAbstractButton*>(f.checkExportTexture),
                               static_cast<QAbstractButton*>(f.checkComment),
                               static_cast<QAbstractButton*>(f.checkBinary),
                               static_cast<QAbstractButton*>(f.frames.radioRange)}) {
        connect(b, &QAbstractButton::toggled, this, &ExportModelDialog::updateControls);
    }
    connect(f.comboCoordinates, &CoordinateSystemComboBox::coordinateSystemChanged, this,
            &ExportModelDialog::offerPrecision);
}

ExportModelDialog::~ExportModelDialog() = default;

QString ExportModelDialog::formatName(int format) {
    switch (format) {
        case 1:
            return "Wavefront OBJ";
        case 2:
            return "3DS";
        case 3:
            return "VRML";
        case 4:
            return "PLY";
        case 5:
            return "Collada";
        case 6:
            return "U3D";
        case 7:
            return "PDF";
        case 8:
            return "DXF Polyline";
        case 9:
            return "FBX";
        case 10:
            return "Google Earth KMZ";
        case 12:
            return "STL";
        case 13:
            return "DXF 3DFace";
        default:
            return QString();
    }
}

void ExportModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (filled_ || task == nullptr) {
        return;
    }
    filled_ = true;
    Form& f = *ui_;
    const TaskExportModel& t = *task;
    const QString name = formatName(t.format);
    setWindowTitle(windowTitle() + " - " + (name.isEmpty() ? QString::number(t.format) : name));
    f.shift.reset();
    const int caps = meshCapabilities(t.format);

    const bool text = (caps & MeshWriter::kCanText) != 0;
    const bool binary = (caps & MeshWriter::kCanBinary) != 0;
    f.checkBinary->setChecked(binary && (!text || t.binary));
    f.checkBinary->setEnabled(text && binary);
    f.editPrecision->setText(text ? QString::number(t.precision) : QString());

    if ((caps & MeshWriter::kCanComment) != 0) {
        f.checkComment->setChecked(t.exportComment);
        f.editComment->setText(QString::fromStdString(t.comment));
    } else {
        f.checkComment->setChecked(false);
        f.checkComment->setEnabled(false);
    }
    f.radioTextureJPEG->setChecked(true);
    if (!hasTexture) {
        f.checkExportTexture->setEnabled(false);
        f.checkExportUDIM->setEnabled(false);
    }
    if (!hasVertexColors) {
        f.checkExportColors->setEnabled(false);
    }
    const struct {
        int bit;
        QCheckBox* box;
        bool value;
    } options[] = {{MeshWriter::kCanColors, f.checkExportColors, t.exportColors},
                   {MeshWriter::kCanNormals, f.checkExportNormals, t.exportNormals},
                   {MeshWriter::kCanCameras, f.checkExportCameras, t.exportCameras},
                   {MeshWriter::kCanTexture, f.checkExportTexture, t.exportTexture},
                   {MeshWriter::kCanUdim, f.checkExportUDIM, t.udim}};
    for (const auto& o : options) {
        if ((caps & o.bit) != 0) {
            o.box->setChecked(o.value);
        } else {
            o.box->setChecked(false);
            o.box->setEnabled(false);
        }
    }

    CoordinateSystem local;
    (void)local.init("LOCAL");  // the built-in local system always parses
    const bool referenced = hasCompleteTransform(chunk);
    const CoordinateSystem reference = referenced ? chunk->frameBase()->crs() : local;
    // PDF and KMZ place the model themselves (local coordinates); the others open on the chunk's.
    const bool placed = t.format == kMeshFormatPdf || t.format == kMeshFormatKmz;
    f.comboCoordinates->setCoordinateSystem(
        placed ? local : internal::openingSystem(chunk, t.coordinates, true), reference, true,
        true);
    if (placed) {
        f.comboCoordinates->setEnabled(false);
        f.shift.setEnabled(false);
    } else {
        f.comboCoordinates->setEnabled(referenced);
    }
    shownPrecision_ = text ? t.precision : -1;
    offerPrecision();
    internal::resetExportFrames(f.frames, chunk);
    internal::fitToContents(this);
    updateControls();
}

void ExportModelDialog::offerPrecision() {
    if (shownPrecision_ >= 0) {
        ui_->precision.offer(chunk, PrecisionData::Model, ui_->comboCoordinates->coordinateSystem(),
                             shownPrecision_);
    }
}

void ExportModelDialog::updateControls() {
    Form& f = *ui_;
    f.editPrecision->setEnabled(!f.checkBinary->isChecked());
    f.editComment->setEnabled(f.checkComment->isChecked());
    const bool texture = f.checkExportTexture->isChecked();
    for (QRadioButton* r :
         {f.radioTextureJPEG, f.radioTexturePNG, f.radioTextureTIFF, f.radioTextureEXR}) {
        r->setEnabled(texture);
    }
    f.frames.editRange->setEnabled(f.frames.radioRange->isChecked());
    const int format = task != nullptr ? task->format : 0;
    if (format == kMeshFormatU3d || format == kMeshFormatPdf || format == kMeshFormatKmz) {
        f.radioTextureTIFF->setEnabled(false);
        f.radioTextureEXR->setEnabled(false);
    }
}

void ExportModelDialog::accept() {
    if (task == nullptr) {
        QDialog::accept();
        return;
    }
    Form& f = *ui_;
    // Everything is read and checked before the task changes: a refusal changes nothing.
    QString why;
    int precision = 0;
    std::array<double, 3> shift{};
    std::set<int> chosen;
    if (!internal::readPrecision(f.editPrecision, precision, why) || !f.shift.read(shift, why) ||
        !internal::readExportFrames(f.frames, chunk, chosen, why)) {
        warnUser(this, why);
        return;
    }
    TaskExportModel& t = *task;
    t.exportNormals = f.checkExportNormals->isChecked();
    t.exportColors = f.checkExportColors->isChecked();
    t.exportTexture = f.checkExportTexture->isChecked();
    t.exportCameras = f.checkExportCameras->isChecked();
    t.exportComment = f.checkComment->isChecked();
    t.udim = f.checkExportUDIM->isChecked();
    t.exportUV = t.exportTexture;
    t.precision = precision;
    t.binary = f.checkBinary->isChecked();
    t.coordinates = f.comboCoordinates->coordinateSystem();
    t.shift.assign(shift.begin(), shift.end());
    t.comment = f.editComment->text().toStdString();
    if (f.radioTextureJPEG->isChecked()) {
        t.textureFormat = kTextureJpeg;
    } else if (f.radioTexturePNG->isChecked()) {
        t.textureFormat = kTexturePng;
    } else if (f.radioTextureTIFF->isChecked()) {
        t.textureFormat = kTextureTiff;
    } else if (f.radioTextureEXR->isChecked()) {
        t.textureFormat = kTextureExr;
    }
    frames = std::move(chosen);
    QDialog::accept();
}

}  // namespace orb
