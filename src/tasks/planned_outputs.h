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
// Threads: no state of its own; the document is read through its accessors. Fails: as each says.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
};

// The files `task` will write on `chunk`: a chunk task's chunkOutputs, a frame task's
// frameOutputs for each of `frames` (frames of the chunk), appended to `out`. A chunk or frame
// whose names cannot be made (its data cannot be read, a path its run refuses) is left out: its
// own run meets the same failure and writes nothing.
void planTaskOutputs(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                     const std::vector<std::shared_ptr<Frame>>& frames,
                     std::vector<PlannedOutput>& out);

// Why `outputs` may not all be written: the first output that names the file of an earlier one
// for another object (another chunk, frame, camera), as a task_parameter_error's text:
// Invalid parameter "path": the chunks "b" and "_b" both write "/out/m_b.obj"
// Invalid parameter "path": camera "IMG_1.JPG" of chunk "a" and camera "IMG_1.JPG" of chunk "b"
// both write "/u/IMG_1.JPG"
// With `withTask` the task is named first ("task 'ExportModel': Invalid parameter ..."). Empty
// when every file is written once, or only for the same object again.
std::string sharedOutputRefusal(const std::vector<PlannedOutput>& outputs, bool withTask = false);

// Fails: task_parameter_error with sharedOutputRefusal's text, naming the parameter.
void refuseSharedOutputs(const std::vector<PlannedOutput>& outputs);

}  // namespace orb
