#pragma once

// Test support for the panorama export and its dialogs: a chunk of camera stations made in
// memory, its photos written as PNG files into a folder.
//
// panoramaChunk(folder, spec): spec.frames frames; one 40 x 30 sensor of f = 20 px; the station
// "north" with two cameras at the origin looking along longitude 0 (a red photo) and 90 (green);
// when spec.second is set, a second station of that label with one camera looking along
// longitude 0 (blue; disabled unless spec.secondEnabled); and a folder group "folder" whose
// camera looks back (longitude 180, blue). Groups in that order; cameras "shot0", "shot1", ...
// in that order, each with the photo "<folder>/shot<n>.png" in every frame. Photos are 8-bit
// (250 on their channel) or, with spec.wide, 16-bit (60000).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/model/sensor.h"
#include "foundation/matrix.h"
#include "image/formats/image_io.h"

namespace orb::export_test {

struct PanoramaSpec {
    int frames = 1;             // frames of the chunk
    std::string second;         // label of a second station; empty: none
    bool secondEnabled = true;  // whether the second station's camera is enabled
    bool wide = false;          // 16-bit photos instead of 8-bit
};

// Camera axes in chunk coordinates for a camera at the origin looking along longitude `lon`
// degrees of the panorama (y down).
inline Matrix4x4 panoramaLookingAlong(double lon) {
    const double a = lon * 3.14159265358979323846 / 180;
    Matrix4x4 m = Matrix4x4::identity();
    // Columns: camera x, y, z in chunk coordinates.
    m(0, 0) = std::cos(a);
    m(2, 0) = -std::sin(a);
    m(1, 1) = 1;
    m(0, 2) = std::sin(a);
    m(2, 2) = std::cos(a);
    return m;
}

// A 40 x 30 RGB photo, `value` on `channel` and 0 on the others, written to `path`.
template <class T>
void writePanoramaPhoto(const std::string& path, int channel, T value) {
    typed_image<T> photo(40, 30, 3);
    for (std::size_t i = 0; i < 40 * 30 * 3; ++i) {
        photo.data[i] = i % 3 == std::size_t(channel) ? value : T(0);
    }
    photo.setChannelLayout(ChannelLayout(ChannelLayout::kRGB));
    if (!writeImageFile(path, ImageFormat::None, Image(photo), TagMap())) {
        ADD_FAILURE() << "cannot write " << path;
    }
}

inline std::shared_ptr<Chunk> panoramaChunk(const std::string& folder,
                                            const PanoramaSpec& spec = {}) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    for (int i = 0; i < spec.frames; ++i) {
        chunk->addFrame();
    }
    const auto sensor = chunk->addSensor();
    sensor->setSize(40, 30, 0);
    Calibration c;
    c.width = 40;
    c.height = 30;
    c.f = 20;
    sensor->setCalibration(c, 0);
    const auto north = chunk->addCameraGroup();
    north->setType(CameraGroup::Station);
    north->setLabel("north");
    std::shared_ptr<CameraGroup> second;
    if (!spec.second.empty()) {
        second = chunk->addCameraGroup();
        second->setType(CameraGroup::Station);
        second->setLabel(spec.second);
    }
    const auto folderGroup = chunk->addCameraGroup();
    folderGroup->setLabel("folder");
    struct Shot {
        std::shared_ptr<CameraGroup> group;
        double lon;
        int channel;
        bool enabled;
    };
    std::vector<Shot> shots = {{north, 0, 0, true}, {north, 90, 1, true}};
    if (second) {
        shots.push_back({second, 0, 2, spec.secondEnabled});
    }
    shots.push_back({folderGroup, 180, 2, true});
    int n = 0;
    for (const Shot& s : shots) {
        const auto camera = chunk->addCamera();
        camera->setLabel("shot" + std::to_string(n));
        camera->setSensor(sensor);
        camera->setGroup(s.group);
        camera->setTransform(panoramaLookingAlong(s.lon));
        camera->setEnabled(s.enabled);
        const std::string path = folder + "/shot" + std::to_string(n++) + ".png";
        if (spec.wide) {
            writePanoramaPhoto<unsigned short>(path, s.channel, 60000);
        } else {
            writePanoramaPhoto<unsigned char>(path, s.channel, 250);
        }
        for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
            const auto photo = Photo::create();
            photo->setPath(path);
            frame->cameraByKey(camera->key)->setPhoto(photo, 0);
        }
    }
    return chunk;
}

// The key of the chunk's camera group labelled `label` (0xFFFFFFFF without one).
inline unsigned groupKeyOf(const Chunk& chunk, const std::string& label) {
    for (const std::shared_ptr<CameraGroup>& group : chunk.cameraGroups()) {
        if (group->label() == label) {
            return group->key;
        }
    }
    return 0xFFFFFFFFu;
}

}  // namespace orb::export_test
