/*
 * Holds a setting's value with its optional choices and path details, and turns the value into
 * display text. The choices are two parallel lists searched from the front, so the first of
 * several equal entries wins. Two free functions wrap a coordinate system in a QVariant and unwrap
 * it.
 */
#include "commands/framework/command_property.h"

#include <QCoreApplication>
#include <QLocale>
#include <set>

namespace orb {

CommandProperty::CommandProperty(const QString& name, const QVariant& value)
    : name(name), value(value) {}

void CommandProperty::setOpenFile(const QString& caption, const QString& filter) {
    isPath = true;
    pathMode = OpenFile;
    this->caption = caption;
    this->filter = filter;
}

void CommandProperty::setSaveFile(const QString& caption, const QString& filter) {
    isPath = true;
    pathMode = SaveFile;
    this->caption = caption;
    this->filter = filter;
}

void CommandProperty::setFolder(const QString& caption) {
    isPath = true;
    pathMode = Folder;
    this->caption = caption;
    // Drops a filter left from an earlier use as a file path.
    filter.clear();
}

void CommandProperty::clearChoices() {
    choiceLabels.clear();
    choiceValues.clear();
}

void CommandProperty::addChoice(const QString& label, const QVariant& value) {
    choiceLabels.append(label);
    choiceValues.append(value);
}

QString CommandProperty::labelForValue(const QVariant& v) const {
    // Both lists are public and could differ in length, so the search ends with the shorter one.
    for (qsizetype i = 0; i < choiceValues.size() && i < choiceLabels.size(); ++i) {
        if (choiceValues[i] == v) {
            return choiceLabels[i];
        }
    }
    return QString();
}

QVariant CommandProperty::valueForLabel(const QString& label) const {
    for (qsizetype i = 0; i < choiceValues.size() && i < choiceLabels.size(); ++i) {
        if (choiceLabels[i] == label) {
            return choiceValues[i];
        }
    }
    return QVariant();
}

QString CommandProperty::valueText() const {
    // Tested before the choices, so a bool shows as Yes or No even when it has choice labels.
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool() ? QCoreApplication::translate("BatchJobDialog", "Yes")
                              : QCoreApplication::translate("BatchJobDialog", "No");
    }
    // A value outside the choices gives empty text here and does not fall through to the formats
    // below.
    if (!choiceValues.isEmpty()) {
        return labelForValue(value);
    }
    if (value.typeId() == QMetaType::Int) {
        // The locale may group digits: 6000 reads 6,000 in US English.
        return QLocale().toString(value.toInt());
    }
    if (value.typeId() == QMetaType::QVariantList) {
        // The set sorts and drops repeats: 7, 2, 7 gives "2, 7".
        std::set<int> classes;
        for (const QVariant& element : value.toList()) {
            classes.insert(element.toInt());
        }
        QStringList parts;
        for (int c : classes) {
            parts.append(QString::number(c));
        }
        return parts.join(", ");
    }
    return value.toString();
}

QVariant coordinateSystemVariant(const CoordinateSystem& crs) {
    // The static makes the registration run once, on the first call.
    static const int registered = qRegisterMetaType<CoordinateSystem>("CoordinateSystem");
    (void)registered;
    return QVariant::fromValue(crs);
}

CoordinateSystem coordinateSystemOf(const QVariant& value) {
    // The type must match exactly; no conversion is tried, so a string or a null variant gives the
    // default system.
    if (value.metaType() == QMetaType::fromType<CoordinateSystem>()) {
        return value.value<CoordinateSystem>();
    }
    return CoordinateSystem();
}

}  // namespace orb
