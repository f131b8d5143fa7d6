/*
 * Carries out the two seamline edits, one shared template serving both. A local run and a network
 * run take the same route: the template hands its own task to a current-frame helper, which
 * applies it or appends its record to the task list. The commands add only their gate, where
 * configureChunk decides whether the chunk is worked on.
 */
#include "commands/processing/orthomosaic_edit_commands.h"

#include <QCoreApplication>

#include "commands/processing/internal/command_frames.h"

namespace orb {

template <class Task, int Type>
void OrthomosaicEditCommand<Task, Type>::processChunk(const std::shared_ptr<Chunk>& chunk,
                                                      const ProgressCallback& progress) {
    internal::applyToCurrentFrame(task_, chunk, progress);
}

template <class Task, int Type>
bool OrthomosaicEditCommand<Task, Type>::createChunkTasks(
    std::vector<NetworkTask>& tasks, const std::vector<std::shared_ptr<Chunk>>& chunks) {
    internal::appendCurrentFrameRecord(task_, tasks, chunks);
    return true;
}

// The template's member bodies stand in this source file, so other sources link against these two
// instantiations; a further pair of task and type needs its own line.
template class OrthomosaicEditCommand<TaskResetOrthomosaic, 61>;
template class OrthomosaicEditCommand<TaskUpdateOrthomosaic, 74>;

bool CommandResetOrthomosaic::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskResetOrthomosaic().isApplicableToChunk(chunk);
}

bool CommandResetOrthomosaic::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    return isApplicable(chunk);
}

bool CommandUpdateOrthomosaic::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskUpdateOrthomosaic().isApplicableToChunk(chunk);
}

bool CommandUpdateOrthomosaic::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    // Tested first, so a chunk that fails the predicate is refused without a question.
    if (!isApplicable(chunk)) {
        return false;
    }
    const std::string question =
        QCoreApplication::translate("Confirmations", "Apply all edits to orthomosaic?")
            .toStdString();
    return commandDialogs().ask(question, false) == CommandDialogs::Yes;
}

}  // namespace orb
