#include "commands/processing/photo_check.h"

#include <QCoreApplication>
#include <filesystem>
#include <set>
#include <system_error>

#include "commands/framework/abstract_command.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "foundation/log.h"

namespace orb {

std::string missingPhotosQuestion(std::size_t missing) {
    return QCoreApplication::translate("Confirmations",
                                       "%1 photos are missing. Continue processing without them?")
        .arg(static_cast<qulonglong>(missing))
        .toStdString();
}

std::vector<std::string> missingPhotos(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys,
                                       const KeySet& cameras) {
    std::vector<std::string> missing;
    if (!chunk) {
        return missing;
    }
    std::set<std::string> seen;
    std::vector<std::shared_ptr<Frame>> frames;
    try {
        frames = frameKeys.empty() ? chunk->frames() : chunk->framesByKeys(frameKeys);
    } catch (const std::exception&) {
        return missing;  // the run itself reports a frame it cannot load
    }
    for (const std::shared_ptr<Frame>& frame : frames) {
        for (const std::shared_ptr<Camera>& camera : frame->cameras()) {
            if (!camera->base()->enabled() ||
                (!cameras.empty() && cameras.count(camera->key) == 0)) {
                continue;
            }
            const std::shared_ptr<Photo> photo = camera->photo(0);
            if (!photo || !photo->data().empty() || photo->path().empty()) {
                continue;
            }
            std::error_code error;
            if (!std::filesystem::exists(photo->path(), error) &&
                seen.insert(photo->path()).second) {
                missing.push_back(photo->path());
            }
        }
    }
    return missing;
}

bool checkChunkImages(const std::shared_ptr<Chunk>& chunk, const KeySet& frameKeys,
                      const KeySet& cameras) {
    const std::vector<std::string> missing = missingPhotos(chunk, frameKeys, cameras);
    if (missing.empty()) {
        return true;
    }
    for (std::size_t i = 0; i < missing.size() && i < kMaxListed; ++i) {
        logErr() << "Missing photo: " << missing[i];
    }
    return commandDialogs().ask(missingPhotosQuestion(missing.size()), false) ==
           CommandDialogs::Yes;
}

}  // namespace orb
