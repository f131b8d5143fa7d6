#include "project/loading/project_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "document/model/product_folders.h"
#include "document/model/project_storage.h"
#include "document/photos/meta_data.h"
#include "formats/zip/xml_entry.h"
#include "formats/zip/zip_reader.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/log.h"
#include "foundation/output_file.h"
#include "foundation/path_confinement.h"
#include "foundation/utf8.h"
#include "foundation/xml_document.h"
#include "project/archive/project_xml.h"
#include "project/archive/save_journal.h"
#include "project/loading/internal/data_folder_lock.h"
#include "project/loading/internal/no_progress.h"
#include "project/loading/internal/workspace_copy.h"
#include "project/loading/internal/workspace_paths.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The words of a project file that holds no project, after its path.
constexpr const char* kInvalidProjectFile = "Invalid project file";

// A copy of the chunk whose frames are written beside `archivePath` ("<frame key>/frame.zip",
// with the frame's components copied into that folder), with its archive path set; the chunk
// archive itself is not written. With an empty archive path nothing is written and the
// components are copied in memory. Null when a
// frame or component cannot be written. Fails: disk_io_error when a frame cannot be read.
std::shared_ptr<Chunk> saveChunkFrames(const std::shared_ptr<Chunk>& chunk,
                                       const std::string& archivePath,
                                       const ProgressCallback& progress) {
    chunk->load(internal::kNoProgress);
    auto copy = chunk->saveFrames(archivePath, progress);
    if (!copy || archivePath.empty()) {
        return copy;
    }
    // The frame descriptions go beside their components at once, so the new folder is whole.
    const auto storage = projectStorage();
    if (!storage) {
        return nullptr;
    }
    const std::string folder = directoryName(archivePath);
    for (const auto& frame : copy->framesNoLoad()) {
        const std::string path = folder + "/" + internal::keyFolderName(frame->key) + "/frame.zip";
        if (!storage->writeFrame(frame, path, internal::kNoProgress)) {
            return nullptr;
        }
    }
    return copy;
}

// The weights of the chunks' saves and their sum.
std::uint64_t saveWeights(const std::vector<std::shared_ptr<Chunk>>& chunks,
                          std::vector<std::uint64_t>& weights) {
    std::uint64_t sum = 0;
    for (const auto& chunk : chunks) {
        weights.push_back(chunk->saveWorkload());
        sum += weights.back();
    }
    return sum;
}

// Removes the product folders that a stopped build, edit or save left beside the archives of
// the document's frames (document/model/product_folders.h), now that a committed save names
// everything the document holds. A folder goes only when no archive anywhere in the document
// lies in it (a frame may name a component in another frame's folder), and none goes when that
// cannot be known.
void removeLeftoverProductFolders(const std::vector<std::shared_ptr<Chunk>>& chunks,
                                  const std::string& dataFolder) {
    std::vector<std::string> leftovers;
    for (const auto& chunk : chunks) {
        if (!chunk->isLoaded()) {
            continue;  // never read: unchanged on disk, and what it names is unknown
        }
        for (const auto& frame : chunk->framesNoLoad()) {
            for (const std::string& folder : unnamedProductFolders(*frame)) {
                if (isInsideFolder(folder, dataFolder)) {
                    leftovers.push_back(folder);
                }
            }
        }
    }
    std::vector<std::string> named;
    if (leftovers.empty() || !internal::appendNamedArchives(chunks, named)) {
        return;
    }
    for (const std::string& folder : leftovers) {
        const bool inUse = std::any_of(named.begin(), named.end(), [&](const auto& path) {
            return !path.empty() && isInsideFolder(path, folder);
        });
        if (!inUse) {
            (void)removeDirectoryTree(folder);  // a folder left behind costs space, not data
        }
    }
}

