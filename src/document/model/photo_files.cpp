/*
 * Collects the paths that outputs must not overwrite by walking from a document to its chunks,
 * their loaded frames, the cameras and the photos on each plane. The public functions differ in
 * where they start: a chunk or frame first finds its document through the chunk's owner, while a
 * document is used directly. They share the same helpers, which append to one GuardedPaths, and
 * projectOutputRefusal checks a single path against that result.
 */
#include "document/model/photo_files.h"

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/document_root.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/file_utils.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

// The photos' paths and, when `known` is given, the files they named when they were taken.
void appendPhotoPaths(const Frame& frame, std::vector<std::string>& paths,
                      std::vector<KnownFile>* known = nullptr) {
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        if (!camera) {
            continue;
        }
        for (const auto& [plane, photo] : camera->photos()) {
            if (photo && !photo->path().empty()) {
                paths.push_back(photo->path());
                // The identity is added beside the path, not in place of it, so a photo without
                // one is still guarded by its path.
                if (known && photo->identity()) {
                    known->push_back(KnownFile{photo->path(), *photo->identity()});
                }
            }
        }
    }
}

// The loaded frames of the chunk other than `except`.
std::vector<std::shared_ptr<Frame>> loadedFrames(const Chunk& chunk, const Frame* except) {
    std::vector<std::shared_ptr<Frame>> frames;
    // Looks frames up without loading them, so the list can hold null or unloaded entries, which
    // are dropped below. A null `except` leaves out no frame, since null entries are already
    // rejected.
    for (const std::shared_ptr<Frame>& f : chunk.framesByKeysNoLoad(chunk.frameKeys())) {
        if (f && f.get() != except && f->isLoaded()) {
            frames.push_back(f);
        }
    }
    return frames;
}

// The photos of `chunks` and, for a document, the project's own places.
void appendProjectPaths(const std::vector<std::shared_ptr<Chunk>>& chunks,
                        const DocumentRoot* document, GuardedPaths& out) {
    for (const std::shared_ptr<Chunk>& c : chunks) {
        if (c && c->isLoaded()) {
            for (const std::shared_ptr<Frame>& f : loadedFrames(*c, nullptr)) {
                appendPhotoPaths(*f, out.inputs, &out.knownInputs);
            }
        }
    }
    // Without a document there is no project file or folder to guard, and the photos gathered
    // above are the whole result.
    if (!document) {
        return;
    }
    const std::string project = document->path();
    const std::string data = document->dataPath();
    out.projectFiles.push_back(project);
    out.projectFiles.push_back(data);
    // The folder is derived from the data path, so without one there is none to add.
    if (data.empty()) {
        return;
    }
    const std::string folder = directoryName(data);
    // A data archive directly beside the project file shares its folder with the user's own
    // files: then only the chunks' folders are the project's.
    if (project.empty() ||
        utf8::resolvedPath(folder) != utf8::resolvedPath(directoryName(project))) {
        // For a project /a/p.x with its data in /a/p.files/d.zip, the folders differ and
        // /a/p.files is guarded whole. With the data in /a/d.zip both resolve to /a, and the loop
        // below adds the chunks' folders instead.
        out.projectFolders.push_back(folder);
        return;
    }
    for (const std::shared_ptr<Chunk>& c : chunks) {
        // Unlike the photo loop above, this one does not ask whether the chunk is loaded: its path
        // is enough to guard its folder.
        if (c && !c->path().empty()) {
            out.projectFolders.push_back(directoryName(c->path()));
        }
    }
}

void appendProjectPaths(const std::shared_ptr<Chunk>& chunk, GuardedPaths& out) {
    // Holding the owner here keeps the raw document pointer below valid until the paths are
    // collected. If the owner is null or not a document, the cast gives null and the chunk is
    // handled alone.
    const std::shared_ptr<ChunkOwner> owner = chunk->owner();
    const auto* document = dynamic_cast<const DocumentRoot*>(owner.get());
    appendProjectPaths(
        document ? document->chunkHandles() : std::vector<std::shared_ptr<Chunk>>{chunk}, document,
        out);
}

}  // namespace

std::vector<std::string> chunkPhotoPaths(const std::shared_ptr<Frame>& frame) {
    std::vector<std::string> paths;
    if (!frame) {
        return paths;
    }
    appendPhotoPaths(*frame, paths);
    if (const std::shared_ptr<Chunk> chunk = frame->chunk()) {
        // The given frame is excluded because its paths were already added, ahead of the others.
        // Two cameras using the same file still give its path twice.
        for (const std::shared_ptr<Frame>& other : loadedFrames(*chunk, frame.get())) {
            appendPhotoPaths(*other, paths);
        }
    }
    return paths;
}

GuardedPaths projectGuardedPaths(const std::shared_ptr<Chunk>& chunk) {
    GuardedPaths out;
    if (chunk) {
        appendProjectPaths(chunk, out);
    }
    return out;
}

GuardedPaths projectGuardedPaths(const std::shared_ptr<Frame>& frame) {
    GuardedPaths out;
    if (!frame) {
        return out;
    }
    // Added without asking whether the frame is loaded, since the walk through the chunk skips
    // unloaded frames. For a loaded frame that walk can add the same photos again, so inputs may
    // hold duplicates.
    appendPhotoPaths(*frame, out.inputs, &out.knownInputs);
    if (const std::shared_ptr<Chunk> chunk = frame->chunk()) {
        appendProjectPaths(chunk, out);
    }
    return out;
}

GuardedPaths documentGuardedPaths(const DocumentRoot& document) {
    GuardedPaths out;
    appendProjectPaths(document.chunkHandles(), &document, out);
    return out;
}

std::string projectOutputRefusal(const std::shared_ptr<Chunk>& chunk, const std::string& path) {
    // The guard is built anew on each call, so the answer reflects the project as it is now and
    // paths claimed by earlier calls play no part. A null chunk gives it an empty set of paths.
    OutputPathGuard guard(projectGuardedPaths(chunk));
    std::string other;
    return OutputPathGuard::describe(guard.claim(path, other), path, other);
}

}  // namespace orb
