/*
 * Turns a list of image files into cameras of a chunk in three stages: read the headers, plan the
 * cameras, then change the chunk. The plans point into the list of loaded files, which therefore
 * has to stay unchanged until the chunk is done. Errors about the input are thrown before the
 * chunk is touched. While cameras are added, the chunk's notifications are blocked, and a single
 * one is sent at the end. References from GPS data come last, because they depend on whether the
 * chunk held a reference before the new cameras.
 */
#include "tasks/add_photos_task.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "alignment/sfm/chunk_georeference.h"
#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/notification_block.h"
#include "document/model/photo.h"
#include "document/model/photos_left_out.h"
#include "document/model/sensor.h"
#include "document/model/sensor_assignment.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "foundation/file_utils.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"
#include "image/core/image_format.h"

namespace orb {

namespace {

// One image file with what its headers said.
struct PhotoFile {
    std::string path;
    FileInfo fileInfo;
    std::vector<ImageInfo> images;
};

// One image bound for frame k of one camera (k its position in the camera's list).
struct PhotoSource {
    // Points into the vector given to layOut, so that vector may not grow, be sorted or go away
    // while plans are in use.
    const PhotoFile* file;
    int imageIndex;
};

// The index in `sources` is the frame number: sources[2] becomes the camera's photo in frame 2.
struct CameraPlan {
    std::string label;
    std::vector<PhotoSource> sources;
};

// Whether a JPEG file ends without its end-of-image marker (FF D9), trailing zero padding
// aside: what a photo cut short in copying or by a full card looks like. Its headers read as a
// whole photo's, and only decoding it (matching, much later) would find the missing rows.
bool jpegLooksCutShort(std::istream& stream) {
    // Format detection has already read from this stream, and a seek fails while an error flag
    // from such a read is still set.
    stream.clear();
    stream.seekg(0, std::ios::end);
    const std::streamoff size = stream.tellg();
    constexpr std::streamoff kTail = 65536;
    // Only the last 64 KiB are read, however large the photo: a file of 100000 bytes is read from
    // 34464 on, a smaller one from 0.
    const std::streamoff start = size > kTail ? size - kTail : 0;
    std::string tail(static_cast<std::size_t>(size - start), '\0');
    stream.seekg(start);
    if (size < 2 || !stream.read(tail.data(), static_cast<std::streamsize>(tail.size()))) {
        return false;  // unreadable here: the headers were read, so say nothing
    }
    std::size_t end = tail.size();
    while (end > 0 && tail[end - 1] == '\0') {
        --end;
    }
    // With the zeros gone, the last two bytes must be the marker. A tail that is all zeros ends
    // with `end` at 0 and counts as cut short, since the marker is nowhere in the part that was
    // read.
    return end < 2 || static_cast<unsigned char>(tail[end - 2]) != 0xFF ||
           static_cast<unsigned char>(tail[end - 1]) != 0xD9;
}

// The readable files in natural order of their paths. A file left out (each one named in the
// log with its reader's reason, and added to `leftOut`), and a JPEG that looks cut short (kept:
// its first rows may still be of use), is named in the log.
std::vector<PhotoFile> loadPhotoFiles(const std::vector<std::string>& paths,
                                      const ProgressCallback& progress,
                                      std::vector<PhotoLeftOut>& leftOut) {
    std::vector<std::string> sorted = paths;
    // Natural order puts img9 before img10. The sort is stable, so paths that compare equal keep
    // the order in which they were given.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return naturalCompare(a.c_str(), b.c_str()) < 0;
    });
    progress.setStatus("Loading photos...");
    std::vector<PhotoFile> out;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        // Counts the files already finished, so four files report 0, 25, 50 and 75; the closing
        // 100 is left to applyToFrame. It comes before the read so that files left out are counted
        // too.
        progress.setProgress(static_cast<double>(i) * 100 / static_cast<double>(sorted.size()));
        PhotoFile file;
        file.path = sorted[i];
        // An empty reason means success. Otherwise the reason moves into leftOut, and the log line
        // is built from the entry there.
        if (std::string reason = readPhotoPages(file.path, file.fileInfo, file.images);
            !reason.empty()) {
            leftOut.push_back({file.path, std::move(reason)});
            logErr() << photoLeftOutLine(leftOut.back()) << std::endl;
            continue;
        }
        utf8::ifstream stream(file.path, std::ios::binary);
        if (stream.good() && detectImageFormat(stream) == ImageFormat::JPEG &&
            jpegLooksCutShort(stream)) {
            logErr() << "Photo " << file.path
                     << " looks cut short: its JPEG data ends without an end marker" << std::endl;
        }
        out.push_back(std::move(file));
    }
    return out;
}