// Why `path` is no folder to save the project's data into: "\"<path>\" is a file, not a
// folder" (a FIFO, a device, a socket), or that it cannot be made (`madeError`, the errno of
// the attempt); "" for a folder.
std::string notAFolder(const std::string& path, int madeError) {
    struct stat info {};
    if (::stat(utf8::encodeName(path).c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return std::string();
        }
        const char* kind = S_ISREG(info.st_mode)    ? "a file"
                           : S_ISFIFO(info.st_mode) ? "a FIFO"
                           : S_ISSOCK(info.st_mode) ? "a socket"
                                                    : "a device";
        return "\"" + path + "\" is " + kind + ", not a folder";
    }
    return "\"" + path + "\" can't be made (" + std::strerror(madeError ? madeError : errno) + ")";
}

// Takes the unsaved marker (product_folders.h) out of the folders the document names, about to
// be committed: each chunk's folder and the folder of each component of its loaded frames;
// `cleared` gets those that held it. Fails: false when a marker cannot be taken out (the save
// must not commit a folder that the next open would take for a leftover).
bool clearUnsavedMarks(const std::vector<std::shared_ptr<Chunk>>& chunks,
                       std::vector<std::string>& cleared) {
    std::vector<std::string> folders;
    for (const auto& chunk : chunks) {
        if (!chunk->path().empty()) {
            folders.push_back(directoryName(chunk->path()));
        }
        if (!chunk->isLoaded()) {
            continue;  // never read: nothing new in it
        }
        for (const auto& frame : chunk->framesNoLoad()) {
            for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                const auto component = frame->slotNoLoad(slot);
                if (component && !component->archivePath().empty()) {
                    folders.push_back(component->folder());
                }
            }
        }
    }
    for (const std::string& folder : folders) {
        const bool marked = isMarkedUnsaved(folder);
        if (!clearUnsaved(folder)) {
            reportSaveFailure("can't take the mark of new data out of " + folder + " (" +
                              std::strerror(errno) + ")");
            return false;
        }
        if (marked) {
            cleared.push_back(folder);
        }
    }
    return true;
}

// Puts the mark of new data back into the folders a refused save took it out of.
void restoreUnsavedMarks(const std::vector<std::string>& cleared) {
    for (const std::string& folder : cleared) {
        (void)markUnsaved(folder);  // a folder left unmarked costs space only
    }
}

// Removes the chunk key folders of the data folder that no chunk of the document names and no
// task holds: a copy of a chunk never saved, a chunk's folder a stopped save made. None goes
// when what the document names cannot be known.
void removeUnnamedKeyFolders(const std::vector<std::shared_ptr<Chunk>>& chunks,
                             const std::string& dataFolder) {
    namespace fs = std::filesystem;
    std::vector<std::string> candidates;
    std::error_code error;
    fs::directory_iterator it(utf8::encodeName(dataFolder), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        const std::string folder =
            dataFolder + "/" + utf8::decodeName(it->path().filename().string());
        if (fs::is_directory(it->symlink_status(statusError)) && !statusError &&
            internal::isKeyFolder(folder, dataFolder) && !isHeldProductFolder(folder)) {
            candidates.push_back(folder);
        }
    }
    std::vector<std::string> named;
    if (candidates.empty() || !internal::appendNamedArchives(chunks, named)) {
        return;
    }
    for (const std::string& folder : candidates) {
        const bool inUse = std::any_of(named.begin(), named.end(), [&](const auto& path) {
            return !path.empty() && isInsideFolder(path, folder);
        });
        if (!inUse) {
            (void)removeDirectoryTree(folder);  // a folder left behind costs space, not data
        }
    }
}

