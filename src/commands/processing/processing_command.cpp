/*
 * Shared plumbing for the processing commands: refusing a chunk with an exception, testing all
 * frames of a chunk, and turning values into editable properties and back. The region pair works
 * as a round trip, with the flag property deciding whether the four bounds count at all. Groups
 * store plain pointers to their children, so the caller's property objects must stay in place for
 * as long as the group is used.
 */
#include "commands/processing/processing_command.h"

#include <QCoreApplication>
#include <limits>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

void throwNotApplicable(const std::string& why) {
    throw std::runtime_error("Operation not applicable" +
                             (why.empty() ? "" : ": the chunk " + why));
}

bool everyFrameHas(const std::shared_ptr<Chunk>& chunk, bool (Frame::*has)() const) {
    if (!chunk) {
        return false;
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->framesNoLoad();
    // Without this test the loop below would pass over an empty list and answer true, so a chunk
    // with no frames would count as fully processed.
    if (frames.empty()) {
        return false;
    }
    for (const std::shared_ptr<Frame>& frame : frames) {
        if (!((*frame).*has)()) {
            return false;
        }
    }
    return true;
}

void fillProperty(CommandProperty& property, const char* context, const char* name,
                  const QVariant& value, std::initializer_list<PropertyChoice> choices) {
    property.setName(QCoreApplication::translate(context, name));
    property.setValue(value);
    property.clearChoices();
    for (const PropertyChoice& c : choices) {
        property.addChoice(QCoreApplication::translate(context, c.label), c.value);
    }
}

void fillGroup(CommandProperty& group, const char* context, const char* name,
               std::vector<CommandProperty*> children) {
    group.setName(QCoreApplication::translate(context, name));
    // An invalid QVariant replaces any earlier value, so the header carries a name and children
    // but nothing to edit.
    group.setValue(QVariant());
    group.children = std::move(children);
}

void fillRegionProperties(CommandProperty& use, std::array<CommandProperty, 4>& bounds,
                          const char* context, const std::array<double, 4>& region) {
    // Equal edges pass: {3, 3, 3, 3} is a valid region. {5, 0, 2, 9} is not, since 5 > 2, and its
    // bounds are then shown as 0. A NaN edge fails the comparison too.
    const bool valid = region[0] <= region[2] && region[1] <= region[3];
    static constexpr const char* kNames[4] = {"Region min X", "Region min Y", "Region max X",
                                              "Region max Y"};
    use.children.clear();
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        fillProperty(bounds[i], context, kNames[i], valid ? region[i] : 0.0);
        use.children.push_back(&bounds[i]);
    }
    use.setName(QCoreApplication::translate(context, "Use custom region"));
    use.setValue(valid);
    use.clearChoices();
}

std::array<double, 4> regionFromProperties(const CommandProperty& use,
                                           const std::array<CommandProperty, 4>& bounds) {
    if (!use.value.toBool()) {
        // Each minimum lies above its maximum, so passing this box to fillRegionProperties clears
        // the flag again.
        constexpr double kMax = std::numeric_limits<double>::max();
        return {kMax, kMax, -kMax, -kMax};
    }
    return {bounds[0].value.toDouble(), bounds[1].value.toDouble(), bounds[2].value.toDouble(),
            bounds[3].value.toDouble()};
}

}  // namespace orb