// Takes two files of three images each as follows: CameraPerImage gives six cameras of one frame,
// CameraPerFile two cameras of three frames, CameraPerLayer three cameras of two frames.
std::vector<CameraPlan> layOut(const std::vector<PhotoFile>& files, std::int32_t layout) {
    std::vector<CameraPlan> plans;
    if (layout == TaskAddPhotos::CameraPerImage) {
        for (const PhotoFile& f : files) {
            for (int k = 0; k < static_cast<int>(f.images.size()); ++k) {
                plans.push_back({TaskAddPhotos::cameraLabel(f.path, k), {{&f, k}}});
            }
        }
    } else if (layout == TaskAddPhotos::CameraPerFile) {
        for (const PhotoFile& f : files) {
            CameraPlan plan{TaskAddPhotos::cameraLabel(f.path, 0), {}};
            for (int k = 0; k < static_cast<int>(f.images.size()); ++k) {
                plan.sources.push_back({&f, k});
            }
            plans.push_back(std::move(plan));
        }
    } else {
        // Only files with the largest image count take part, one frame each.
        std::size_t most = 0;
        // With files of 1, 3 and 3 images, `most` is 3: the first file is passed over and the
        // other two fill frames 0 and 1 of three cameras.
        for (const PhotoFile& f : files) {
            most = std::max(most, f.images.size());
        }
        for (const PhotoFile& f : files) {
            if (f.images.size() != most) {
                continue;
            }
            // The first file that takes part names the cameras; later files just add a source to
            // each of them.
            if (plans.empty()) {
                for (int j = 0; j < static_cast<int>(most); ++j) {
                    plans.push_back({TaskAddPhotos::cameraLabel(f.path, j), {}});
                }
            }
            for (int j = 0; j < static_cast<int>(most); ++j) {
                plans[static_cast<std::size_t>(j)].sources.push_back({&f, j});
            }
        }
    }
    return plans;
}

}  // namespace

std::string TaskAddPhotos::cameraLabel(const std::string& path, int imageIndex) {
    std::string p = path;
    // Backslashes count as separators on every platform, so a Windows path gets the same label
    // wherever the task runs.
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::size_t slash = p.rfind('/');
    std::string label = slash == std::string::npos ? p : p.substr(slash + 1);
    if (imageIndex > 0) {
        label += " [" + std::to_string(imageIndex + 1) + "]";
    }
    return label;
}

void TaskAddPhotos::visitParams(ParamVisitor& v) {
    v.paths("paths", paths, PathsJoin::Lines);
    // The two enum ends are the accepted range, so a new layout placed after CameraPerLayer needs
    // this bound moved.
    v.integer("layout", layout, CameraPerImage, CameraPerLayer);
}

bool TaskAddPhotos::isApplicableToFrame(const std::shared_ptr<Frame>& frame) const {
    return frame != nullptr;
}