// Whether the frame archive "frame.zip" in `frameFolder` names a file inside `folder` (its
// components' archives); true also when it cannot be read, which leaves the folder alone.
bool frameNames(const std::string& frameFolder, const std::string& folder) {
    const std::string archive = frameFolder + "/frame.zip";
    std::error_code error;
    if (!std::filesystem::exists(utf8::encodeName(archive), error)) {
        return false;  // no description: nothing named
    }
    ZipReader reader;
    XMLDocument doc("frame");
    if (!reader.open(archive) || readXMLEntry(reader, "doc.xml", doc) != XMLReadStatus::Parsed) {
        return true;
    }
    for (std::size_t i = 0; i < doc.root->childCount(); ++i) {
        const std::string path = doc.root->child(i)->attribute("path");
        if (!path.empty() && isInsideFolder(utf8::absolutePath(path, archive, 0), folder)) {
            return true;
        }
    }
    return false;
}

// Removes what sessions that never saved it left in the data folder: the folders still marked
// as unsaved (product_folders.h), down to a frame's product folders ("<key>/<frame>/<product>"),
// unless a chunk of the document or its frame's description names something inside one (a
// mark that a save failed to take out: it is taken out now). For an open that has the project
// alone.
void removeUnsavedFolders(const std::string& dataFolder,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) {
    namespace fs = std::filesystem;
    std::vector<std::string> level{dataFolder};
    for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
        std::vector<std::string> next;
        for (const std::string& parent : level) {
            std::error_code error;
            fs::directory_iterator it(utf8::encodeName(parent), error);
            for (; !error && it != fs::directory_iterator(); it.increment(error)) {
                std::error_code statusError;
                if (!fs::is_directory(it->symlink_status(statusError)) || statusError) {
                    continue;  // a link is never followed into
                }
                const std::string folder =
                    parent + "/" + utf8::decodeName(it->path().filename().string());
                if (!isMarkedUnsaved(folder) || isHeldProductFolder(folder)) {
                    next.push_back(folder);
                    continue;
                }
                const bool named =
                    std::any_of(chunks.begin(), chunks.end(),
                                [&](const auto& c) {
                                    return !c->path().empty() && isInsideFolder(c->path(), folder);
                                }) ||
                    (depth == 2 && frameNames(parent, folder));
                if (named) {
                    (void)clearUnsaved(folder);  // part of the project: never to be taken
                    next.push_back(folder);
                } else {
                    (void)removeDirectoryTree(folder);  // what stays costs space, not data
                }
            }
        }
        level.swap(next);
    }
}

// Whether `path` is still an archive of the project: it opens as a zip archive holding the
// description every archive of a project holds.
bool isProjectArchive(const std::string& path) {
    ZipReader reader;
    std::uint64_t size = 0, position = 0;
    return reader.open(path) && reader.locateEntry("doc.xml", size, position);
}

// A component as the workspace pane names it, for the way out of a refused save; in the order
// of the frame's slots (Frame::slotName).
std::string componentKind(int slot) {
    static const char* const kKinds[Frame::kSlotCount] = {
        "masks",       "thumbnails", "tie points",  "depth maps", "dense cloud", "model",
        "tiled model", "DEM",        "orthomosaic", "shapes",     "contours"};
    return slot >= 0 && slot < Frame::kSlotCount ? kKinds[slot] : Frame::slotName(slot);
}

// A chunk as a refused save names it: by its label, or by its key when it was never read.
std::string chunkNamed(const Chunk& chunk) {
    return chunk.isLoaded() ? "chunk \"" + chunk.label() + "\""
                            : "chunk of key " + std::to_string(chunk.key());
}

// What a refused save says after what is lost: the two ways out, either of which lets the next
// save through.
std::string wayOut(const std::string& what) {
    return "; put the file back, or remove the " + what + ", then save again";
}

// The way out for the archive of a chunk or frame held whole in memory: a save under a new name
// writes it from there, and reads nothing of the old one.
const char* const kSaveAsWayOut = "; put the file back, or save the project under a new name";

const char* const kOverwritten =
    " is no longer an archive of the project (another program wrote over it)";

// What the user is told to do about an archive this process cannot read: it may be whole, only
// out of reach.
constexpr const char* kUnreadableAdvice = "; let this program read it and save again";

