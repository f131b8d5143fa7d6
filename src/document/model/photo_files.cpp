#include "document/model/photo_files.h"

#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"

namespace orb {

std::vector<std::string> chunkPhotoPaths(const std::shared_ptr<Frame>& frame) {
    std::vector<std::string> paths;
    if (!frame) {
        return paths;
    }
    std::vector<std::shared_ptr<Frame>> frames{frame};
    if (const std::shared_ptr<Chunk> chunk = frame->chunk()) {
        for (const std::shared_ptr<Frame>& other : chunk->framesByKeysNoLoad(chunk->frameKeys())) {
            if (other && other != frame && other->isLoaded()) {
                frames.push_back(other);
            }
        }
    }
    for (const std::shared_ptr<Frame>& f : frames) {
        for (const std::shared_ptr<Camera>& camera : f->cameras()) {
            if (!camera) {
                continue;
            }
            for (const auto& [plane, photo] : camera->photos()) {
                if (photo && !photo->path().empty()) {
                    paths.push_back(photo->path());
                }
            }
        }
    }
    return paths;
}

}  // namespace orb
