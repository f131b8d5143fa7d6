#include "tasks/planned_outputs.h"

#include <map>
#include <stdexcept>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/output_path_guard.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

// "chunk \"north\"", or "chunk 3" for one without a label.
std::string chunkName(const PlannedOutput& o) {
    return o.chunkLabel.empty() ? "chunk " + std::to_string(o.chunkKey)
                                : "chunk \"" + o.chunkLabel + "\"";
}

// The object and frame of an output within its chunk: "camera \"A\" of frame 2", "" for the
// chunk's own file.
std::string withinChunk(const PlannedOutput& o) {
    std::string text = o.file.object;
    if (o.frame > 0) {
        text += (text.empty() ? "frame " : " of frame ") + std::to_string(o.frame);
    }
    return text;
}

// The two writers of one file, as a refusal names them.
std::string writers(const PlannedOutput& a, const PlannedOutput& b) {
    const std::string inA = withinChunk(a);
    const std::string inB = withinChunk(b);
    if (a.chunkKey == b.chunkKey) {
        return inA + " and " + inB + " of " + chunkName(a);
    }
    if (inA.empty() && inB.empty()) {
        if (!a.chunkLabel.empty() && a.chunkLabel == b.chunkLabel) {
            return "two chunks labelled \"" + a.chunkLabel + "\"";
        }
        const auto named = [](const PlannedOutput& o) {
            return o.chunkLabel.empty() ? std::to_string(o.chunkKey) : "\"" + o.chunkLabel + "\"";
        };
        return "the chunks " + named(a) + " and " + named(b);
    }
    const auto place = [](const std::string& within, const PlannedOutput& o) {
        return (within.empty() ? "" : within + " of ") + chunkName(o);
    };
    return place(inA, a) + " and " + place(inB, b);
}

bool sameObject(const PlannedOutput& a, const PlannedOutput& b) {
    return a.chunkKey == b.chunkKey && a.frame == b.frame && a.file.object == b.file.object;
}

}  // namespace

void planTaskOutputs(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                     const std::vector<std::shared_ptr<Frame>>& frames,
                     std::vector<PlannedOutput>& out) {
    if (!chunk || !task.namesOutputs()) {
        return;
    }
    const auto add = [&](const std::vector<TaskOutput>& files, std::int64_t frame) {
        for (const TaskOutput& file : files) {
            out.push_back({file, task.name(), chunk->label(), chunk->key(), frame});
        }
    };
    try {
        if (task.scope() == ChunkScope) {
            add(task.chunkOutputs(chunk), 0);
            return;
        }
        if (task.scope() != FrameScope) {
            return;
        }
    } catch (const std::exception&) {
        return;  // its run fails alike, writing nothing
    }
    const bool numbered = chunk->frameCount() > 1;
    for (const std::shared_ptr<Frame>& frame : frames) {
        if (!frame) {
            continue;
        }
        try {
            add(task.frameOutputs(frame), numbered ? std::int64_t(frame->index()) + 1 : 0);
        } catch (const std::exception&) {
            // Its run fails alike, writing nothing.
        }
    }
}

namespace {

// The first output naming the file of another object's earlier output: its key and why; an
// empty key when there is none.
struct SharedOutput {
    std::string key, why, task;
};

SharedOutput firstSharedOutput(const std::vector<PlannedOutput>& outputs) {
    OutputPathGuard guard(GuardedPaths{});
    std::map<std::string, std::size_t> first;  // the first output of each name, as given
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const PlannedOutput& o = outputs[i];
        if (o.file.path.empty()) {
            continue;
        }
        std::string other;
        if (guard.claim(o.file.path, other) == OutputPathGuard::Clash::None) {
            first.emplace(o.file.path, i);
            continue;
        }
        const auto earlier = first.find(other);
        if (earlier == first.end() || sameObject(outputs[earlier->second], o)) {
            continue;  // the same file of the same object again: nothing of another is lost
        }
        const PlannedOutput& a = outputs[earlier->second];
        std::string why = writers(a, o) + " both write \"" + o.file.path + "\"";
        if (a.file.key != o.file.key) {
            why += " (as \"" + a.file.key + "\" and \"" + o.file.key + "\")";
        }
        return {o.file.key, why, o.task};
    }
    return {};
}

}  // namespace

std::string sharedOutputRefusal(const std::vector<PlannedOutput>& outputs, bool withTask) {
    const SharedOutput shared = firstSharedOutput(outputs);
    if (shared.key.empty()) {
        return std::string();
    }
    const std::string text = task_parameter_error(shared.key, shared.why).what();
    return withTask ? "task '" + shared.task + "': " + text : text;
}

void refuseSharedOutputs(const std::vector<PlannedOutput>& outputs) {
    const SharedOutput shared = firstSharedOutput(outputs);
    if (!shared.key.empty()) {
        throw task_parameter_error(shared.key, shared.why);
    }
}

}  // namespace orb