// Why `archive`, which does not open as an archive of the project, is none, with `lostWayOut`
// when what it held is lost: gone, or written over; one this process may not read (its mode
// changed) is said so, since nothing need have written over it.
std::string notAnArchive(const std::string& archive, const std::string& lostWayOut) {
    const std::string why = unreadableFileReason(archive);
    if (why == std::strerror(ENOENT)) {
        return archive + " is missing (another program removed it)" + lostWayOut;
    }
    if (!why.empty()) {
        return archive + " can't be read (" + why + ")" + kUnreadableAdvice;
    }
    return archive + kOverwritten + lostWayOut;
}

// Why the project a save is about to commit would not be the whole project, as far as the chunks
// go: the first archive they name that is no archive of a project any more (or that this process
// may not read: notAnArchive), or the first file beside a component's archive that its data
// lives in and that is no longer whole (a program wrote over it, cut it short or removed it since
// it was read or written, and nothing of this save rewrote it), with the ways out. Archives this
// save staged are read as staged. With `archives` false only the files beside the loaded
// components' archives are looked at (what a save under a new name copies of a document held in
// memory: a component changed since its last save has no archive yet). "" when every one is
// whole. What the document never read is not looked into.
std::string damagedChunks(const std::vector<std::shared_ptr<Chunk>>& chunks, bool archives) {
    for (const auto& chunk : chunks) {
        if (archives && !chunk->path().empty() && !isProjectArchive(chunk->path())) {
            return notAnArchive(chunk->path(),
                                chunk->isLoaded() ? kSaveAsWayOut : wayOut(chunkNamed(*chunk)));
        }
        if (!chunk->isLoaded()) {
            continue;
        }
        const std::string of = " of " + chunkNamed(*chunk);
        for (const auto& frame : chunk->framesNoLoad()) {
            if (archives && !frame->path().empty() && !isProjectArchive(frame->path())) {
                return notAnArchive(frame->path(),
                                    frame->isLoaded()
                                        ? kSaveAsWayOut
                                        : wayOut("frame " + std::to_string(frame->key) + of));
            }
            if (!frame->isLoaded()) {
                continue;
            }
            for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                const auto component = frame->slotNoLoad(slot);
                if (!component || component->archivePath().empty()) {
                    continue;
                }
                const std::string what = componentKind(slot) + of;
                if (archives && !isProjectArchive(component->archivePath())) {
                    return notAnArchive(component->archivePath(), wayOut(what));
                }
                if (!component->isLoaded()) {
                    continue;  // what was never read names no file of its own here
                }
                if (std::string why = component->damagedData(); !why.empty()) {
                    return why + wayOut(what);
                }
            }
        }
    }
    return std::string();
}

// The same for the whole project: its data archive, then the chunks.
std::string damagedProject(const std::string& data,
                           const std::vector<std::shared_ptr<Chunk>>& chunks) {
    if (!isProjectArchive(data)) {
        return notAnArchive(data, "; put the file back, then save again");
    }
    return damagedChunks(chunks, true);
}

// Why the chunks cannot be saved under a new name: what damagedChunks finds of their components'
// files once each chunk, its frames and their components are read (a save under a new name
// copies them all). Fails: disk_io_error "Can't read project: <path>" when one cannot be read.
std::string damagedSource(const std::vector<std::shared_ptr<Chunk>>& chunks) {
    for (const auto& chunk : chunks) {
        chunk->load(internal::kNoProgress);
        for (const auto& frame : chunk->frames()) {
            for (int slot = 0; slot < Frame::kSlotCount; ++slot) {
                (void)frame->slotLoaded(slot);
            }
        }
    }
    return damagedChunks(chunks, false);
}

// Just before the commit: every archive and data file the new project names is whole, and the
// folders it names lose the mark of new data (`cleared` lists those that had it). Fails: false,
// saying why, when one is not whole or a mark cannot be taken out.
bool checkBeforeCommit(const std::string& data, const std::vector<std::shared_ptr<Chunk>>& chunks,
                       std::vector<std::string>& cleared) {
    if (const std::string damaged = damagedProject(data, chunks); !damaged.empty()) {
        reportSaveFailure(damaged);
        return false;
    }
    return clearUnsavedMarks(chunks, cleared);
}

