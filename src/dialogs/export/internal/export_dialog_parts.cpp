#include "dialogs/export/internal/export_dialog_parts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb::internal {

namespace {

QString errorText(const char* text) {
    return QCoreApplication::translate("Errors", text);
}

}  // namespace

void fitToContents(QDialog* dialog) {
    if (dialog->layout() != nullptr) {
        dialog->layout()->activate();
    }
    dialog->resize(dialog->width(), dialog->minimumSizeHint().height());
}

bool isReferenced(const Chunk* chunk) {
    return chunk != nullptr && chunk->frameBase() != nullptr &&
           chunk->frameBase()->transform().isComplete();
}

void buildExportFrames(FrameRangeGroup& frames, QWidget* parent, const char* context) {
    frames.build(parent, context);
    frames.setRefusal("Errors", "The custom range names no frame of the chunk (frames 1 to %1).");
}

void resetExportFrames(const FrameRangeGroup& frames, const Chunk* chunk) {
    frames.adaptTo(chunk);
    frames.checkAll();
}

bool readExportFrames(const FrameRangeGroup& frames, const Chunk* chunk, std::set<int>& chosen,
                      QString& why) {
    std::set<std::uint64_t> picked;
    if (!frames.choose(chunk, picked, why)) {
        return false;
    }
    chosen.clear();
    for (const std::uint64_t i : picked) {
        chosen.insert(static_cast<int>(i));
    }
    return true;
}

void ShiftEdits::build(QWidget* parent) {
    const char* names[] = {"editShiftX", "editShiftY", "editShiftZ"};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        edits[i] = new QLineEdit(parent);
        edits[i]->setObjectName(names[i]);
    }
}

void ShiftEdits::reset() {
    for (QLineEdit* e : edits) {
        e->setText(QString::number(0.0, 'g', 6));
    }
}

void ShiftEdits::setEnabled(bool enabled) {
    for (QLineEdit* e : edits) {
        e->setEnabled(enabled);
    }
}

bool ShiftEdits::read(std::array<double, 3>& shift, QString& why) const {
    std::array<double, 3> values{};
    for (std::size_t i = 0; i < edits.size(); ++i) {
        bool ok = false;
        const double v = edits[i]->text().trimmed().toDouble(&ok);
        if (ok && !std::isfinite(v)) {
            why = errorText("The shift must be a finite number.");
            return false;
        }
        values[i] = ok ? -v : 0.0;
    }
    shift = values;
    return true;
}

void CameraScope::build(QWidget* parent, const char* context) {
    group = new QGroupBox(QCoreApplication::translate(context, "Apply to"), parent);
    group->setObjectName("groupApplyTo");
    auto* grid = new QGridLayout(group);
    const auto radio = [&](const char* name, const char* text, int row, int column) {
        auto* r = new QRadioButton(QCoreApplication::translate(context, text), group);
        r->setObjectName(name);
        grid->addWidget(r, row, column);
        return r;
    };
    radioAll = radio("radioCamerasAll", "All cameras", 0, 0);
    radioWorkspace = radio("radioCamerasWorkspace", "Entire workspace", 0, 1);
    radioSelection = radio("radioCamerasSelection", "Selected cameras", 1, 0);
    radioCurrent = radio("radioCamerasCurrent", "Current photo", 1, 1);
}

void CameraScope::show(bool hasCurrentPhoto, bool hasSelectedCameras) {
    radioCurrent->setEnabled(hasCurrentPhoto);
    radioSelection->setEnabled(hasSelectedCameras);
    (hasCurrentPhoto      ? radioCurrent
     : hasSelectedCameras ? radioSelection
                          : radioAll)
        ->setChecked(true);
}

int CameraScope::applyTo() const {
    if (radioCurrent->isChecked()) {
        return 0;
    }
    if (radioSelection->isChecked()) {
        return 1;
    }
    return radioWorkspace->isChecked() ? 3 : 2;
}

bool templateStaysInFolder(const QString& text) {
    if (text.startsWith('/') || text.startsWith('\\') || (text.size() > 1 && text[1] == ':')) {
        return false;
    }
    const QStringList parts = QString(text).replace('\\', '/').split('/');
    return std::none_of(parts.begin(), parts.end(), [](const QString& p) { return p == ".."; });
}

bool readPrecision(const QLineEdit* edit, int& precision, QString& why) {
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok, 10);
    if (!edit->isEnabled()) {
        precision = ok ? value : 0;
        return true;
    }
    // Text that reads as 0 would write coordinates without decimals and without a word.
    if (!ok || value < 0 || value > kMaxPrecision) {
        why = errorText("The precision must be a whole number from 0 to %1.").arg(kMaxPrecision);
        return false;
    }
    precision = value;
    return true;
}

bool readPositiveSize(const QLineEdit* edit, const QString& what, double& size, QString& why) {
    bool ok = false;
    const double value = edit->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) {
        why = errorText("%1 must be a positive number.").arg(what);
        return false;
    }
    size = value;
    return true;
}

}  // namespace orb::internal
