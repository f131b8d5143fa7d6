/*
 * Turns the frame positions chosen in a dialog into one task copy per frame, and carries an
 * interactive export from its remembered settings to a checked configuration. Positions become
 * frames in exportFrames or framesOfChunks, and frameRuns pairs each frame with a copy of the
 * task. The local run, the network records and the planned outputs of a frame task take their
 * copies from frameRuns, so a change to the numbering there reaches all three alike. Only the
 * copies get numbered paths; the command's own task keeps the path that was configured.
 */
#include "commands/export/export_command.h"

#include <QCoreApplication>
#include <stdexcept>

#include "commands/processing/command_choosers.h"
#include "crs/coordinate_system.h"
#include "crs/projections.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "project/loading/workspace.h"
#include "tasks/network_base_path.h"
#include "tasks/task_params.h"

namespace orb {

std::vector<std::shared_ptr<Frame>> exportFrames(const std::shared_ptr<Chunk>& chunk,
                                                 const std::set<std::uint64_t>& positions) {
    if (!chunk) {
        throw null_chunk();
    }
    // An empty set stands for every frame, so a caller that filters positions must not pass on a
    // set that the filtering emptied.
    if (positions.empty()) {
        return chunk->framesByKeys(chunk->frameKeys());
    }
    std::set<std::size_t> places;
    for (std::uint64_t p : positions) {
        places.insert(static_cast<std::size_t>(p));
    }
    const KeySet keys = chunk->frameKeysAt(places);
    if (keys.empty()) {
        // A choice of frames none of which exists is not a choice of every frame.
        throw std::runtime_error("No frame to export");
    }
    std::vector<std::shared_ptr<Frame>> frames = chunk->framesByKeys(keys);
    // Sorting by index makes the walk and the file numbers run upward through the chunk, whatever
    // order the lookup by keys gave.
    std::sort(frames.begin(), frames.end(),
              [](const std::shared_ptr<Frame>& a, const std::shared_ptr<Frame>& b) {
                  return a->index() < b->index();
              });
    return frames;
}

std::string numberedFramePath(const std::string& path, std::size_t number) {
    // A path with the field returns before the slashes are touched, so its backslashes stay as
    // they were.
    if (path.find("{frame") != std::string::npos) {
        return path;
    }
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Splitting off the folder first keeps a dot in a folder name from being taken for the
    // extension: "/a.b/model" with 3 gives "/a.b/model3". With an extension, "C:\out\model.obj"
    // and 3 split into "C:/out/", "model" and ".obj" and give "C:/out/model3.obj", forward slashes
    // included.
    const std::size_t slash = p.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return folder + base + std::to_string(number) + ext;
}

void forEachExportFrame(const std::vector<std::shared_ptr<Frame>>& frames,
                        const ProgressCallback& progress,
                        const std::function<void(std::size_t, const std::shared_ptr<Frame>&,
                                                 const ProgressCallback&)>& step) {
    const std::size_t n = frames.size();
    for (std::size_t i = 0; i < n; ++i) {
        // With four frames, the second one (i = 1) gets the slice from 25 to 50. With no frames
        // the loop body never runs, so nothing is divided by zero.
        const double from = 100.0 * static_cast<double>(i) / static_cast<double>(n);
        const double to = 100.0 * static_cast<double>(i + 1) / static_cast<double>(n);
        const ProgressAdaptor part(progress, from, to);
        step(i, frames[i], part);
        // Reports the end of the slice even when the step itself reported no progress.
        progress.setProgress(to);
    }
}

std::string kmzRefusal(const CoordinateSystem& system, const std::string& what) {
    if (!system.isGeographic() && !system.isProjected()) {
        return "KMZ export needs a geographic or projected coordinate system (KMZ is geographic, "
               "in WGS 84): this " +
               what + " is in " +
               (system.isValid() ? "local coordinates" : "no coordinate system") + ".";
    }
    CoordinateSystem wgs84;
    // The order matters: the datum of wgs84 is read only after init succeeded. A failed init gives
    // the same refusal as a datum with no supported transformation.
    if (!wgs84.init("EPSG::4326") || !isDatumTransformSupported(system.datum(), wgs84.datum())) {
        return "Transformation to WGS84 is not available.";
    }
    return {};
}

int settingInt(QSettings& settings, const QString& key, int fallback) {
    bool ok = false;
    // An absent key already yields the fallback from value(); a stored text such as "abc" makes
    // toInt return 0 with ok false, and ok is what tells that from a stored 0.
    const int value = settings.value(key, fallback).toInt(&ok);
    return ok ? value : fallback;
}

std::string joinedFilters(std::span<const FormatFilter> table) {
    std::string joined;
    for (const FormatFilter& f : table) {
        // The separator goes before each filter but the first, so three filters A, B and C give
        // "A;;B;;C" with nothing trailing, the form Qt file dialogs split on.
        joined += (joined.empty() ? "" : ";;") + std::string(f.filter);
    }
    return joined;
}

// The first row with the format wins. The fallback must not be null, since it is turned into a
// std::string.
std::string filterOfFormat(std::span<const FormatFilter> table, std::int32_t format,
                           const char* fallback) {
    for (const FormatFilter& f : table) {
        if (f.format == format) {
            return f.filter;
        }
    }
    return fallback;
}

std::int32_t formatOfFilter(std::span<const FormatFilter> table, const std::string& filter,
                            std::int32_t current) {
    for (const FormatFilter& f : table) {
        // The whole filter text is compared, so the dialog must hand back exactly the text it was
        // offered from the table.
        if (filter == f.filter) {
            return f.format;
        }
    }
    return current;
}

std::vector<FormatFilter> rasterFormatFilters(RasterKind kind) {
    std::vector<FormatFilter> filters;
    for (const RasterFormatRow& row : rasterFormats()) {
        if (row.holds(kind)) {
            // The entry keeps a pointer to the filter text, not a copy, so that text must outlive
            // the returned vector.
            filters.push_back({row.filter(kind), row.code});
        }
    }
    return filters;
}

ExportOutput rasterFileOutput(RasterKind kind) {
    const std::vector<FormatFilter> formats = rasterFormatFilters(kind);
    // The first format's filter is read as the fallback even when TIFF is found, so the kind needs
    // at least one row in the format table.
    return ExportOutput::file(joinedFilters(formats),
                              filterOfFormat(formats, RasterFormatTiff, formats[0].filter),
                              "export");
}

bool ExportCommand::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!applicable(chunk)) {
        return false;
    }
    if (const std::string why = refusal(chunk); !why.empty()) {
        commandDialogs().showError(why);
        return false;
    }
    QSettings settings;
    try {
        readSettings(settings, chunk);
        // Only the order is fixed here. askOutput calls output() again, so an output asked after
        // the options follows what the option dialog set.
        const bool outputFirst = output(chunk).beforeOptions;
        if (outputFirst && !askOutput(settings, chunk)) {
            return false;
        }
        if (!AbstractCommand::configureChunk(chunk)) {
            return false;
        }
        if (!outputFirst) {
            // An entry the task refuses is refused before anything is remembered or asked; the
            // options are remembered before their file is asked for, so that a cancelled file
            // dialog keeps them for the next time.
            ExportCommand::checkConfiguration(chunk);
            writeSettings(settings, chunk);
            if (!askOutput(settings, chunk)) {
                return false;
            }
        }
        // This call is virtual, so a command's own rules and questions run now, when the output is
        // known; the qualified call above ran only the base check of the task's parameters.
        checkConfiguration(chunk);
    } catch (const export_declined&) {
        // export_declined is itself a std::runtime_error, so its handler has to stand before the
        // general one, or a declined question would be shown as a failure.
        return false;
    } catch (const std::exception& e) {
        // A refused entry says why and changes nothing on disk.
        commandDialogs().showFailure(e);
        return false;
    }
    // When the output follows the options this is the second write, and it can also store what
    // takeOutput changed after the first.
    writeSettings(settings, chunk);
    return true;
}