// After a committed save: the project file names the data archive (written again when a program
// wrote over it: it holds nothing but that name). Fails: false, saying why.
bool checkSavedProject(const std::string& project, const std::string& data) {
    if (project.empty()) {
        return true;
    }
    ProjectFileInfo info;
    if ((!readProjectFile(project, info) ||
         utf8::resolvedPath(info.dataPath) != utf8::resolvedPath(data)) &&
        !writeProjectFile(project)) {
        const std::string refusal = outputRefusal({project}, OutputUse::ProjectData);
        reportSaveFailure(project +
                          " no longer names the project's data and can't be written again (" +
                          (refusal.empty() ? std::string("the write failed") : refusal) + ")");
        return false;
    }
    return true;
}

// Where this thread's save failures go while a SaveFailures lives; null: to the log.
thread_local std::string* saveFailureSink = nullptr;

}  // namespace

SaveFailures::SaveFailures() : previous_(saveFailureSink) {
    saveFailureSink = &first_;
    if (previous_ == nullptr) {
        clearOutputFailure();  // what failed before is no failure of these saves
    }
}

SaveFailures::~SaveFailures() {
    saveFailureSink = previous_;
}

std::string SaveFailures::message() const {
    const std::string& why = !first_.empty() ? first_ : lastOutputFailure();
    return why.empty() ? std::string("Can't save project") : "Can't save project: " + why;
}

void reportSaveFailure(const std::string& why) {
    if (saveFailureSink != nullptr) {
        if (saveFailureSink->empty()) {
            *saveFailureSink = why;
        }
        return;
    }
    logErr() << "Can't save project: " << why << std::endl;
}

void Workspace::holdDataFolder(bool sweep) {
    const std::string data = dataPath();
    const std::string folder = data.empty() ? std::string() : directoryName(data);
    std::unique_ptr<internal::DataFolderLock> previous;
    {
        // This document's own earlier hold would keep the folder from being its alone.
        MutexLocker lock(documentMutex());
        previous.swap(folderLock_);
    }
    previous.reset();
    if (folder.empty()) {
        return;
    }
    auto hold = std::make_unique<internal::DataFolderLock>(folder);
    // A data archive beside the project file shares its folder with the user's files: nothing
    // there is the project's to take (nor where the project file is unknown).
    const std::string project = path();
    const bool ownFolder = !project.empty() &&
                           utf8::resolvedPath(folder) != utf8::resolvedPath(directoryName(project));
    // Temporaries only: product folders nobody names wait for a committed save, since a
    // distributed batch keeps its work in such folders between its steps, while nobody has the
    // project open (network/jobs).
    if (sweep && ownFolder && hold->takeExclusive()) {
        removeStaleTemporariesIn(folder);
        removeUnsavedFolders(folder, chunkHandles());
        // What a killed export beside the project left there (its side files, its tiles).
        removeStaleOutputTemporariesIn(directoryName(project));
    }
    hold->share();
    MutexLocker lock(documentMutex());
    folderLock_ = std::move(hold);
}

