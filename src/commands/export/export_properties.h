#pragma once

// The batch editor's view of the export commands: the property records a command hands out
// (AbstractCommand::properties) and the conversions its applyProperties uses. A coordinate system
// travels in a QVariant of the meta type registered under the name "CoordinateSystem".
//
// Conventions: records are refilled on every call (choices and children emptied first, so
// nothing duplicates); texts go into tasks as UTF-8; a value that holds no coordinate system
// gives the system of kind none. A number the editor cannot read (text, NaN) keeps the field's
// value instead of becoming 0, and a no-data value keeps its fraction.
//
// Owns: PropertyList owns its records; the pointers it hands out stay valid while it lives.
// Threads: the interface thread. Fails: never on ordinary input.

#include <QString>
#include <QVariant>
#include <array>
#include <deque>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "commands/framework/command_property.h"
#include "crs/coordinate_system.h"

namespace orb {

// A command's property records, made on first use, at stable addresses.
class PropertyList {
  public:
    // The record at `index`, made empty on first use.
    CommandProperty& at(std::size_t index);

  private:
    std::deque<CommandProperty> items_;
};

// Sets name (translated in `context`; untranslated when null) and value, emptying the choices and
// the children.
CommandProperty& setProperty(CommandProperty& p, const char* context, const char* name,
                             const QVariant& value);
// The "Path" record (context "BatchJobDialog"): a save-file path with an empty caption.
CommandProperty& setPathProperty(CommandProperty& p, const std::string& path,
                                 const QString& filter);
// Adds the choices (labels translated in `context`, untranslated when null).
void addChoices(CommandProperty& p, const char* context,
                std::initializer_list<std::pair<const char*, int>> choices);

// The record's text as UTF-8.
std::string utf8Of(const CommandProperty& p);
// The record's number, `fallback` when it is no finite number.
double doubleOf(const CommandProperty& p, double fallback);
int intOf(const CommandProperty& p, int fallback);

// The region records: "Use custom region" with its four children, from a box (min x, min y,
// max x, max y; empty when a maximum is below its minimum), and back (the empty box when the
// switch is off). `children` are the four records of the corners.
void setRegionProperties(CommandProperty& use, std::array<CommandProperty*, 4> children,
                         const std::array<double, 4>& region, const char* context);
std::array<double, 4> regionOf(const CommandProperty& use,
                               const std::array<CommandProperty*, 4>& children,
                               const std::array<double, 4>& current);

}  // namespace orb
