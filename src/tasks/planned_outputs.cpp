#include "tasks/planned_outputs.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <tuple>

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

// Where an output is written from: "camera \"A\" of chunk \"north\"", "chunk \"north\"".
std::string place(const PlannedOutput& o) {
    const std::string within = withinChunk(o);
    return (within.empty() ? "" : within + " of ") + chunkName(o);
}

// The two writers of one file, as a refusal names them.
std::string writers(const PlannedOutput& a, const PlannedOutput& b) {
    if (a.writer != b.writer) {
        // Two jobs: each named, with what it writes the file for.
        const auto in = [](const PlannedOutput& o) {
            return o.writer.empty() ? place(o) : place(o) + " in " + o.writer;
        };
        return in(a) + " and " + in(b);
    }
    const std::string inA = withinChunk(a);
    const std::string inB = withinChunk(b);
    if (a.chunkKey == b.chunkKey) {
        if (inA.empty() && inB.empty()) {
            return "the tasks '" + a.task + "' and '" + b.task + "' of " + chunkName(a);
        }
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
    return place(a) + " and " + place(b);
}

// The same file of the same object by the same task: written again, it replaces only its own
// earlier copy (an export repeated after a rebuild).
bool writtenAgain(const PlannedOutput& a, const PlannedOutput& b) {
    return a.chunkKey == b.chunkKey && a.frame == b.frame && a.file.object == b.file.object &&
           a.task == b.task;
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
            out.push_back({file, task.name(), chunk->label(), chunk->key(), frame, ""});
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
    } catch (const task_parameter_error&) {
        throw;  // the names themselves are refused: the run would refuse them on every road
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
        } catch (const task_parameter_error&) {
            throw;  // as above
        } catch (const std::exception&) {
            // Its run fails alike, writing nothing.
        }
    }
}

std::vector<std::string> chunkInputStamps(const AbstractTask& task,
                                          const std::shared_ptr<Chunk>& chunk) {
    std::vector<std::string> stamps;
    for (const std::string& input : task.chunkInputs(chunk)) {
        std::error_code ec;
        const auto file = std::filesystem::u8path(input);
        const std::uintmax_t size = std::filesystem::file_size(file, ec);
        const auto changed =
            ec ? std::filesystem::file_time_type() : std::filesystem::last_write_time(file, ec);
        stamps.push_back(ec ? std::string()
                            : std::to_string(size) + " " +
                                  std::to_string(changed.time_since_epoch().count()));
    }
    return stamps;
}

void planTaskInputs(const AbstractTask& task, const std::shared_ptr<Chunk>& chunk,
                    const std::vector<std::shared_ptr<Frame>>& frames,
                    std::vector<std::string>& out) {
    if (!chunk || !task.namesInputs()) {
        return;
    }
    const auto add = [&](const std::vector<std::string>& files) {
        out.insert(out.end(), files.begin(), files.end());
    };
    try {
        if (task.scope() == ChunkScope) {
            add(task.chunkInputs(chunk));
        } else if (task.scope() == FrameScope) {
            for (const std::shared_ptr<Frame>& frame : frames) {
                if (frame) {
                    add(task.frameInputs(frame));
                }
            }
        }
    } catch (const std::exception&) {
        // Its run fails alike, reading nothing.
    }
}

std::string SharedOutput::text() const {
    return found() ? std::string(task_parameter_error(key, why).what()) : std::string();
}

void OutputLedger::release(const std::string& file) {
    OutputPathGuard read(GuardedPaths{});
    std::string other;
    if (read.claim(file, other) != OutputPathGuard::Clash::None) {
        return;
    }
    bool released = false;
    for (auto it = first_.begin(); it != first_.end();) {
        if (read.check(it->first, other) == OutputPathGuard::Clash::Output) {
            companionOf_.erase(it->first);
            it = first_.erase(it);
            released = true;
        } else {
            ++it;
        }
    }
    // The companions written with the file go with it: an import of a model reads its material
    // library and texture pages too.
    for (auto it = companionOf_.begin(); it != companionOf_.end();) {
        if (read.check(it->second, other) == OutputPathGuard::Clash::Output) {
            first_.erase(it->first);
            it = companionOf_.erase(it);
            released = true;
        } else {
            ++it;
        }
    }
    if (!released) {
        return;
    }
    // The guard keeps what it took: the files still held are taken again.
    guard_ = OutputPathGuard(GuardedPaths{});
    for (const auto& [path, output] : first_) {
        (void)guard_.claim(path, other);
    }
}

SharedOutput OutputLedger::take(const std::vector<std::string>& reads,
                                const std::vector<PlannedOutput>& writes) {
    OutputLedger next = *this;  // kept only when every write may be taken
    for (const std::string& file : reads) {
        if (!file.empty()) {
            next.release(file);
        }
    }
    // The last main file of each output (one parameter of one object by one writer), which the
    // companions after it go with.
    std::map<
        std::tuple<std::int32_t, std::int64_t, std::string, std::string, std::string, std::string>,
        std::string>
        mains;
    for (const PlannedOutput& o : writes) {
        if (o.file.path.empty()) {
            continue;
        }
        const auto output =
            std::make_tuple(o.chunkKey, o.frame, o.file.object, o.file.key, o.task, o.writer);
        std::string main;
        if (!o.file.companion) {
            mains[output] = o.file.path;
        } else if (const auto found = mains.find(output); found != mains.end()) {
            main = found->second;
        }
        std::string other;
        if (next.guard_.claim(o.file.path, other) == OutputPathGuard::Clash::None) {
            next.first_.emplace(o.file.path, o);
            if (!main.empty()) {
                next.companionOf_[o.file.path] = main;
            }
            continue;
        }
        const auto earlier = next.first_.find(other);
        if (earlier == next.first_.end() || writtenAgain(earlier->second, o)) {
            continue;  // nothing of another is lost
        }
        const PlannedOutput& a = earlier->second;
        std::string why = writers(a, o) + " both write \"" + o.file.path + "\"";
        if (a.file.key != o.file.key) {
            why += " (as \"" + a.file.key + "\" and \"" + o.file.key + "\")";
        }
        return {o.file.key, why, o.task};
    }
    *this = std::move(next);
    return {};
}

void refuseSharedOutputs(const std::vector<PlannedOutput>& outputs) {
    const SharedOutput shared = OutputLedger().take({}, outputs);
    if (shared.found()) {
        throw task_parameter_error(shared.key, shared.why);
    }
}

}  // namespace orb