bool ExportCommand::askOutput(QSettings& settings, const std::shared_ptr<Chunk>& chunk) {
    const ExportOutput out = output(chunk);
    // No output to ask for counts as answered: the configuration goes on and takeOutput is not
    // called.
    if (out.kind == ExportOutput::None) {
        return true;
    }
    // Starts as the preselected filter and is handed to the file dialog, which leaves the user's
    // choice in it; for a folder it passes through unchanged.
    std::string filter = out.selectedFilter;
    const std::string place =
        out.kind == ExportOutput::Folder
            ? commandChoosers().folder("", out.folderKey)
            : commandChoosers().saveFileChoosingFilter("", out.filters, out.folderKey, filter);
    if (place.empty()) {
        return false;  // cancelled
    }
    return takeOutput(settings, chunk, place, filter);
}

std::string ExportCommand::refusal(const std::shared_ptr<Chunk>&) const {
    return {};
}

void ExportCommand::readSettings(QSettings&, const std::shared_ptr<Chunk>&) {}

void ExportCommand::writeSettings(QSettings&, const std::shared_ptr<Chunk>&) {}

ExportOutput ExportCommand::output(const std::shared_ptr<Chunk>&) const {
    return {};
}

bool ExportCommand::takeOutput(QSettings&, const std::shared_ptr<Chunk>&, const std::string&,
                               const std::string&) {
    return true;
}

