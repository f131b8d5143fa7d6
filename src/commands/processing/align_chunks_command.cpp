/*
 * Lets a user set up and run chunk alignment on a document. configureDocument() loads the stored
 * matching settings into the embedded task, runs the base class's configuration step, and saves
 * the settings only if that step succeeds. Around an edit, properties() copies the task's values
 * into the property fields and applyProperties() copies them back, so the embedded task is the
 * state that all these steps share. The method, the reference chunk and the mask choice are not
 * written to the settings.
 */
#include "commands/processing/align_chunks_command.h"

#include <QCoreApplication>
#include <QSettings>

#include "commands/processing/processing_settings.h"
#include "document/model/chunk.h"
#include "gui/models/scene.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

constexpr const char* kChunksContext = "AlignChunksDialog";

}  // namespace

bool CommandAlignChunks::isApplicable(const std::shared_ptr<Workspace>& document) {
    // Applicability is asked of a default-constructed task, so the answer does not depend on this
    // command's parameters. The null test comes first and makes a missing document plainly
    // inapplicable.
    return document && TaskAlignChunks().isApplicableToDocument(document);
}

bool CommandAlignChunks::configureDocument(const std::shared_ptr<Workspace>& document) {
    if (!isApplicable(document)) {
        return false;
    }
    TaskAlignChunks& t = embeddedTask;
    QSettings s;
    t.matchBlobThreshold = setting::kMatchBlobThreshold.value(s, t.matchBlobThreshold);
    t.matchDownscale = setting::kMatchDownscale.value(s, t.matchDownscale);
    t.matchTreeCount = setting::kMatchNtrees.value(s, t.matchTreeCount);
    t.matchNeighbourChecks = setting::kMatchNeighbourChecks.value(s, t.matchNeighbourChecks);
    t.matchPointLimit = setting::kMatchPointLimit.value(s, t.matchPointLimit);
    // The raw number is kept beside the task's bool because saving needs it: a stored 2 turns
    // preselection on here, and 2 is written back if it stays on.
    const int storedPairs = setting::kMatchSelectPairs.value(s, t.matchSelectPairs ? 1 : 0);
    t.matchSelectPairs = storedPairs != 0;
    // Not read from the settings and not saved below, so each configuration starts without the
    // mask constraint, whatever the task held before.
    t.matchFilterMask = false;
    // Leaving here skips the writes below, so a refused configuration leaves the stored settings
    // as they were, although the task already holds the loaded values.
    if (!AbstractCommand::configureDocument(document)) {
        return false;
    }
    setting::kMatchBlobThreshold.setValue(s, t.matchBlobThreshold);
    setting::kMatchDownscale.setValue(s, t.matchDownscale);
    setting::kMatchNtrees.setValue(s, t.matchTreeCount);
    setting::kMatchNeighbourChecks.setValue(s, t.matchNeighbourChecks);
    setting::kMatchPointLimit.setValue(s, t.matchPointLimit);
    // Align Photos keeps its preselection mode under this key: only on or off changes here.
    setting::kMatchSelectPairs.setValue(
        s, !t.matchSelectPairs ? 0 : (storedPairs != 0 ? storedPairs : 1));
    return true;
}

std::vector<CommandProperty*> CommandAlignChunks::properties() {
    fillProperty(method_, kChunksContext, "Method", embeddedTask.alignMethod,
                 {{"Point based", 0}, {"Marker based", 1}, {"Camera based", 2}});
    reference_.setName(QCoreApplication::translate(kChunksContext, "Reference chunk"));
    // The property object outlives the call, so without clearing, a second call would list the
    // chunks twice.
    reference_.clearChoices();
    // This choice is present even without a scene or workspace, when no chunks can be listed.
    reference_.addChoice(QCoreApplication::translate("BatchJobDialog", "None"),
                         QVariant::fromValue<uint>(TaskAlignChunks::kNoChunk));
    if (Scene* scene = Scene::instance()) {
        if (const std::shared_ptr<Workspace> w = scene->workspace()) {
            for (const std::shared_ptr<Chunk>& chunk : w->chunkHandles()) {
                // The key is the value and the label is only display text, so chunks with equal
                // labels remain distinct choices.
                reference_.addChoice(QString::fromStdString(chunk->label()),
                                     QVariant::fromValue<uint>(static_cast<uint>(chunk->key())));
            }
        }
    }
    reference_.setValue(QVariant::fromValue<uint>(embeddedTask.reference));
    fillProperty(accuracy_, "AlignPhotosDialog", "Accuracy", embeddedTask.matchDownscale,
                 {{"Highest", 0}, {"High", 1}, {"Medium", 2}, {"Low", 4}, {"Lowest", 8}});
    fillProperty(points_, kChunksContext, "Point limit", embeddedTask.matchPointLimit);
    fillProperty(pairs_, kChunksContext, "Preselect image pairs", embeddedTask.matchSelectPairs);
    fillProperty(mask_, kChunksContext, "Constrain features by mask", embeddedTask.matchFilterMask);
    fillGroup(general_, "AlignPhotosDialog", "General", {&method_, &reference_});
    fillGroup(matching_, kChunksContext, "Image Matching", {&accuracy_, &points_, &pairs_, &mask_});
    return {&general_, &matching_};
}

void CommandAlignChunks::applyProperties() {
    // The groups get their children in properties(). Applying before that would overwrite the task
    // with fields that were never filled.
    if (general_.children.empty()) {
        return;  // never handed out: nothing was edited
    }
    embeddedTask.alignMethod = method_.value.toInt();
    embeddedTask.matchDownscale = accuracy_.value.toInt();
    embeddedTask.matchSelectPairs = pairs_.value.toInt() != 0;
    embeddedTask.matchPointLimit = points_.value.toInt();
    embeddedTask.matchFilterMask = mask_.value.toInt() != 0;
    embeddedTask.reference = reference_.value.toUInt();
}

}  // namespace orb