void TaskAddPhotos::applyToFrame(const std::shared_ptr<Frame>& frame,
                                 const ProgressCallback& progress) {
    validateParams();
    if (paths.empty()) {
        throw std::runtime_error("Empty file list");
    }
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    std::vector<PhotoLeftOut> leftOut;
    // All headers are read before the chunk is changed, so when no file can be read the exception
    // leaves the chunk as it was.
    const std::vector<PhotoFile> files = loadPhotoFiles(paths, progress, leftOut);
    if (files.empty()) {
        throw std::runtime_error(noPhotosLoadedMessage(leftOut));
    }
    const std::vector<CameraPlan> plans = layOut(files, layout);
    // A negative key means no group and is caught here, before the cast to EntityKey.
    const std::shared_ptr<CameraGroup> group =
        cameraGroupKey < 0 ? nullptr
                           : chunk->cameraGroupByKey(static_cast<EntityKey>(cameraGroupKey));
    std::vector<std::shared_ptr<CameraBase>> added;
    {
        NotificationBlock<Chunk> quiet(*chunk);
        // Has to be asked before the loop: the cameras added below may receive references of their
        // own, which would then be taken for earlier ones.
        const bool hadReference = chunk->holdsReferenceLocation();
        SensorAssigner sensors;
        sensors.assignSensors(chunk);
        for (const CameraPlan& plan : plans) {
            // CameraPerFile gives a file without images a plan without sources; skipping it keeps
            // the sources.front() below valid.
            if (plan.sources.empty()) {
                continue;
            }
            // A camera with sources for three frames needs three frames in the chunk, or
            // frameAt(k) below would have nothing to return. Frames are only added, so existing
            // ones stay.
            while (chunk->frameCount() < plan.sources.size()) {
                chunk->addFrame();
            }
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            const bool was = camera->blockNotifications(true);
            camera->setLabel(plan.label);
            camera->setGroup(group);
            for (std::size_t k = 0; k < plan.sources.size(); ++k) {
                const PhotoSource& s = plan.sources[k];
                auto photo = Photo::create();
                if (!photo->open(s.file->path, s.imageIndex,
                                 s.file->images[static_cast<std::size_t>(s.imageIndex)],
                                 s.file->fileInfo)) {
                    continue;  // the camera stays, without this photo
                }
                // The chunk's camera stands for all frames; its counterpart in frame k is found by
                // the shared key and holds that frame's photo.
                const std::shared_ptr<Camera> frameCamera =
                    chunk->frameAt(k)->cameraByKey(camera->key);
                if (frameCamera) {
                    frameCamera->setPhoto(photo, 0);
                }
                // The first photo with an orientation other than 0 decides for the camera; later
                // photos can't change it.
                if (camera->orientation() == 0) {
                    camera->setOrientation(photo->orientation());
                }
            }
            // The sensor is chosen from the header data read earlier, not from an opened photo, so
            // a camera whose photo failed to open still gets one.
            const PhotoSource& first = plan.sources.front();
            camera->setSensor(sensors.findOrCreateSensorForPhoto(
                first.file->images[static_cast<std::size_t>(first.imageIndex)]));
            camera->blockNotifications(was);
            added.push_back(camera);
        }
        chunk->sortCameras();
        if (chunk->frameCount() > 0) {
            const CoordinateSystem wgs84("EPSG::4326");
            const std::shared_ptr<Frame> firstFrame = chunk->frameAt(0);
            for (const auto& camera : added) {
                const std::shared_ptr<Camera> c = firstFrame->cameraByKey(camera->key);
                const std::shared_ptr<Photo> photo = c ? c->photo(0) : nullptr;
                const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
                if (!meta ||
                    !(meta->contains("Exif/GPSLongitude") || meta->contains("Exif/GPSLatitude") ||
                      meta->contains("Exif/GPSAltitude"))) {
                    continue;
                }
                // The chunk switches to WGS 84 only if it held no reference before this task.
                // Otherwise its own system stays, and unless that is WGS 84 already, the new
                // cameras get no reference, since GPS degrees would be read in the wrong system.
                if (!(chunk->frameBase()->crs() == wgs84) && !hadReference) {
                    chunk->setCrs(wgs84);
                }
                if (chunk->frameBase()->crs() == wgs84) {
                    camera->setReference(referenceFromExif(*meta, false, false));
                }
            }
            (void)updateTransform(chunk);  // its fit is for the reference tools
        }
    }
    // Stands outside the block above so that `quiet` is already gone; inside it this notification
    // would be blocked too.
    chunk->notifyModified(4);
    progress.setProgress(100);
}

}  // namespace orb