void ExportCommand::checkConfiguration(const std::shared_ptr<Chunk>&) {
    // A command without a task has nothing to check and passes.
    if (const AbstractTask* t = task()) {
        t->validateParams();
    }
}

std::vector<std::string*> ExportCommand::outputPaths(AbstractTask&) const {
    return {};
}

std::vector<std::vector<std::shared_ptr<Frame>>> ExportCommand::framesOfChunks(
    const std::vector<std::shared_ptr<Chunk>>& chunks) const {
    // Null and skipped chunks leave no entry, so a place in the result does not match the same
    // place in `chunks`.
    std::vector<std::vector<std::shared_ptr<Frame>>> all;
    for (const std::shared_ptr<Chunk>& c : chunks) {
        if (!c) {
            continue;
        }
        if (frameIndices.empty()) {
            all.push_back(exportFrames(c, {}));
            continue;
        }
        // A chunk with fewer frames than the positions chosen is skipped, not widened.
        std::vector<std::uint64_t> present;
        for (std::uint64_t p : frameIndices) {
            // Positions {0, 7} on a chunk of three frames leave {0}; {7} alone leaves nothing, and
            // the chunk adds no entry.
            if (p < c->frameCount()) {
                present.push_back(p);
            }
        }
        if (!present.empty()) {
            all.push_back(exportFrames(c, {present.begin(), present.end()}));
        }
    }
    return all;
}

std::vector<ExportCommand::FrameRun> ExportCommand::frameRuns(
    const std::vector<std::vector<std::shared_ptr<Frame>>>& byChunk,
    const std::function<std::unique_ptr<AbstractTask>()>& copyOf) const {
    std::vector<FrameRun> runs;
    for (const auto& chunkFrames : byChunk) {
        for (const std::shared_ptr<Frame>& frame : chunkFrames) {
            FrameRun run{frame, copyOf()};
            // The count is taken per chunk: the frame at place 4 exported alone keeps "model.obj",
            // but together with another frame of its chunk it gets "model5.obj". Callers must
            // therefore pass all the frames a chunk exports together, or the names change.
            if (chunkFrames.size() > 1) {
                // The pointers lead into this run's copy, so renaming leaves the other copies and
                // the command's task alone.
                for (std::string* p : outputPaths(*run.task)) {
                    *p = numberedFramePath(*p, frame->index() + 1);
                }
            }
            runs.push_back(std::move(run));
        }
    }
    return runs;
}

std::vector<PlannedOutput> ExportCommand::plannedOutputs(
    const std::vector<std::shared_ptr<Chunk>>& chunks) {
    AbstractTask* t = task();
    if (t == nullptr || t->scope() != FrameScope) {
        return AbstractCommand::plannedOutputs(chunks);
    }
    std::vector<PlannedOutput> outputs;
    for (const std::shared_ptr<Chunk>& chunk : chunks) {
        std::vector<std::vector<std::shared_ptr<Frame>>> frames;
        try {
            // Chunks are taken one at a time so that a failure drops only that chunk's plans, and
            // so that each planned output is tied to its chunk.
            frames = framesOfChunks({chunk});
        } catch (const std::exception&) {
            continue;  // its own run meets the same failure
        }
        // Each frame's copy numbered as the run numbers it.
        for (const FrameRun& run : frameRuns(frames, [t] { return t->copy(); })) {
            planTaskOutputs(*run.task, chunk, {run.frame}, outputs);
        }
    }
    return outputs;
}

