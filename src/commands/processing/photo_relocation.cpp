/*
 * Moves photo paths to a new place after the user has located one of the files. The chosen file is
 * read and measured first, then the old and new paths are reduced to the prefixes that differ, and
 * the dialog settles which cameras are covered. Only then does the last loop swap in renamed
 * photos, so each refusal comes before the first change to a camera. Only the chosen file is
 * opened; the others are renamed by prefix alone.
 */
#include "commands/processing/photo_relocation.h"

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "commands/framework/photo_adding.h"
#include "commands/processing/command_choosers.h"
#include "commands/processing/internal/command_frames.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "image/core/image_reader.h"
#include "image/formats/image_io.h"
#include "project/loading/workspace.h"

namespace orb {

namespace {

// The prefix search and the comparisons look for '/' alone, so each path passes through here
// first: a\b.jpg becomes a/b.jpg.
std::string forwardSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string relocationErrorText(const char* text) {
    return QCoreApplication::translate("Errors", text).toStdString();
}

// The cameras the relocation covers.
std::vector<std::shared_ptr<Camera>> camerasInScope(const std::shared_ptr<Chunk>& chunk,
                                                    const PhotoRelocation& r) {
    // For the entire workspace the dialog's frame choice is left out: an empty set is passed in
    // its place.
    const std::vector<std::shared_ptr<Frame>> frames =
        r.applyTo == PhotoRelocation::EntireWorkspace
            ? internal::collectFrames(chunk, {}, true)
            : internal::collectFrames(chunk, r.framesChosen, false);
    std::vector<std::shared_ptr<Camera>> cameras;
    for (const std::shared_ptr<Frame>& frame : frames) {
        std::vector<std::shared_ptr<Camera>> some;
        if (r.applyTo == PhotoRelocation::SelectedCameras) {
            some = frame->camerasByKeys(r.selection);
        } else if (r.applyTo == PhotoRelocation::AllCameras ||
                   r.applyTo == PhotoRelocation::EntireWorkspace) {
            // A value of applyTo outside the enum adds no camera, and relocate then returns false
            // on the empty list.
            some = frame->cameras();
        }
        cameras.insert(cameras.end(), some.begin(), some.end());
    }
    return cameras;
}

}  // namespace

std::pair<std::string, std::string> replacedPrefix(const std::string& oldPath,
                                                   const std::string& newPath) {
    std::string l = oldPath;
    std::string h = newPath;
    // Each pass drops one identical trailing component ("/name") from both paths.
    while (l.size() >= 2 && h.size() >= 2) {
        // Starting at size - 2 steps over the '/' that an earlier pass left at the end: in /a/b/
        // it finds the slash before b, so "/b/" is compared and not a bare "/". The loop's size
        // test keeps this subtraction from wrapping.
        const std::size_t p = l.rfind('/', l.size() - 2);
        const std::size_t q = h.rfind('/', h.size() - 2);
        if (p == std::string::npos || q == std::string::npos ||
            l.compare(p, std::string::npos, h, q, std::string::npos) != 0) {
            break;
        }
        // Keeping the slash ends the prefix at a whole component, so /a/b/ does not match
        // /a/bc/x.jpg.
        l.resize(p + 1);
        h.resize(q + 1);
    }
    // For /p/q.jpg and /r/q.jpg the first pass leaves /p/ and /r/, and the second finds them
    // different and stops.
    return {l, h};
}

bool PhotoRelocation::relocate() {
    const std::shared_ptr<Camera> camera = camera_;
    const std::shared_ptr<Chunk> chunk = camera ? camera->base()->chunk() : nullptr;
    if (!chunk || chunk->cameraCount() == 0 || !chunk->currentFrame()) {
        return false;
    }
    const int plane = camera->masterPlane();
    const std::shared_ptr<Photo> old = camera->photo(plane);
    if (!old) {
        return false;
    }
    const std::string oldPath = forwardSlashes(old->path());
    std::string pattern =
        oldPath.substr(oldPath.rfind('/') == std::string::npos ? 0 : oldPath.rfind('/') + 1);
    // A blank separates patterns in a Qt file filter, so "IMG 1.JPG" would be read as two; '?'
    // matches any single character and keeps the name in one piece.
    std::replace(pattern.begin(), pattern.end(), ' ', '?');
    const std::string chosen = commandChoosers().openFile(
        QCoreApplication::translate("RelocatePhotosDialog", "Select File").toStdString(),
        pattern + ";;" + imageFileFilter().toStdString(), "photos");
    if (chosen.empty()) {
        return false;
    }
    const std::string newPath = forwardSlashes(chosen);
    ImageInfo info;
    // The header as the photo will read it; the stream refuses a FIFO or device unopened.
    if (!readPhotoFileHeader(newPath, old->layer, info)) {
        // The reader's words say why: a damaged file, a form no reader takes, a missing one.
        commandDialogs().showError(relocationErrorText("Can't load image") + ": " + newPath + " (" +
                                   imageFileFailure(newPath, old->layer) + ")");
        return false;
    }
    if (info.width != camera->base()->width(plane) ||
        info.height != camera->base()->height(plane)) {
        commandDialogs().showError(relocationErrorText("Image size mismatch"));
        return false;
    }
    const auto [from, to] = replacedPrefix(oldPath, newPath);
    // Read before the dialog opens, because the starting value of applyTo depends on whether the
    // selection is empty.
    selection = chunk->selectedCameraKeys();
    applyTo = hasSelection() ? SelectedCameras : AllCameras;
    if (!AbstractCommand::configureChunk(chunk)) {
        return false;
    }
    // Must follow the dialog, which may have changed applyTo and framesChosen.
    const std::vector<std::shared_ptr<Camera>> cameras = camerasInScope(chunk, *this);
    if (cameras.empty()) {
        return false;
    }
    for (const std::shared_ptr<Camera>& c : cameras) {
        for (int j = 0; j < c->base()->planeCount(); ++j) {
            const std::shared_ptr<Photo> photo = c->photo(j);
            if (!photo) {
                continue;
            }
            // The path is changed on a copy, so the photo object the camera holds now is never
            // edited in place.
            const std::shared_ptr<Photo> copy = photo->copy();
            const std::string path = forwardSlashes(copy->path());
            // A photo outside the prefix keeps its object, its path as written and its thumbnail;
            // the copy is simply dropped.
            if (path.compare(0, from.size(), from) != 0) {
                continue;
            }
            copy->setPath(to + path.substr(from.size()));
            const std::shared_ptr<Frame> frame = c->frame();
            if (frame && frame->hasThumbnails()) {
                if (const std::shared_ptr<Thumbnails> thumbnails = frame->thumbnails()) {
                    // The cached image was made for the photo being replaced, so the entry of this
                    // plane alone is cleared.
                    thumbnails->setThumbnail(c->base()->key, j, nullptr);
                }
            }
            c->setPhoto(copy, j);
        }
    }
    // True says the pass was completed, even if no path in scope began with the old prefix.
    return true;
}

bool relocatePhotos(const std::shared_ptr<Camera>& camera) {
    PhotoRelocation relocation(camera);
    return runCommandGuarded([&] { return relocation.relocate(); });
}

}  // namespace orb
