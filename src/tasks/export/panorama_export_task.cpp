/*
 * Renders each station of a frame, a camera group of type Station with enabled and aligned
 * cameras, into one panorama image. Both the list of planned files and the run take their stations
 * from the same selection, so they agree on membership and order. A run names and checks every
 * file, then creates folders, and only then handles the stations one at a time: size, memory
 * estimate, optional colour correction, render, write. A failure part way leaves the panoramas of
 * earlier stations on disk.
 */
#include "tasks/export/panorama_export_task.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/photo.h"
#include "document/model/photo_files.h"
#include "foundation/exceptions.h"
#include "foundation/staged_file.h"
#include "image/core/decode_budget.h"
#include "image/core/image_format.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "ortho/panorama_renderer.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/internal/export_support.h"
#include "tasks/output_paths.h"
#include "tasks/task_params.h"

namespace orb {

namespace {

constexpr double kPi = 3.14159265358979323846;

// For a pure rotation the transpose is the inverse; applyToFrame relies on that to undo the
// chunk's rotation, so a matrix with scale in it would not do here.
Matrix3x3 stationTransposed(const Matrix3x3& m) {
    Matrix3x3 t;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t(i, j) = m(j, i);
        }
    }
    return t;
}

// One inverted axis is enough to make the whole box count as unset, so {10, 0, -10, 45} also drops
// its 0 to 45 range. Equal edges are not empty: {0, 0, 0, 0} stays a region of zero extent, from
// which no size can be derived.
bool isEmptyPanoramaRegion(const std::array<double, 4>& r) {
    return r[0] > r[2] || r[1] > r[3];
}

// The station's file, confined as every output: in the template's folder and the network root.
std::string stationOutputPath(const std::string& pattern, const std::shared_ptr<CameraGroup>& group,
                              const std::shared_ptr<Frame>& frame) {
    return groupOutputPath(pattern, group, frame, "path");
}

// The result type: U8, raised to U16 by a 16-bit photo and to F32 by a floating one.
ImageDataType panoramaDataType(const std::vector<std::shared_ptr<Camera>>& cameras) {
    ImageDataType type = ImageDataType::U8;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        // Only the master plane's photo is looked at; a camera without one has no say in the type.
        const std::shared_ptr<Photo> photo = camera->photo(camera->masterPlane());
        if (!photo) {
            continue;
        }
        const ImageDataType t = photo->readHeader().dataType;
        // Types only ever go up, so camera order does not matter: U16, F32, U8 and F32, U8, U16
        // both end as F32. F64 is stored as F32, and any other type leaves the result as it is.
        if (type == ImageDataType::U8 && t == ImageDataType::U16) {
            type = ImageDataType::U16;
        }
        if (type != ImageDataType::F32 && (t == ImageDataType::F32 || t == ImageDataType::F64)) {
            type = ImageDataType::F32;
        }
    }
    return type;
}

// One station to render: its group, cameras and file.
struct Station {
    std::shared_ptr<CameraGroup> group;
    // The keys go to the renderer, while the cameras resolved from them in this frame decide the
    // derived size and the data type.
    KeySet keys;
    std::vector<std::shared_ptr<Camera>> cameras;
    // Empty as stationsOf returns it; applyToFrame fills it in once the name has been checked.
    std::string file;
};

// The stations of the frame in ascending key order (those of `groups`, or all when it is empty),
// each with its enabled, aligned cameras in the frame; a station without one is left out.
std::vector<Station> stationsOf(const Chunk& chunk, const std::shared_ptr<Frame>& frame,
                                const KeySet& groups) {
    // The ordered map is what gives the ascending key order, and a group enters it only with its
    // first usable camera, so stations without one never appear.
    std::map<EntityKey, KeySet> members;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        const std::shared_ptr<CameraGroup> group = camera->group();
        if (!camera->enabled() || !camera->hasTransform() || !group ||
            group->type() != CameraGroup::Station ||
            (!groups.empty() && groups.count(group->key) == 0)) {
            continue;
        }
        members[group->key].insert(camera->key);
    }
    std::vector<Station> stations;
    for (const auto& [key, keys] : members) {
        Station s;
        s.group = chunk.cameraGroupByKey(key);
        s.keys = keys;
        s.cameras = frame->camerasByKeys(keys);
        if (!s.group || s.cameras.empty()) {
            continue;  // gone, or without a camera in this frame
        }
        stations.push_back(std::move(s));
    }
    return stations;
}

}  // namespace

