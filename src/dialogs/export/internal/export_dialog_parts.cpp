#include "dialogs/export/internal/export_dialog_parts.h"

#include <QHBoxLayout>
#include <QLayout>
#include <QMessageBox>
#include <QStringList>

#include <algorithm>
#include <cmath>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "gui/models/index_list.h"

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

void ExportFrameGroup::build(QWidget* parent, const char* context) {
    group = new QGroupBox(QCoreApplication::translate(context, "Frames"), parent);
    group->setObjectName("groupFrames");
    auto* grid = new QGridLayout(group);
    radioAll = new QRadioButton(QCoreApplication::translate(context, "All frames"), group);
    radioAll->setObjectName("radioFrameAll");
    radioAll->setChecked(true);
    radioCurrent = new QRadioButton(QCoreApplication::translate(context, "Current frame"), group);
    radioCurrent->setObjectName("radioFrameCurrent");
    radioRange = new QRadioButton(QCoreApplication::translate(context, "Custom range:"), group);
    radioRange->setObjectName("radioFrameRange");
    editRange = new QLineEdit("1", group);
    editRange->setObjectName("editFrameRange");
    editRange->setEnabled(false);
    grid->addWidget(radioAll, 0, 0);
    grid->addWidget(radioCurrent, 1, 0);
    grid->addWidget(radioRange, 2, 0);
    grid->addWidget(editRange, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    QObject::connect(radioRange, &QRadioButton::toggled, editRange, &QLineEdit::setEnabled);
}

void ExportFrameGroup::show(const Chunk* chunk) {
    if (chunk != nullptr && chunk->frameCount() == 1) {
        group->hide();
    }
    radioAll->setChecked(true);
}

bool ExportFrameGroup::read(const Chunk* chunk, std::set<int>& frames, QString& why) const {
    std::set<int> chosen;
    const std::size_t count = chunk != nullptr ? chunk->frameCount() : 0;
    if (chunk == nullptr) {
        // Nothing to choose from: the command's own default (every frame).
    } else if (radioCurrent->isChecked()) {
        chosen.insert(static_cast<int>(chunk->currentFrameIndex()));
    } else if (radioRange->isChecked()) {
        for (const std::size_t i : parseIndexList(editRange->text(), count)) {
            chosen.insert(static_cast<int>(i));
        }
        if (chosen.empty()) {
            // An empty set means every frame to the command: a typo must not widen the choice.
            why = errorText("The custom range names no frame of the chunk (frames 1 to %1).")
                      .arg(count);
            return false;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            chosen.insert(static_cast<int>(i));
        }
    }
    frames = std::move(chosen);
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