bool readProjectFile(const std::string& path, ProjectFileInfo& info, std::string* reason) {
    std::string projectPath = utf8::canonicalPath(path);
    std::replace(projectPath.begin(), projectPath.end(), '\\', '/');
    // Every refusal names the file: the reasons alone say what, not which of the user's files.
    const std::string cantRead = "Can't read project: " + projectPath;
    const auto refuse = [&](const std::string& why) {
        if (reason) {
            *reason = cantRead + ": " + why;
        }
        return false;
    };
    // Missing, a folder, no permission, a FIFO (never opened: it would hold the read for ever):
    // the system's words, in brackets as every unreadable file's.
    if (const std::string why = unreadableFileReason(projectPath); !why.empty()) {
        if (reason) {
            *reason = cantRead + " (" + why + ")";
        }
        return false;
    }
    // A photo or an archive under an ".orx" name: said as such, not as what the XML parser makes
    // of its first bytes.
    if (isBinaryHead(fileHead(projectPath))) {
        return refuse(std::string(kInvalidProjectFile) + " (it holds binary data, not XML text)");
    }
    XMLDocument doc("document");
    std::string message;
    switch (doc.readFile(projectPath, XMLLimits(), &message)) {
        case XMLReadStatus::Parsed:
            break;
        case XMLReadStatus::Unreadable:
            return refuse(message);
        case XMLReadStatus::Malformed:
        case XMLReadStatus::OverLimit:
            return refuse(std::string(kInvalidProjectFile) + " (" + message + ")");
    }
    if (!doc.root || doc.root->name != "document") {
        return refuse(std::string(kInvalidProjectFile) + " (its root element is not \"document\")");
    }
    if (doc.root->attribute("version") != kProjectFileVersion) {
        return refuse("Unsupported project version");
    }
    std::string dataPath = doc.root->attribute("path");
    if (dataPath.empty()) {
        return refuse("Missing files folder path");
    }
    static const std::string kName = "{projectname}";
    const std::size_t at = dataPath.find(kName);
    if (at != std::string::npos) {
        dataPath.replace(at, kName.size(), baseName(projectPath));
    }
    std::replace(dataPath.begin(), dataPath.end(), '\\', '/');
    // The containment test is made on the path as written (links inside the project folder are
    // the user's own); ".." and absolute paths elsewhere would let saving write or delete there.
    const std::string projectFolder = directoryName(projectPath);
    const std::string joined = dataPath[0] == '/' ? dataPath : projectFolder + "/" + dataPath;
    if (projectFolder.empty() || !internal::isLexicallyInside(joined, projectFolder)) {
        return refuse("Data path outside the project folder");
    }
    info.projectPath = projectPath;
    info.dataPath = utf8::absolutePath(dataPath, projectPath, 0);
    return true;
}

bool writeProjectFile(const std::string& path) {
    XMLDocument doc("document");
    doc.root->setAttribute("version", kProjectFileVersion);
    doc.root->setAttribute("path", kProjectDataPathTemplate);
    // Temporary file in the same folder, renamed into place; the name was claimed by the save.
    return doc.save(path, OutputUse::ProjectData);
}

bool Workspace::openProject(const std::string& path, std::string* reason) {
    ProjectFileInfo info;
    if (!readProjectFile(path, info, reason)) {
        return false;
    }
    clear();
    setPath(info.projectPath);
    setDataPath(info.dataPath);
    loaded_ = false;
    modified_ = false;
    load();
    return true;
}

void Workspace::load() {
    if (loaded_) {
        return;
    }
    const auto forgetFolders = [this] {
        MutexLocker lock(documentMutex());
        foldersRemovedOnDestroy_.clear();
        foldersRemovedOnSave_.clear();
    };
    bool ok = false;
    try {
        ok = ProjectXml::readDocument(self());
    } catch (...) {
        forgetFolders();
        throw;
    }
    forgetFolders();
    const std::string data = dataPath();
    if (!ok) {
        throw disk_io_error(withUnreadableReason("Can't read project: " + data, data));
    }
    // Chunk archives lie in the data folder; one named elsewhere would be read from there and
    // its folder deleted when the chunk is removed, so such a description is refused whole.
    const std::string folder = directoryName(data);
    for (const auto& chunk : chunkHandles()) {
        const std::string chunkPath = chunk->path();
        if (!chunkPath.empty() && !isInsideFolder(chunkPath, folder)) {
            std::vector<std::shared_ptr<Chunk>> released;
            {
                MutexLocker lock(documentMutex());
                released.swap(chunkList_);
                chunkMap_.clear();
            }
            for (const auto& releasedChunk : released) {
                releasedChunk->detach(ChunkDeparture::closed);
            }
            loaded_ = false;
            modified_ = false;
            throw disk_io_error("Can't read project: " + data +
                                ": chunk archive outside the data folder");
        }
    }
    holdDataFolder(true);
}

