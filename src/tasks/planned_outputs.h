#pragma once

// The files one job will write, chunk by chunk, frame by frame and camera by camera, and the one
// check that keeps them apart: before the first file is written, every output template of the
// job is expanded for every chunk, frame and camera it will write (AbstractTask::frameOutputs and
// chunkOutputs, the names the run itself gives), and a job in which two of them name one file is
// refused, naming the parameter and the two chunks (and the cameras or frames where they differ).
// Whether a template holds "{chunklabel}" does not matter: names that differ run, names that meet
// do not ("b" and "_b" under "{chunklabel:_>2}", two chunks of the same photos under
// "{filename}", an unclosed field that stays as written).
//
// Two names are one file as the file system sees them: equal once resolved (links followed, "."
// and ".." taken away: utf8::resolvedPath), or two names of one existing file (a hard link), as
// OutputPathGuard (foundation/output_path_guard.h) compares an export's outputs.
//
// Several jobs. A batch's jobs (and a network batch's tasks) run one after another, and the files
// of each are judged against those of the jobs before it (OutputLedger): a file an earlier job
// writes for another object (another chunk, frame or camera), or for the same object by another
// task (a model and then points written to one ".ply"), refuses the later job, naming both
// writers. The same task writing the same object's file again (an export repeated after a rebuild)
// loses nothing of another and runs. A file a job reads (an import's: AbstractTask::frameInputs)
// ends what the jobs before it wrote there: the order the user gave says that file was made for
// that job, so a later job may write it again (an export, its import into another chunk, the next
// chunk's export to the same file). A main file read ends the claim on its companions too: the
// files its task named after it for the same object from the same parameter (a model's material
// library and texture pages, the pages after a texture's first, an orthophoto's side files),
// which the import reads with it.
//
// Threads: no state of its own; the document is read through its accessors. Fails: as each says.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/output_path_guard.h"
#include "tasks/task.h"

namespace orb {

class Chunk;
class Frame;

// One file a job will write: what its task names, and for which chunk and frame.
struct PlannedOutput {
    TaskOutput file;
    std::string task;        // the task's name ("ExportModel")
    std::string chunkLabel;  // the chunk's label
    std::int32_t chunkKey = -1;
    std::int64_t frame = 0;  // the frame's number (its place in the chunk plus 1) when the chunk
                             // has several frames; 0 when it has one
    std::string writer;      // who writes it among several jobs ("Job 1 (Export Model)", "task
                             // 'ExportModel'"); empty within one run
};

// The files `task` will write on `chunk`: a chunk task's chunkOutputs, a frame task's
// frameOutputs for each of `frames` (frames of the chunk), appended to `out`. A chunk or frame
// whose data cannot be read is left out: its own run meets the same failure and writes nothing.
// Fails: the task_parameter_error of a name the run refuses (a field wider than a file name, a
// name longer than one, a path outside its template's folder or the network root: see
// tasks/output_paths.h), so that every road that plans a job refuses it as its run would,
// before any file of it is written.
void planTaskOutputs(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                     const std::vector<std::shared_ptr<Frame>>& frames,
                     std::vector<PlannedOutput>& out);
// The files `task` will read on `chunk` (chunkInputs, or frameInputs of each of `frames`),
// appended to `out`; those that cannot be named are left out, as planTaskOutputs does.
void planTaskInputs(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                    const std::vector<std::shared_ptr<Frame>>& frames,
                    std::vector<std::string>& out);

// What tells a later reader that the files `task` reads on `chunk` (chunkInputs) are the ones an
// earlier read found: each one's size and time of change ("<bytes> <nanoseconds>"), which a
// network mount gives every machine alike; "" for a file not there. Fails: as chunkInputs.
std::vector<std::string> chunkInputStamps(const AbstractTask& task,
                                          const std::shared_ptr<Chunk>& chunk);

// An output naming the file of an earlier one for another object: the parameter whose template
// names it, why (the two writers and the file) and the task that would write it. An empty key
// when there is none.
struct SharedOutput {
    std::string key, why, task;

    bool found() const { return !key.empty(); }
    // As a task_parameter_error gives it: "Invalid parameter \"path\": <why>".
    std::string text() const;
};

// The files of the jobs of one run taken so far, job after job in the order they run.
// Threads: one thread at a time.
class OutputLedger {
  public:
    // Takes the files of the next job: `reads` (those it reads, before it writes anything) end
    // what earlier jobs wrote there, a main file's companions with it; then its `writes`, in the
    // order it writes them, each output's main file first. When one of
    // them names the file of an earlier write (of this job or an earlier one, no read between)
    // for another object, or for the same object by another task, nothing is taken and that
    // output is returned:
    // Invalid parameter "path": the chunks "b" and "_b" both write "/out/m_b.obj"
    // Invalid parameter "path": camera "IMG_1.JPG" of chunk "a" and camera "IMG_1.JPG" of chunk
    // "b" both write "/u/IMG_1.JPG"
    // Invalid parameter "path": chunk "north" in Job 1 (Export Model) and chunk "south" in Job 3
    // (Export Model) both write "/out/model.obj"
    // (writers are named where they differ). Otherwise none is found and every file is taken.
    SharedOutput take(const std::vector<std::string>& reads,
                      const std::vector<PlannedOutput>& writes);

  private:
    // Forgets the files taken that are `file`, and the companions taken with them.
    void release(const std::string& file);

    OutputPathGuard guard_{GuardedPaths{}};
    std::map<std::string, PlannedOutput> first_;  // the first output of each name, as given
    // Of each companion taken (a material library, a texture page after the first), the main
    // file it was planned with, as given: both are first_'s names.
    std::map<std::string, std::string> companionOf_;
};

// Refuses `outputs` (the files of one run) when they may not all be written: the first output
// that names the file of an earlier one for another object, as OutputLedger::take finds it.
// Nothing happens when every file is written once, or only for the same object again.
// Fails: task_parameter_error naming the parameter, with the text OutputLedger::take gives.
void refuseSharedOutputs(const std::vector<PlannedOutput>& outputs);

}  // namespace orb
