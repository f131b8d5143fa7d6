#include "commands/processing/classify_ground_points_command.h"

namespace orb {

std::vector<CommandProperty*> CommandClassifyGroundPoints::properties() {
    constexpr const char* kContext = "ClassifyGroundPointsDialog";
    fillProperty(from_, kContext, "From", embeddedTask.classFrom, {{"Any class", -1}});
    fillProperty(angle_, kContext, "Max angle (deg)", embeddedTask.maxAngle);
    fillProperty(distance_, kContext, "Max distance (m)", embeddedTask.maxDistance);
    fillProperty(cell_, kContext, "Cell size (m)", embeddedTask.cellSize);
    return {&from_, &angle_, &distance_, &cell_};
}

void CommandClassifyGroundPoints::applyProperties() {
    if (!from_.value.isValid()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.classFrom = from_.value.toInt();
    embeddedTask.maxAngle = angle_.value.toDouble();
    embeddedTask.maxDistance = distance_.value.toDouble();
    embeddedTask.cellSize = cell_.value.toDouble();
}

}  // namespace orb
