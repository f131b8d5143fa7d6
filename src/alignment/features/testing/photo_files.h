#pragma once

// Test support: frame cameras whose photos are files, and a photo file cut short as an
// interrupted copy leaves it.

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"

namespace orb::testing {

// A new camera of `chunk` on `sensor`; its frame camera in `frame` gets the photo file at `path`
// as plane 0.
inline std::shared_ptr<Camera> addPhotoCamera(Chunk& chunk, Frame& frame,
                                              const std::shared_ptr<Sensor>& sensor,
                                              const std::string& path) {
    auto base = chunk.addCamera();
    base->setSensor(sensor);
    auto camera = frame.cameraByKey(base->key);
    auto photo = Photo::create();
    photo->setPath(path);
    camera->setPhoto(photo, 0);
    return camera;
}

// Writes `image` as a JPEG file at `path`, then keeps only the first 40 % of its bytes.
// Fails: false when the file cannot be written or cut.
[[nodiscard]] inline bool writeCutJpeg(const std::string& path, const Image& image) {
    if (!writeImageFile(path, ImageFormat::JPEG, image, TagMap())) {
        return false;
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (!error) {
        std::filesystem::resize_file(path, size * 2 / 5, error);
    }
    return !error;
}

}  // namespace orb::testing
