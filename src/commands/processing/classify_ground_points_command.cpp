/*
 * Readies a ground classification job by two separate routes. The interactive one,
 * configureChunk(), loads three stored numbers into the embedded task, lets the base class
 * configure the chunk, then stores the accepted numbers and fixes the target classes. The batch
 * one goes through properties(), which copies task values into the property members, and
 * applyProperties(), which copies them back after editing.
 */
#include "commands/processing/classify_ground_points_command.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/framework/point_classes.h"
#include "commands/processing/processing_settings.h"

namespace orb {

namespace {

constexpr std::int32_t kGroundClass = 2;
constexpr std::int32_t kLowPointClass = 7;

// A stored double read through single precision, as the dialog keeps it.
double readStored(QSettings& s, const FloatTextSetting& setting, double current) {
    return static_cast<double>(setting.value(s, static_cast<float>(current)));
}

}  // namespace

bool CommandClassifyGroundPoints::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicableTo(chunk)) {
        return false;
    }
    QSettings s;
    embeddedTask.cellSize = readStored(s, setting::kDenseClassifyCellSize, embeddedTask.cellSize);
    embeddedTask.maxAngle = readStored(s, setting::kDenseClassifyMaxAngle, embeddedTask.maxAngle);
    embeddedTask.maxDistance =
        readStored(s, setting::kDenseClassifyMaxDistance, embeddedTask.maxDistance);
    // A refusal returns before the writes below, so the stored settings keep their old values,
    // though the task already holds the ones just read.
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    setting::kDenseClassifyCellSize.setValue(s, static_cast<float>(embeddedTask.cellSize));
    setting::kDenseClassifyMaxAngle.setValue(s, static_cast<float>(embeddedTask.maxAngle));
    setting::kDenseClassifyMaxDistance.setValue(s, static_cast<float>(embeddedTask.maxDistance));
    // Set after the base call, so these targets replace whatever the task held; the batch route
    // does not pass here and keeps its own.
    embeddedTask.classToLow = kLowPointClass;
    embeddedTask.classToGround = kGroundClass;
    return true;
}

std::vector<CommandProperty*> CommandClassifyGroundPoints::properties() {
    constexpr const char* kContext = "ClassifyGroundPointsDialog";
    // -1 lies outside the class codes, which start at 0, so "Any class" cannot collide with one.
    fillProperty(from_, kContext, "From", embeddedTask.classFrom, {{"Any class", -1}});
    for (int code = 0; code < kNamedPointClasses; ++code) {
        from_.addChoice(pointClassName(code), code);
    }
    fillProperty(angle_, kContext, "Max angle (deg)", embeddedTask.maxAngle);
    fillProperty(distance_, kContext, "Max distance (m)", embeddedTask.maxDistance);
    fillProperty(cell_, kContext, "Cell size (m)", embeddedTask.cellSize);
    return {&from_, &angle_, &distance_, &cell_};
}

void CommandClassifyGroundPoints::applyProperties() {
    // An invalid QVariant converts to 0, so without this return an untouched job would lose all
    // four values. Testing one member is enough because properties() fills the four together.
    if (!from_.value.isValid()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.classFrom = from_.value.toInt();
    embeddedTask.maxAngle = angle_.value.toDouble();
    embeddedTask.maxDistance = distance_.value.toDouble();
    embeddedTask.cellSize = cell_.value.toDouble();
}

}  // namespace orb