std::vector<TaskOutput> TaskExportPanorama::frameOutputs(
    const std::shared_ptr<Frame>& frame) const {
    std::vector<TaskOutput> files;
    // A null frame, or one without a chunk, yields an empty list here, whereas applyToFrame throws
    // for both.
    const std::shared_ptr<Chunk> chunk = frame ? frame->chunk() : nullptr;
    if (!chunk) {
        return files;
    }
    for (const Station& s : stationsOf(*chunk, frame, groups)) {
        files.push_back({"path", stationOutputPath(path, s.group, frame),
                         "station \"" + s.group->label() + "\""});
    }
    return files;
}

void TaskExportPanorama::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path", path);
    v.reals("rotation", rotation);
    v.box("region", region);
    v.integer("width", width, 0, kMaxSide);
    v.integer("height", height, 0, kMaxSide);
    v.flag("color_correction", colorCorrection);
    v.keySet("groups", groups);
}

// This is a coarse test: the aligned camera may belong to any group or to none. A chunk can
// therefore pass and still give stationsOf nothing, which applyToFrame has to allow for.
bool TaskExportPanorama::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || chunk->cameraGroupCount() == 0 || chunk->alignedCameraCount() == 0) {
        return false;
    }
    for (const std::shared_ptr<CameraGroup>& group : chunk->cameraGroups()) {
        if (group && group->type() == CameraGroup::Station) {
            return true;
        }
    }
    return false;
}

void TaskExportPanorama::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                      const ProgressCallback& progress) {
    if (!isApplicableToChunk(chunk)) {
        throw std::runtime_error(kNoStation);  // a run that wrote nothing is no success
    }
    internal::refuseSharedFrameOutput(chunk, "path", path);
    AbstractTask::applyToChunk(chunk, progress);
}

