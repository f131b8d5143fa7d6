/*
 * Fills the records a command shows in the batch editor and turns the edited values back into
 * text, numbers and boxes. The setters overwrite the caller's record in place, and setProperty
 * drops its choices and children, so addChoices and the linking of children must come after it.
 * The number readers take a fallback, which is how unreadable input leaves a field as it was.
 */
#include "commands/export/export_properties.h"

#include <QCoreApplication>
#include <cfloat>
#include <cmath>

namespace orb {

CommandProperty& PropertyList::at(std::size_t index) {
    while (items_.size() <= index) {
        // Growing a deque at its back leaves references to older elements valid. Asking an empty
        // list for index 3 makes records 0 to 3.
        items_.emplace_back();
    }
    return items_[index];
}

CommandProperty& setProperty(CommandProperty& p, const char* context, const char* name,
                             const QVariant& value) {
    p.setName(context != nullptr ? QCoreApplication::translate(context, name)
                                 : QString::fromUtf8(name));
    p.setValue(value);
    p.clearChoices();
    p.children.clear();
    return p;
}

CommandProperty& setPathProperty(CommandProperty& p, const std::string& path,
                                 const QString& filter) {
    setProperty(p, "BatchJobDialog", "Path", QString::fromStdString(path));
    p.setSaveFile(QString(), filter);
    return p;
}

void addChoices(CommandProperty& p, const char* context,
                std::initializer_list<std::pair<const char*, int>> choices) {
    for (const auto& [label, value] : choices) {
        p.addChoice(context != nullptr ? QCoreApplication::translate(context, label)
                                       : QString::fromUtf8(label),
                    value);
    }
}

std::string utf8Of(const CommandProperty& p) {
    return p.value.toString().toStdString();
}

double doubleOf(const CommandProperty& p, double fallback) {
    bool ok = false;
    const double v = p.value.toDouble(&ok);
    // A conversion can succeed and still give NaN or infinity, so ok alone is not enough.
    return ok && std::isfinite(v) ? v : fallback;
}

int intOf(const CommandProperty& p, int fallback) {
    bool ok = false;
    const int v = p.value.toInt(&ok);
    return ok ? v : fallback;
}

void setRegionProperties(CommandProperty& use, std::array<CommandProperty*, 4> children,
                         const std::array<double, 4>& region, const char* context) {
    // Equal bounds count as set. The box regionOf returns for a switched-off region fails this
    // test, so its corners show 0 instead of DBL_MAX.
    const bool set = region[0] <= region[2] && region[1] <= region[3];
    setProperty(use, context, "Use custom region", set);
    const char* names[4] = {"Region min X", "Region min Y", "Region max X", "Region max Y"};
    for (std::size_t i = 0; i < 4; ++i) {
        setProperty(*children[i], context, names[i], set ? region[i] : 0.0);
        use.children.push_back(children[i]);
    }
}

std::array<double, 4> regionOf(const CommandProperty& use,
                               const std::array<CommandProperty*, 4>& children,
                               const std::array<double, 4>& current) {
    if (!use.value.toBool()) {
        return {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    }
    std::array<double, 4> region{};
    for (std::size_t i = 0; i < 4; ++i) {
        region[i] = doubleOf(*children[i], current[i]);
    }
    return region;
}

}  // namespace orb
