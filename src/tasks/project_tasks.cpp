// Loading and saving projects as tasks.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/elapsed.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/utf8.h"
#include "project/archive/project_xml_elements.h"
#include "project/loading/orz_workspace_document.h"
#include "project/loading/project_file.h"
#include "project/loading/workspace.h"
#include "project/saving/project_archive_writer.h"
#include "tasks/editing_tasks.h"

namespace orb {

namespace {

// The form the task works on: canonical when the file exists, forward slashes.
std::string taskPath(const std::string& path) {
    std::string out = utf8::canonicalPath(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The XML frame writer reads one process-wide switch for photo paths. A save sets it for its
// own duration only, under a lock that keeps two saves of different modes apart, and puts the
// earlier value back however the save ends.
class PhotoPathModeScope {
  public:
    explicit PhotoPathModeScope(bool absolute)
        : lock_(mutex()), previous_(ProjectXmlElements::absolutePaths.exchange(absolute)) {}
    ~PhotoPathModeScope() { ProjectXmlElements::absolutePaths.store(previous_); }
    PhotoPathModeScope(const PhotoPathModeScope&) = delete;
    PhotoPathModeScope& operator=(const PhotoPathModeScope&) = delete;

  private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    std::lock_guard<std::mutex> lock_;
    bool previous_;
};

void saveZipped(const TaskSaveProject& task, Workspace& document, const OutputClaim& claim,
                const ProgressCallback& progress) {
    // Written under a name of its own beside the project and moved over it only once whole (the
    // writer's last progress report, which may still stop it, comes before the move); a stopped
    // or failed save leaves nothing behind.
    ProjectArchiveWriter writer;
    (void)writer.setVersion(task.version);  // an unknown version keeps the current one
    writer.setAbsolutePaths(task.absolutePaths);
    writer.setCompressionLevel(task.compressionLevel);
    writer.setChunkKeys(task.chunkKeys);
    writer.setLeaveOutWhatHasNoPlace(task.leaveOutWhatHasNoPlace);
    writer.setOutputUse(claim.use());
    if (!writer.save(document, task.path, progress)) {
        throw std::runtime_error("Can't save project: " + writer.error());
    }
    if (task.chunkKeys.empty() && document.dataPath().empty()) {
        document.setPath(task.path);
    }
}

// What a save writes that was no file of the document before: the file it is saved to, and for
// a project file its data archive. The document's own file is its own data to write; any other
// name is claimed as an export is, so that no save lands on a photo, on the project's own files
// or on another program's open project, nor replaces anything but a regular file.
OutputClaim saveClaim(const std::string& path, const Workspace& document) {
    if (path == document.path()) {
        return OutputClaim(path, OutputUse::ProjectData);
    }
    std::vector<std::string> paths{path};
    if (fileExtensionLower(path) == ".orx") {
        const std::string folder = directoryName(path);
        paths.push_back((folder.empty() ? std::string(".") : folder) + "/" + baseName(path) +
                        ".files/project.zip");
    }
    return OutputClaim(paths, OutputUse::Export);
}

void saveXml(const TaskSaveProject& task, Workspace& document, const ProgressCallback& progress) {
    // One message says why: the save's reason, or the file that failed under it.
    const SaveFailures failures;
    if (task.path == document.path()) {
        if (!document.saveData(progress)) {
            throw std::runtime_error(failures.message());
        }
        return;
    }
    const std::shared_ptr<Workspace> saved =
        task.chunkKeys.empty() ? document.saveAll(task.path, progress)
                               : document.saveProject(task.path, task.chunkKeys, progress);
    if (!saved) {
        throw std::runtime_error(failures.message());
    }
}

// Reads every chunk, frame and component but the masks, so the opened project is whole in
// memory.
void readEverything(Workspace& document, const ProgressCallback& progress) {
    const std::vector<std::int32_t> keys = document.chunkKeys();
    const double n = static_cast<double>(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ProgressAdaptor chunkRange(progress, 100.0 * static_cast<double>(i) / n,
                                   100.0 * static_cast<double>(i + 1) / n);
        const std::shared_ptr<Chunk> chunk = document.chunkByKey(keys[i]);
        if (!chunk) {
            continue;
        }
        chunkRange.setProgress(5);
        const std::vector<EntityKey> frames = chunk->frameKeyList();
        const double m = static_cast<double>(frames.size());
        for (std::size_t j = 0; j < frames.size(); ++j) {
            ProgressAdaptor frameRange(chunkRange, 5 + 95.0 * static_cast<double>(j) / m,
                                       5 + 95.0 * static_cast<double>(j + 1) / m);
            const std::shared_ptr<Frame> frame = chunk->frameByKey(frames[j]);
            if (!frame) {
                continue;
            }
            (void)frame->slotLoaded(Frame::kThumbnails);
            frameRange.setProgress(2);
            const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
            frameRange.setProgress(4);
            for (int slot = Frame::kDepthMaps; slot < Frame::kSlotCount; ++slot) {
                (void)frame->slotLoaded(slot);
            }
            frameRange.setProgress(5);
            if (cloud) {
                const double t = static_cast<double>(cloud->tracksEntrySize());
                const double p = static_cast<double>(cloud->pointsEntrySize());
                const double split = t + p > 0 ? 100.0 * t / (t + p) : 50.0;
                ProgressAdaptor data(frameRange, 5, 100);
                // Tie point data that fails to read here is read again on first use.
                (void)cloud->preloadTracks(ProgressAdaptor(data, 0, split));
                (void)cloud->preloadPoints(ProgressAdaptor(data, split, 100));
            }
            frameRange.setProgress(100);
        }
        chunkRange.setProgress(100);
    }
}

void openXml(const std::string& path, Workspace& document) {
    ProjectFileInfo info;
    std::string reason;
    if (!readProjectFile(path, info, &reason)) {
        throw std::runtime_error(reason);  // names the file and why
    }
    // The project file first, as Workspace::openProject sets it: the load measures the data
    // folder against it.
    document.setPath(info.projectPath);
    document.setDataPath(info.dataPath);
    document.setLoaded(false);
    document.setModified(false);
    document.load();
}

}  // namespace

void TaskSaveProject::applyToDocument(const std::shared_ptr<Workspace>& document,
                                      const ProgressCallback& progress) {
    if (!document) {
        throw std::runtime_error("Null document");
    }
    if (path.empty()) {
        throw task_parameter_error("path", "missing");
    }
    if (compressionLevel < 0 || compressionLevel > 9) {
        throw task_parameter_error("compressionLevel",
                                   std::to_string(compressionLevel) + " is outside 0 to 9");
    }
    const ChunkKeySet present = document->chunkKeySet();
    for (std::int32_t key : chunkKeys) {
        if (present.count(key) == 0) {
            // A selection naming a chunk that is not there would save less than asked, silently.
            throw task_parameter_error("chunkKeys", "no chunk has the key " + std::to_string(key));
        }
    }
    const PhotoPathModeScope photoPaths(absolutePaths);
    progress.setStatus("Saving project...");
    path = taskPath(path);
    const OutputClaim claim = saveClaim(path, *document);
    if (!claim.granted()) {
        throw std::runtime_error("Can't save project: " + claim.refusal());
    }
    const auto start = internal::StageClock::now();
    if (fileExtensionLower(path) != ".orx") {
        saveZipped(*this, *document, claim, progress);
    } else {
        saveXml(*this, *document, progress);
    }
    logOut() << "saved project in " << std::max(0.0, internal::secondsSince(start)) << " sec"
             << std::endl;
}

void TaskLoadProject::applyToDocument(const std::shared_ptr<Workspace>& document,
                                      const ProgressCallback& progress) {
    if (!document) {
        throw std::runtime_error("Null document");
    }
    if (path.empty()) {
        throw task_parameter_error("path", "missing");
    }
    const std::string extension = fileExtensionLower(path);
    progress.setStatus("Loading project...");
    path = taskPath(path);
    // Said as such: the readers would report a file they cannot open as not a project.
    std::error_code missing;
    if (!std::filesystem::exists(std::filesystem::u8path(path), missing) && !missing) {
        throw std::runtime_error("Can't open project " + path + ": the file does not exist");
    }
    requireRegularFile(path);  // a FIFO would hold the load at 0 % for ever
    const auto start = internal::StageClock::now();
    if (extension != ".orx") {
        loadZippedProject(*document, path, progress);
        // What a killed save of the archive left beside it (its temporaries, their scratch),
        // unless a writer still holds it: a project file's open does the same in its folder.
        removeStaleOutputTemporaries({path});
    } else {
        openXml(path, *document);
        readEverything(*document, progress);
    }
    logOut() << "loaded project in " << std::max(0.0, internal::secondsSince(start)) << " sec"
             << std::endl;
    document->setPath(path);
}

}  // namespace orb