std::vector<std::vector<std::shared_ptr<Frame>>> ExportCommand::framesByChunk(
    const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk) {
        throw null_chunk();
    }
    if (!wholeWorkspace) {
        std::vector<std::vector<std::shared_ptr<Frame>>> one{exportFrames(chunk, frameIndices)};
        // The cast is needed because the check plans through plannedOutputs, which is not const.
        // Here the frames are found first, so a choice that matches no frame is reported before
        // any clash of names.
        const_cast<ExportCommand*>(this)->checkChunkOutputs({chunk});
        return one;
    }
    const std::shared_ptr<Workspace> workspace = workspaceOf(chunk);
    if (!workspace) {
        throw null_document();
    }
    const std::vector<std::shared_ptr<Chunk>> chunks = workspace->chunks();
    // All chunks are checked together, because the names of two chunks can meet even when each
    // chunk is fine alone.
    const_cast<ExportCommand*>(this)->checkChunkOutputs(chunks);
    std::vector<std::vector<std::shared_ptr<Frame>>> all = framesOfChunks(chunks);
    // framesOfChunks skips chunks silently, so a choice that fits none of them, such as position 9
    // where no chunk has ten frames, has to be refused here.
    if (all.empty()) {
        throw std::runtime_error("No frame to export");
    }
    return all;
}

void ExportCommand::exportFramesOf(const std::shared_ptr<Chunk>& chunk,
                                   const ProgressCallback& progress, AbstractTask& exportTask,
                                   const std::function<std::unique_ptr<AbstractTask>()>& copyOf) {
    // Each frame's task is prepared (and checked) before the first file is written.
    std::vector<FrameRun> runs = frameRuns(framesByChunk(chunk), copyOf);
    // Filled in the order of `runs`, so the index that the walk passes to the step also picks the
    // frame's own copy.
    std::vector<std::shared_ptr<Frame>> frames;
    for (const FrameRun& run : runs) {
        run.task->validateParams();
        frames.push_back(run.frame);
    }
    forEachExportFrame(
        frames, progress,
        [&](std::size_t i, const std::shared_ptr<Frame>& frame, const ProgressCallback& part) {
            runs[i].task->applyToFrame(frame, part);
            // The copy did the work and holds the results; this hook is where a command can carry
            // them back to its own task.
            afterFrame(exportTask, *runs[i].task);
        });
}

void ExportCommand::afterFrame(AbstractTask&, AbstractTask&) {}

bool ExportCommand::frameTaskRecords(std::vector<NetworkTask>& tasks,
                                     const std::vector<std::shared_ptr<Chunk>>& chunks,
                                     const std::function<std::unique_ptr<AbstractTask>()>& copyOf) {
    if (!supportsNetwork(nullptr)) {
        return false;
    }
    std::vector<std::vector<std::shared_ptr<Frame>>> byChunk;
    // The first chunk serves only to find the workspace. framesByChunk also checks the outputs,
    // which is why only the other branch calls checkChunkOutputs itself.
    if (wholeWorkspace && !chunks.empty()) {
        // "Entire workspace" reaches the nodes as records for every chunk, not the one shown.
        byChunk = framesByChunk(chunks.front());
    } else {
        for (const std::shared_ptr<Chunk>& chunk : chunks) {
            // Unlike framesOfChunks, exportFrames throws for a chunk that has none of the chosen
            // positions, and that ends the whole call.
            byChunk.push_back(exportFrames(chunk, frameIndices));
        }
        checkChunkOutputs(chunks);
    }
    const PathRoot root{networkBasePath()};
    // Records are gathered apart and appended at the end, so an error while a task is saved leaves
    // the caller's list as it was.
    std::vector<NetworkTask> made;
    for (const auto& frames : byChunk) {
        if (frames.empty()) {
            continue;
        }
        // One record per chunk of one frame, else one per frame, each with its numbered paths.
        for (const FrameRun& run : frameRuns({frames}, copyOf)) {
            ParamMap params;
            run.task->saveParams(params, root);
            if (frames.size() == 1) {
                made.emplace_back(run.task->name(), params, frames);
            } else {
                made.emplace_back(run.task->name(), params,
                                  std::vector<std::shared_ptr<Frame>>{run.frame});
            }
        }
    }
    tasks.insert(tasks.end(), made.begin(), made.end());
    return true;
}

}  // namespace orb
