#include "commands/processing/marker_commands.h"

#include <QCoreApplication>
#include <QSettings>
#include <stdexcept>

#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"

namespace orb {

namespace {

struct TargetKind {
    const char* label;  // context DetectMarkersDialog
    int value;
};

constexpr TargetKind kTargetKinds[] = {{"Circular 12 bit", 3},
                                       {"Circular 16 bit", 5},
                                       {"Circular 20 bit", 7},
                                       {"Cross (non coded)", 8},
                                       {"Circle (non coded)", 9}};

QString detectText(const char* text) {
    return QCoreApplication::translate("DetectMarkersDialog", text);
}

}  // namespace

// --- Detect Markers ---

bool CommandDetectMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskDetectMarkers().isApplicableToChunk(chunk);
}

std::vector<CommandProperty*> CommandDetectMarkers::properties() {
    markerType_.setName(detectText("Marker type"));
    markerType_.clearChoices();
    for (const TargetKind& kind : kTargetKinds) {
        markerType_.addChoice(detectText(kind.label), kind.value);
    }
    markerType_.setValue(task_.targetType);
    tolerance_.setName(detectText("Tolerance"));
    tolerance_.setValue(task_.tolerance);
    inverted_.setName(detectText("Inverted"));
    inverted_.setValue(task_.inverted);
    return {&markerType_, &tolerance_, &inverted_};
}

void CommandDetectMarkers::applyProperties() {
    // Only the five offered kinds; any other number keeps the kind the job had.
    const int kind = markerType_.value.toInt();
    for (const TargetKind& offered : kTargetKinds) {
        if (offered.value == kind) {
            task_.targetType = kind;
        }
    }
    task_.tolerance = tolerance_.value.toInt();
    task_.inverted = inverted_.value.toBool();
}

bool CommandDetectMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    QSettings settings;
    task_.targetType = setting::kTargetType.value(settings, task_.targetType);
    task_.tolerance = setting::kTargetTolerance.value(settings, task_.tolerance);
    task_.inverted = setting::kTargetInverted.value(settings, task_.inverted);
    task_.extended = setting::kTargetExtended.value(settings, task_.extended);
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    setting::kTargetType.setValue(settings, task_.targetType);
    setting::kTargetTolerance.setValue(settings, task_.tolerance);
    setting::kTargetInverted.setValue(settings, task_.inverted);
    return true;
}

// --- Refine Markers ---

bool CommandRefineMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskRefineMarkers().isApplicableToChunk(chunk);
}

bool CommandRefineMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    const std::shared_ptr<Frame> frame = chunk->currentFrame();
    const int selected = frame ? static_cast<int>(frame->selectedMarkerKeys().size()) : 0;
    const std::string question =
        QCoreApplication::translate("Confirmations", "Refine projections for %n markers?", nullptr,
                                    selected)
            .toStdString();
    return commandDialogs().ask(question, true) == CommandDialogs::Yes;
}

// --- Track Markers ---

bool CommandTrackMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskTrackMarkers().isApplicableToChunk(chunk);
}

bool CommandTrackMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    task_.frameStart = static_cast<std::int32_t>(chunk->currentFrameIndex());
    task_.frameEnd = static_cast<std::int32_t>(chunk->frameCount()) - 1;
    return AbstractCommand::configureChunk(chunk);
}

void CommandTrackMarkers::processChunk(const std::shared_ptr<Chunk>& chunk,
                                       const ProgressCallback& progress) {
    if (!chunk) {
        throw null_chunk();
    }
    // A frame number typed or stored beyond the chunk would otherwise be clamped silently to
    // the last frame and track over a range nobody chose.
    const auto count = static_cast<std::int64_t>(chunk->frameCount());
    if (task_.frameStart >= count || task_.frameEnd >= count) {
        throw std::runtime_error("Frame index out of range");
    }
    AbstractCommand::processChunk(chunk, progress);
}

}  // namespace orb