void TaskExportPanorama::applyToFrame(const std::shared_ptr<Frame>& frame,
                                      const ProgressCallback& progress) {
    validateParams();
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    progress.setStatus("Exporting panoramas...");
    const ImageFormat format = imageFormatFromExtension(path);

    // Every file named and checked before the first station is rendered.
    std::vector<Station> stations = stationsOf(*chunk, frame, groups);
    // An empty frame in an applicable chunk is let through and ends without writing, since another
    // frame of the chunk may still have cameras for its stations.
    if (stations.empty() && !isApplicableToChunk(chunk)) {
        // Nothing of the chunk can be written: a run that wrote nothing is no success.
        throw std::runtime_error(kNoStation);
    }
    internal::OutputNames names(frame);
    std::vector<OutputPlace> places;
    for (Station& s : stations) {
        places.push_back(groupOutputPlace(path, s.group, frame, "path"));
        s.file = names.add(places.back().path(), "path");
    }
    // The search text has no closing brace, so any field beginning with "{group" satisfies it. A
    // single station needs no such field.
    if (stations.size() > 1 && path.find("{group") == std::string::npos) {
        throw task_parameter_error("path", "\"" + path +
                                               "\" has no {group} field: every station "
                                               "would be written onto the same file");
    }
    // Folders are made in a loop of their own, after every name has passed, so a refused template
    // leaves no new folders behind.
    for (const OutputPlace& place : places) {
        place.makeFolders();
    }

    // Region bounds are in degrees; an unset region becomes the full 360 by 180.
    const bool whole = isEmptyPanoramaRegion(region);
    const vector2<double> low =
        whole ? vector2<double>{-180, -90} : vector2<double>{region[0], region[1]};
    const vector2<double> high =
        whole ? vector2<double>{180, 90} : vector2<double>{region[2], region[3]};
    Matrix3x3 r;
    for (int i = 0; i < 9; ++i) {
        r[i] = rotation[static_cast<std::size_t>(i)];
    }
    const Matrix3x3 rc = chunk->frameBase()->transform().rotation();

    const double n = static_cast<double>(stations.size());
    for (std::size_t i = 0; i < stations.size(); ++i) {
        const Station& s = stations[i];
        // Each station gets an equal slice of the progress: with four stations, the second (i = 1)
        // reports from 25 to 50.
        const ProgressAdaptor share(progress, static_cast<double>(i) * 100 / n,
                                    static_cast<double>(i + 1) * 100 / n);
        // Checked before anything of the station is loaded.
        if (format == ImageFormat::None) {
            throw std::runtime_error("Can't save image: " + s.file);
        }
        std::uint64_t w = static_cast<std::uint64_t>(width);
        std::uint64_t h = static_cast<std::uint64_t>(height);
        // Zero in either side means both are derived: a width of 4000 with height 0 does not keep
        // the 4000.
        if (w == 0 || h == 0) {
            double f = 0;
            for (const std::shared_ptr<Camera>& camera : s.cameras) {
                // The inverse of radians per pixel is pixels per radian, averaged over the
                // station's cameras. At 0.001 radians per pixel f is 1000, and the full sphere
                // gives 360 * 1000 * pi / 180 = 6283.2 by 3141.6, cut to 6283 x 3141.
                f += 1 / camera->base()->calibration(0).angularResolution();
            }
            f /= static_cast<double>(s.cameras.size());
            const double sw = (high.x - low.x) * f * kPi / 180;
            const double sh = (high.y - low.y) * f * kPi / 180;
            // Must come before the casts, because converting a NaN, infinite or out-of-range
            // double to an integer is undefined. An angular resolution of 0, for instance, makes f
            // infinite and is stopped here.
            if (!std::isfinite(sw) || !std::isfinite(sh) || !(sw >= 1) || !(sh >= 1) ||
                sw > kMaxSide || sh > kMaxSide) {
                throw std::runtime_error("Invalid panorama size");
            }
            w = static_cast<std::uint64_t>(sw);
            h = static_cast<std::uint64_t>(sh);
        }
        PanoramaRenderer renderer;
        renderer.channels = ChannelLayout(ChannelLayout::kRGBA);
        // Combines the requested rotation with the inverse of the chunk's own. The factors do not
        // commute, so their order matters.
        renderer.rotation = stationTransposed(rc) * r;
        const ImageDataType type = panoramaDataType(s.cameras);
        renderer.dataType = static_cast<int>(type);
        // The renderer's float buffer (two sums per channel in mosaic blending) and the result.
        const int channels = renderer.channels.count;
        // Computed in double so that large sides cannot overflow an integer. RGBA in U8 takes 2 *
        // 4 * 4 + 4 * 1 = 36 bytes a pixel, so 6283 x 3141 needs about 710 MB. Sizes given by the
        // user pass through this check as well.
        const double bytes =
            static_cast<double>(w) * static_cast<double>(h) *
            (2.0 * channels * sizeof(float) + channels * static_cast<double>(elementSize(type)));
        if (bytes > static_cast<double>(decodeBudget())) {
            throw std::runtime_error("Panorama too large: " + std::to_string(w) + " x " +
                                     std::to_string(h));
        }
        double blendFrom = 0;
        // Correction balances photos against each other, so a lone camera skips it. When it runs
        // it takes the first 20 percent of the station's share and rendering the rest; otherwise
        // rendering has the whole share.
        if (colorCorrection && s.cameras.size() >= 2) {
            progress.setStatus("Calculating color correction...");
            renderer.calculateColorCorrection(frame, s.keys, ProgressAdaptor(share, 0, 20));
            progress.setStatus("Blending images...");
            blendFrom = 20;
        }
        const Image image = renderer.render(frame, s.keys, low, high, w, h,
                                            ProgressAdaptor(share, blendFrom, 100), false);
        // An empty render writes no file and does not fail the run; the next station follows.
        if (image.empty()) {
            continue;
        }
        // The photos' colours: into OpenEXR they go as their light.
        TagMap tags;
        tags[ImageTagPhotoColors] = Variant(1);
        // Under a temporary name with a 10 MiB write buffer, renamed into place when whole.
        StagedFile file;
        // The order of the tests matters: commit is reached only after the open and the whole
        // write have succeeded, so a failed write is never renamed onto the station's file.
        if (!file.open(s.file, true) || !writeImage(file.stream(), format, image, tags) ||
            !file.commit()) {
            throw std::runtime_error("Can't save image: " + s.file);
        }
    }
    // Also reached when the frame has no stations; the loop body, with its division by n, is then
    // never entered.
    progress.setProgress(100);
}

}  // namespace orb
