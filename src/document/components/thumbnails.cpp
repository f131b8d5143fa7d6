/*
 * Keeps small previews of camera images as encoded bytes and turns them back into displayable
 * pixels. Storing picks a file format from the image's channels; showing finds the plane that
 * holds the frame's master channel, fetches its preview, from the project archive if it is not in
 * memory, then decodes and colours it with the frame's settings.
 */
#include "document/components/thumbnails.h"

#include <sstream>

#include "document/components/image_codecs.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/color_transform.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/sensor.h"
#include "foundation/byte_stream.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/variant.h"
#include "image/formats/image_io.h"

namespace orb {

namespace {

bool inRange(int role, int count) {
    return role >= 0 && role < count;
}

// JPEG and PNG are chosen only for 8-bit images whose channel roles fit them; the rest go to TIFF.
// Three channels with R, G, B = 0, 1, 2 give JPEG, but with B = -1 they give TIFF. Images with an
// alpha role use PNG, since JPEG has no alpha.
ImageFormat thumbnailFormat(const Image& image) {
    if (image.dataType != ImageDataType::U8) {
        return ImageFormat::TIFF;
    }
    const int n = image.channels;
    if (n == 1) {
        return ImageFormat::JPEG;
    }
    if (n == 3 && inRange(image.R, 3) && inRange(image.G, 3) && inRange(image.B, 3)) {
        return ImageFormat::JPEG;
    }
    if (n == 2 && inRange(image.A, 2)) {
        return ImageFormat::PNG;
    }
    if (n == 4 && inRange(image.R, 4) && inRange(image.G, 4) && inRange(image.B, 4) &&
        inRange(image.A, 4)) {
        return ImageFormat::PNG;
    }
    return ImageFormat::TIFF;
}

}  // namespace

std::shared_ptr<Thumbnail> Thumbnail::copy() const {
    auto result = std::make_shared<Thumbnail>();
    result->data = data;
    return result;
}

// An empty image clears the bytes, while a failed encoding leaves the previous ones in place.
void Thumbnail::setImage(const Image& image) {
    if (image.empty()) {
        data.clear();
        return;
    }
    std::ostringstream out(std::ios_base::out | std::ios_base::binary);
    if (writeImage(out, thumbnailFormat(image), image, TagMap())) {
        data = std::move(out).str();
    }
}

// Calibration runs on the decoded source values, before any colour transform. An enabled transform
// takes the place of the plain display conversion, so brightness then has no effect. Bytes that
// decode to nothing give an empty image.
typed_image<unsigned char> Thumbnail::image(const ChannelLayout& layout,
                                            const std::shared_ptr<CirCalibration>& cir,
                                            const std::shared_ptr<ColorTransform>& transform,
                                            double brightness) const {
    Image decoded = decodeImage(data, layout);
    if (decoded.empty()) {
        return {};
    }
    if (cir && cir->enabled) {
        (void)cir->applyInPlace(decoded);  // other than three channels: shown uncalibrated
    }
    if (transform && transform->enabled) {
        return transform->applyToSource(decoded);
    }
    return toDisplayImage(decoded, brightness);
}

std::shared_ptr<Thumbnail> Thumbnails::thumbnail(EntityKey camera, int plane) const {
    ArchiveEntryRef entry;
    std::shared_ptr<Thumbnail> stored = findItem({camera, plane}, entry);
    if (!stored || stored->loaded.load()) {
        return stored;
    }
    // The bytes are read into a separate object, so this const call leaves the stored item
    // unloaded and its memory use unchanged. The caller owns the result: changing it does not
    // alter the stored item, and another call reads the archive again.
    auto copy = std::make_shared<Thumbnail>(entry.entrySize, entry.entryOffset);
    if (!copy->load(archivePath())) {
        throw disk_io_error(
            withUnreadableReason("Can't read project: " + archivePath(), archivePath()));
    }
    return copy;
}

void Thumbnails::setThumbnail(EntityKey camera, int plane,
                              const std::shared_ptr<Thumbnail>& thumbnail) {
    storeItem({camera, plane}, thumbnail);
}

std::shared_ptr<Thumbnail> Thumbnails::copyThumbnail(
    const std::shared_ptr<Thumbnail>& thumbnail) const {
    return thumbnail ? thumbnail->copy() : nullptr;
}

std::shared_ptr<Chunk> Thumbnails::chunk() const {
    std::shared_ptr<Frame> owner = frame();
    if (!owner || !owner->frameBase()) {
        return nullptr;
    }
    return owner->frameBase()->chunk();
}

typed_image<unsigned char> Thumbnails::image(EntityKey camera, const ChannelLayout& layout) const {
    const std::shared_ptr<Frame> holder = frame();
    const std::shared_ptr<FrameBase> settings = holder ? holder->frameBase() : nullptr;
    std::shared_ptr<Chunk> owner = settings ? settings->chunk() : nullptr;
    if (!owner) {
        return {};
    }
    std::shared_ptr<CameraBase> base = owner->cameraByKey(camera);
    std::shared_ptr<Sensor> sensor = base ? base->sensor() : nullptr;
    if (!sensor) {
        return {};
    }
    int band = settings->masterChannel();  // negative: none, plane 0 with its own bands
    int plane = 0;
    // Turns the master channel, counted across all planes, into a plane and a band within it. With
    // planes of 3 and 2 bands, channel 4 becomes plane 1, band 1. The last plane is taken without
    // checking its band count, and a negative channel stops at plane 0.
    while (plane + 1 < sensor->planeCount()) {
        const int n = static_cast<int>(sensor->bandNames(plane).size());
        if (band < n) {
            break;
        }
        band -= n;
        ++plane;
    }
    std::shared_ptr<Thumbnail> item = thumbnail(camera, plane);
    if (!item) {
        return {};
    }
    ChannelLayout request = layout;
    if (request.count > 0) {
        // band is relative to the chosen plane by now, matching the single plane held in the
        // thumbnail; -1 selects no band.
        request.colorSource = band < 0 ? -1 : band;
    }
    std::shared_ptr<ColorTransform> transform;
    std::shared_ptr<CirCalibration> cir;
    // Cameras with several planes get neither transform nor calibration, so their thumbnails take
    // the brightness path.
    if (base->planeCount() == 1) {
        transform = settings->rasterTransform();
        cir = settings->cirCalibration();
    }
    return item->image(request, cir, transform, settings->imageBrightness());
}

bool Thumbnails::writeArchive(const std::string& path, const ProgressCallback& progress) {
    return writeItems(path, progress);
}

}  // namespace orb
