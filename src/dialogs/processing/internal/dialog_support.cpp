#include "dialogs/processing/internal/dialog_support.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QWidget>
#include <limits>

#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb::internal {

IntValidator::IntValidator(bool allowSigns, QObject* parent)
    : QValidator(parent), allowSigns_(allowSigns) {}

QValidator::State IntValidator::validate(QString& input, int& pos) const {
    const QLocale locale;
    const QString group = locale.groupSeparator();
    QString text = input.trimmed();
    if (!group.isEmpty()) {
        text.remove(group);
    }
    QString sign;
    if (allowSigns_ && !text.isEmpty() && (text[0] == '+' || text[0] == '-')) {
        sign = text.left(1);
        text.remove(0, 1);
    }
    for (const QChar c : text) {
        if (!c.isDigit()) {
            if (input.size() == 1) {
                input = locale.toString(0);
                pos = input.size();
                return Acceptable;
            }
            return Invalid;
        }
    }
    // The cursor stays after the same digit: count the digits before it.
    int digitsBefore = 0;
    for (int i = 0; i < pos && i < input.size(); ++i) {
        digitsBefore += input[i].isDigit() ? 1 : 0;
    }
    QString grouped;
    for (int i = 0; i < text.size(); ++i) {
        if (i > 0 && (text.size() - i) % 3 == 0) {
            grouped += group;
        }
        grouped += text[i];
    }
    input = sign + grouped;
    int newPos = sign.size();
    for (int seen = 0; newPos < input.size() && seen < digitsBefore; ++newPos) {
        seen += input[newPos].isDigit() ? 1 : 0;
    }
    pos = newPos;
    return Acceptable;
}

int localeToInt(const QString& text) {
    bool ok = false;
    const qlonglong v = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
        return 0;
    }
    return static_cast<int>(v);
}

QString localeToString(int value) {
    return QLocale().toString(value);
}

QString chunkRowText(const Chunk& chunk, const char* context) {
    QString text = QString::fromStdString(chunk.label()) + " (" +
                   QCoreApplication::translate(context, "%n cameras", nullptr,
                                               static_cast<int>(chunk.cameraCount()));
    if (chunk.markerCount() != 0) {
        text += ", " + QCoreApplication::translate(context, "%n markers", nullptr,
                                                   static_cast<int>(chunk.markerCount()));
    }
    if (chunk.frameCount() != 1) {
        text += ", " + QCoreApplication::translate(context, "%n frames", nullptr,
                                                   static_cast<int>(chunk.frameCount()));
    }
    text += ")";
    const ChunkTransform t = chunk.frameBase()->transform();
    if (t.hasRotation && t.hasTranslation && t.hasScale) {
        text += " [R]";
    } else if (t.hasScale) {
        text += " [S]";
    }
    return text;
}

QIcon chunkIcon(bool enabled) {
    return QIcon(enabled ? ":/images/icon16_chunk_enabled.png"
                         : ":/images/icon16_chunk_disabled.png");
}

QString pointClassName(int pointClass) {
    static const char* const kNames[kNamedPointClasses] = {
        QT_TRANSLATE_NOOP("PointClasses", "Created (never classified)"),
        QT_TRANSLATE_NOOP("PointClasses", "Unclassified"),
        QT_TRANSLATE_NOOP("PointClasses", "Ground"),
        QT_TRANSLATE_NOOP("PointClasses", "Low Vegetation"),
        QT_TRANSLATE_NOOP("PointClasses", "Medium Vegetation"),
        QT_TRANSLATE_NOOP("PointClasses", "High Vegetation"),
        QT_TRANSLATE_NOOP("PointClasses", "Building"),
        QT_TRANSLATE_NOOP("PointClasses", "Low Point (noise)"),
        QT_TRANSLATE_NOOP("PointClasses", "Model Key-point (mass point)"),
        QT_TRANSLATE_NOOP("PointClasses", "Water"),
        QT_TRANSLATE_NOOP("PointClasses", "Rail"),
        QT_TRANSLATE_NOOP("PointClasses", "Road Surface"),
        QT_TRANSLATE_NOOP("PointClasses", "Overlap Points"),
        QT_TRANSLATE_NOOP("PointClasses", "Wire - Guard (Shield)"),
        QT_TRANSLATE_NOOP("PointClasses", "Wire - Conductor (Phase)"),
        QT_TRANSLATE_NOOP("PointClasses", "Transmission Tower"),
        QT_TRANSLATE_NOOP("PointClasses", "Wire-structure Connector"),
        QT_TRANSLATE_NOOP("PointClasses", "Bridge Deck"),
        QT_TRANSLATE_NOOP("PointClasses", "High Noise"),
    };
    if (pointClass < 0 || pointClass >= kNamedPointClasses) {
        return {};
    }
    return QCoreApplication::translate("PointClasses", kNames[pointClass]);
}

QString pointClassesText(const std::set<int>& classes) {
    if (classes.empty()) {
        return QCoreApplication::translate("PointClasses", "All");
    }
    QStringList names;
    for (const int c : classes) {
        const QString name = pointClassName(c);
        names << (name.isEmpty() ? QString::number(c) : name);
    }
    return names.join(", ");
}

void makeCollapsible(QGroupBox* box) {
    box->setCheckable(true);
    QObject::connect(box, &QGroupBox::toggled, box, [box](bool expanded) {
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->setVisible(expanded);
        }
        box->setMaximumHeight(expanded ? QWIDGETSIZE_MAX : 16);
    });
}

void warnUser(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, "Kestrin Orbisculp", text, QMessageBox::Ok, parent);
    box.setObjectName("warningBox");
    box.exec();
}

void informUser(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, "Kestrin Orbisculp", text, QMessageBox::Ok, parent);
    box.setObjectName("informationBox");
    box.exec();
}

}  // namespace orb::internal