bool Workspace::saveData(const ProgressCallback& progress) {
    const std::string data = dataPath();
    if (data.empty()) {
        return false;
    }
    // Checked once everything is staged: a refused save is rolled back, and leaves every file as
    // it was (save_journal.h).
    std::vector<std::string> cleared;
    const auto check = [&] { return checkBeforeCommit(data, chunkHandles(), cleared); };
    if (!ProjectXml::writeDocument(self(), data, progress, check)) {
        restoreUnsavedMarks(cleared);
        return false;
    }
    if (!checkSavedProject(path(), data)) {
        return false;
    }
    std::vector<std::string> removed;
    {
        MutexLocker lock(documentMutex());
        removed.swap(foldersRemovedOnSave_);
        foldersRemovedOnDestroy_.clear();
    }
    const std::string folder = dataFolder();
    std::sort(removed.begin(), removed.end());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    std::vector<std::string> named;
    const bool known = removed.empty() || internal::appendNamedArchives(chunkHandles(), named);
    for (const std::string& candidate : removed) {
        // Only a chunk key folder directly in this project's data folder, and none that holds an
        // archive the document still names, whatever the removed chunk's path said.
        const bool keyFolder = internal::isKeyFolder(candidate, folder);
        const bool inUse = !known || std::any_of(named.begin(), named.end(), [&](const auto& path) {
            return isInsideFolder(path, candidate);
        });
        if (!keyFolder || inUse) {
            continue;
        }
        (void)removeDirectoryTree(candidate);  // a folder left behind costs space, not data
    }
    removeLeftoverProductFolders(chunkHandles(), folder);
    removeUnnamedKeyFolders(chunkHandles(), folder);
    return true;
}

std::shared_ptr<Workspace> Workspace::saveProject(const std::string& file, const ChunkKeySet& keys,
                                                  const ProgressCallback& progress) {
    // Every path below is derived from this one and measured against it: one absolute form,
    // whatever the current folder or the links on the way.
    const std::string path = utf8::resolvedPath(file);
    const std::string name = baseName(path);
    const std::string folder = directoryName(path);
    const std::string dataFolder =
        (folder.empty() ? std::string(".") : folder) + "/" + name + ".files";
    const std::string newDataPath = dataFolder + "/project.zip";
    // A new project is an output like any other: never over a photo, this project's own files
    // or another open project, nor anything but a regular file. Saved whole onto its own name,
    // the project's files are its own data.
    const bool own = !this->path().empty() && utf8::resolvedPath(this->path()) == path;
    if (const OutputClaim claim({path, newDataPath},
                                own ? OutputUse::ProjectData : OutputUse::Export);
        !claim.granted()) {
        reportSaveFailure(claim.refusal());
        return nullptr;
    }
    // What the copies would be made from must be whole, or the copy fails half-way.
    const auto chosen = chunksByKeys(keys);
    if (const std::string damaged = damagedSource(chosen); !damaged.empty()) {
        reportSaveFailure(damaged);
        return nullptr;
    }
    // It may exist; what stands there in its place is told.
    std::error_code ec;
    const bool existed = std::filesystem::exists(utf8::encodeName(dataFolder), ec);
    const int madeError = makeDirectory(dataFolder) ? 0 : errno;
    if (const std::string why = notAFolder(dataFolder, madeError); !why.empty()) {
        reportSaveFailure(why);
        return nullptr;
    }

    auto saved = std::make_shared<Workspace>();
    saved->nextChunkKey_ = nextChunkKey_.load();
    saved->activeChunkKey_ = activeChunkKey_.load();
    {
        auto source = meta();
        MutexLocker lock(documentMutex());
        saved->meta_ = std::make_shared<MetaData>(*source);
    }
    // A save that fails leaves nothing of the new project: its staged files go at once, and so
    // does the data folder it made (a folder that was there holds another project's data).
    struct GiveUp {
        const std::shared_ptr<Workspace>& saved;
        const std::string& folder;
        bool made;
        bool done = false;
        ~GiveUp() {
            if (!done) {
                abandonProjectSaves(saved);
                if (made) {
                    (void)removeDirectoryTree(folder);  // what stays costs space, not data
                }
            }
        }
    } giveUp{saved, dataFolder, !existed};
    // The frames written below and the descriptions writeDocument adds commit as one save.
    if (!beginProjectSave(saved, dataFolder)) {
        return nullptr;
    }

    std::vector<std::uint64_t> weights;
    const std::uint64_t sum = saveWeights(chosen, weights);
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        const auto& chunk = chosen[i];
        ProgressAdaptor adaptor(progress, 100.0 * double(before) / double(sum),
                                100.0 * double(before + weights[i]) / double(sum));
        before += weights[i];
        const std::string archive =
            dataFolder + "/" + internal::keyFolderName(chunk->key()) + "/chunk.zip";
        (void)makeDirectory(directoryName(archive));
        auto copy = saveChunkFrames(chunk, archive, adaptor);
        if (!copy || !saved->insertChunkWithKey(chunk->key(), copy)) {
            return nullptr;
        }
        adaptor.setProgress(100);
    }
    if (!ProjectXml::writeDocument(saved, newDataPath, progress)) {
        return nullptr;
    }
    if (!writeProjectFile(path)) {
        return nullptr;
    }
    giveUp.done = true;  // committed: the new project stands
    if (!checkSavedProject(path, newDataPath)) {
        return nullptr;
    }
    saved->setPath(path);
    saved->holdDataFolder(false);
    return saved;
}

std::shared_ptr<Workspace> Workspace::saveAll(const std::string& path,
                                              const ProgressCallback& progress) {
    return saveProject(path, chunkKeySet(), progress);
}

std::shared_ptr<Workspace> Workspace::copy(const ChunkKeySet& keys) const {
    auto result = std::make_shared<Workspace>();
    result->nextChunkKey_ = nextChunkKey_.load();
    {
        auto source = meta();
        MutexLocker lock(documentMutex());
        result->meta_ = std::make_shared<MetaData>(*source);
    }
    for (const auto& chunk : chunksByKeys(keys)) {
        // A fresh copy has no document and key -1, so it is always taken in.
        (void)result->insertChunkWithKey(
            chunk->key(), internal::copyChunkWithComponents(chunk, internal::kNoProgress));
    }
    return result;
}

std::shared_ptr<Workspace> Workspace::copyAll() const {
    return copy(chunkKeySet());
}

bool Workspace::append(const std::shared_ptr<Workspace>& other, const ChunkKeySet& keys,
                       const ProgressCallback& progress) {
    if (!other) {
        return false;
    }
    const auto list = keys.empty() ? other->chunks() : other->chunksByKeys(keys);
    std::vector<std::uint64_t> weights;
    const std::uint64_t sum = saveWeights(list, weights);
    const std::string folder = dataFolder();
    std::uint64_t before = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        ProgressAdaptor adaptor(progress, 100.0 * double(before) / double(sum),
                                100.0 * double(before + weights[i]) / double(sum));
        before += weights[i];
        std::string archive;
        if (!folder.empty()) {
            archive = folder + "/" + internal::keyFolderName(nextChunkKey_) + "/chunk.zip";
            (void)makeDirectory(directoryName(archive));
        }
        auto copy = saveChunkFrames(list[i], archive, adaptor);
        if (!copy || !insertChunk(copy)) {
            return false;
        }
        adaptor.setProgress(100);
    }
    settleActiveChunk();
    return true;
}

}  // namespace orb
