/*
 * Ties a photo to its image file or to encoded bytes in memory, and decodes from there on every
 * call. Opening takes the path first, then reads header and file record, and merges the metadata
 * in one step at the end. readPhotoImage chooses between bytes and file for image, storedImage and
 * thumbnailImage; displayImage handles bytes itself and sends files through image. The metadata
 * map is shared state under one mutex, while path, layer and bytes have no lock and must not
 * change during a load.
 */
#include "document/model/photo.h"

#include <algorithm>
#include <sstream>

#include "document/model/color_transform.h"
#include "document/photos/camera_metadata.h"
#include "document/photos/exif_metadata.h"
#include "foundation/byte_stream.h"
#include "foundation/text_form.h"
#include "foundation/thread.h"
#include "foundation/utf8.h"
#include "foundation/utf8_stream.h"
#include "image/core/channel_layout_of.h"
#include "image/core/convert.h"
#include "image/core/image_tag.h"
#include "image/formats/image_io.h"
#include "image/processing/resize.h"
#include "image/processing/tone.h"

namespace orb {

namespace {

// Exposure with which float photos are tone-mapped for display.
constexpr double kDisplayExposure = 0.18;
// ImageTagJpegScale value asking the JPEG reader for one eighth of the size.
constexpr int kThumbnailJpegScale = 8;

// The photo-metadata mutex: one for all photos, made before main runs.
Mutex& photoMetaMutex() {
    // A function-local static is built on first use, so a static object of another source file
    // that needs the mutex before main still finds it constructed.
    static Mutex mutex;
    return mutex;
}
[[maybe_unused]] const bool kPhotoMetaMutexCreated = (photoMetaMutex(), true);

std::string slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// Merges the keys of `update` into the photo's map (created when absent) under the mutex; the
// keys are collected beforehand so that no file is read or parsed while the mutex is held.
void mergeMeta(std::shared_ptr<MetaData>& meta, const MetaData& update) {
    MutexLocker lock(photoMetaMutex());
    // `meta` refers to the photo's own pointer, so it is first read here, under the lock. The map
    // is changed in place: whoever holds it from meta() sees the new values.
    if (!meta) {
        meta = std::make_shared<MetaData>();
    }
    for (const auto& [key, value] : update) {
        meta->setValue(key, value);
    }
}

// The options of a photo's read with the JPEG reader asked for one eighth of the size.
TagMap thumbnailReadOptions() {
    TagMap options = photoReadOptions();
    options[ImageTagJpegScale] = Variant(kThumbnailJpegScale);
    return options;
}

}  // namespace

TagMap photoReadOptions() {
    TagMap options;
    options[ImageTagPhotoColors] = Variant(1);
    return options;
}

bool readPhotoFileHeader(const std::string& path, int layer, ImageInfo& info, std::string* reason) {
    utf8::ifstream in(path, std::ios::in | std::ios::binary);
    // The image reader needs a place for its words even when the caller wants none. `reason` is
    // written on failure only.
    std::string why;
    if (!in.is_open()) {
        why = "cannot open the file";
    } else if (readImageInfo(in, ImageFormat::None, layer, info, why, photoReadOptions())) {
        return true;
    }
    if (reason != nullptr) {
        *reason = why;
    }
    return false;
}

Photo::Photo() : meta_(std::make_shared<MetaData>()) {}

std::shared_ptr<Photo> Photo::copy() const {
    auto photo = std::make_shared<Photo>();
    photo->path_ = path_;
    // Copied, not looked up again: if the file was moved or renamed since, a new lookup by path
    // would lose it.
    photo->identity_ = identity_;
    photo->layer = layer;
    photo->data_ = data_;
    // Needed while the map is copied key by key, because another thread may be merging into it.
    // The new photo is still known only to this call.
    MutexLocker lock(photoMetaMutex());
    if (meta_) {
        photo->meta_ = std::make_shared<MetaData>(*meta_);
    }
    return photo;
}

void Photo::setPath(const std::string& path) {
    takePath(slashes(path));
}

void Photo::takePath(std::string path) {
    path_ = std::move(path);
    // Cleared before the lookup, so that a path naming no file does not keep the identity of the
    // previous one.
    identity_.reset();
    // A relative path names a file only against a folder that comes later.
    FileIdentity found;
    if (!path_.empty() && path_[0] == '/' && fileIdentity(path_, found)) {
        identity_ = found;
    }
}

std::string Photo::label() const {
    const std::string path = slashes(path_);
    const size_t slash = path.rfind('/');
    std::string label = slash == std::string::npos ? path : path.substr(slash + 1);
    if (layer > 0) {
        label += " [" + toString(layer + 1) + "]";
    }
    return label;
}

std::shared_ptr<MetaData> Photo::meta() const {
    MutexLocker lock(photoMetaMutex());
    return meta_;
}

void Photo::setMeta(const std::shared_ptr<MetaData>& meta) {
    MutexLocker lock(photoMetaMutex());
    // Keeps the given map itself, not a copy. Later writes such as setOrientation go into it and
    // show up for every other holder.
    meta_ = meta;
}

int Photo::orientation() const {
    MutexLocker lock(photoMetaMutex());
    return meta_ ? stringToInt(meta_->value("Exif/Orientation", "0")) : 0;
}

void Photo::setOrientation(int orientation) {
    MutexLocker lock(photoMetaMutex());
    if (!meta_) {
        // An empty pointer set through setMeta is legal, so each writer has to be ready to make a
        // new map.
        meta_ = std::make_shared<MetaData>();
    }
    meta_->setValue("Exif/Orientation", intToString(orientation));
}

void Photo::setImageSize(int32_t width, int32_t height) {
    MutexLocker lock(photoMetaMutex());
    if (!meta_) {
        meta_ = std::make_shared<MetaData>();
    }
    setMetaImageWidth(*meta_, width);
    setMetaImageHeight(*meta_, height);
}

int32_t Photo::imageWidth() const {
    MutexLocker lock(photoMetaMutex());
    return meta_ ? metaImageWidth(*meta_) : 0;
}

int32_t Photo::imageHeight() const {
    MutexLocker lock(photoMetaMutex());
    return meta_ ? metaImageHeight(*meta_) : 0;
}

double Photo::focalLength() const {
    MutexLocker lock(photoMetaMutex());
    return meta_ ? exifFocalLength(*meta_) : 0.0;
}

vector2<double> Photo::pixelSize() const {
    MutexLocker lock(photoMetaMutex());
    return meta_ ? exifPixelSize(*meta_) : vector2<double>{0, 0};
}

bool Photo::hasFocalPlaneData() const {
    MutexLocker lock(photoMetaMutex());
    return meta_ ? hasFocalLengthMetadata(*meta_) : false;
}

Calibration Photo::calibration() const {
    // The estimate reads the shared map directly, so the mutex stays held until it is finished;
    // otherwise another thread could change keys halfway through.
    MutexLocker lock(photoMetaMutex());
    return meta_ ? calibrationFromMetadata(*meta_) : Calibration();
}

void Photo::updateFileInfo(const FileInfo& info) {
    MetaData update;
    setMetaFileInfo(update, info);
    mergeMeta(meta_, update);
}

void Photo::readExif(const TagMap& tags) {
    MetaData update;
    // The tags are parsed into a local map without the mutex; only the merge below takes it.
    readExifMetadata(update, tags);
    mergeMeta(meta_, update);
}

bool Photo::open(const std::string& path, int layer, const ImageInfo& header, const FileInfo& file,
                 std::string* reason) {
    // Path and layer come first because the reads below and the failure text use path_. They
    // therefore stay changed when a later step fails.
    takePath(slashes(utf8::canonicalPath(path)));
    this->layer = layer;
    const auto fail = [&](const std::string& why) {
        if (reason != nullptr) {
            *reason = path_ + ": " + why;
        }
        return false;
    };

    ImageInfo info;
    // Zero channels mark a header that was not supplied, as in the default argument.
    if (header.channels != 0) {
        info = header;
    } else if (std::string why; !readPhotoFileHeader(path_, layer, info, &why)) {
        return fail(why);
    }
    FileInfo fileInfo;
    // Size 0 means no record was supplied, so the record of an empty file is also read again.
    if (file.size != 0) {
        fileInfo = file;
    } else if (!fileTimes(path_, fileInfo)) {
        return fail("cannot read the file's size and date");
    }

    // Reached only when both header and file record are there. Everything is gathered first and
    // merged under a single lock, so the accessors never see half of the new keys.
    MetaData update;
    collectImageMetadata(update, info);
    setMetaFileInfo(update, fileInfo);
    mergeMeta(meta_, update);
    return true;
}

ImageInfo Photo::readHeader() const {
    ImageInfo info;
    if (!readPhotoFileHeader(path_, layer, info)) {
        return ImageInfo();
    }
    return info;
}

ImageInfo Photo::loadedHeader() const {
    if (data_.empty()) {
        return readHeader();
    }
    internal::ByteInputStream in(data_);
    ImageInfo info;
    std::string reason;
    if (!readImageInfo(in, ImageFormat::None, 0, info, reason, photoReadOptions())) {
        return ImageInfo();
    }
    return info;
}

TagMap Photo::tags() const {
    // Comes from readHeader, hence from the file at path() whether or not data() holds bytes.
    return readHeader().tags;
}

namespace {

// The image the loading rule names, read with `options`.
Image readPhotoImage(const Photo& photo, const ChannelLayout& layout, ImageDataType type,
                     const TagMap& options, TagMap* tags = nullptr) {
    if (!photo.data().empty()) {
        // The stream works on the photo's own bytes, so setData and setImage must not run on this
        // photo until decoding ends.
        internal::ByteInputStream in(photo.data());  // read in place: photos run to megabytes
        return readImage(in, ImageFormat::None, layout, type, 0, options, tags);
    }
    utf8::ifstream in(photo.path(), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        return Image();
    }
    return readImage(in, ImageFormat::None, layout, type, photo.layer, options, tags);
}

}  // namespace

Image Photo::image(const ChannelLayout& layout, ImageDataType type) const {
    return readPhotoImage(*this, layout, type, photoReadOptions());
}

Image Photo::storedImage(const ChannelLayout& layout, TagMap* tags) const {
    // The empty options are the point here: without ImageTagPhotoColors the reader keeps an
    // OpenEXR file's stored light.
    return readPhotoImage(*this, layout, ImageDataType::None, TagMap(), tags);
}

std::string Photo::loadFailure() const {
    if (data_.empty()) {
        return imageFileFailure(path_, layer, photoReadOptions());
    }
    // Follows the order of a load, header before pixels, and returns the first explanation found.
    internal::ByteInputStream in(data_);
    ImageInfo info;
    std::string reason;
    if (!readImageInfo(in, ImageFormat::None, 0, info, reason, photoReadOptions())) {
        // The substitute text keeps the brackets of loadFailureMessage from being empty.
        return reason.empty() ? "the image held in memory cannot be read" : reason;
    }
    // The header read has already advanced the first stream, so the pixel check gets a new one
    // that starts at the first byte.
    internal::ByteInputStream again(data_);
    if (std::string why = imageReadFailure(again, ImageFormat::None, 0, photoReadOptions());
        !why.empty()) {
        return why;
    }
    return "its pixels cannot be decoded: the image held in memory is damaged or truncated";
}

std::string Photo::loadFailureMessage() const {
    return "Can't load image: " + path_ + " (" + loadFailure() + ")";
}

typed_image<unsigned char> Photo::displayImage(const ChannelLayout& layout,
                                               const std::shared_ptr<CirCalibration>& cir,
                                               const std::shared_ptr<ColorTransform>& transform,
                                               double brightness) const {
    // Bytes in memory return right away: calibration, transform and brightness apply only to
    // images read from the file.
    if (!data_.empty()) {
        internal::ByteInputStream in(data_);  // read in place: photos run to many megabytes
        return readTypedImage<unsigned char>(in, ImageFormat::None, layout, 0, photoReadOptions());
    }
    // `this->` is required because the local variable hides the method of the same name.
    Image image = this->image(layout);
    if (image.empty()) {
        return {};
    }
    // Runs before the other adjustments and changes the pixels in place, so the transform or the
    // brightness factor works on calibrated values.
    if (cir && cir->enabled) {
        // Only three-channel images are calibrated; others are shown as they are.
        (void)cir->applyInPlace(image);
    }
    // Returns the transform's own result, so brightness is not applied when a transform is
    // enabled.
    if (transform && transform->enabled) {
        return transform->applyToSource(image);
    }
    if (brightness != 1.0) {
        adjustBrightness(image, brightness);
    }
    switch (image.dataType) {
        case ImageDataType::U8:
            return typed_image<unsigned char>(image);
        case ImageDataType::F32:
        case ImageDataType::F64: {
            const Image mapped = toneMapToU8(image, kDisplayExposure);
            return mapped.empty() ? typed_image<unsigned char>()
                                  : typed_image<unsigned char>(mapped);
        }
        // Takes the remaining types, among them the U16 of an OpenEXR photo. Passing the image's
        // own layout changes the data type alone, not the channels.
        default: {
            const Image converted = convertImage(image, channelLayoutOf(image), ImageDataType::U8);
            return converted.empty() ? typed_image<unsigned char>()
                                     : typed_image<unsigned char>(converted);
        }
    }
}

Image Photo::thumbnailImage(size_t width, size_t height) const {
    // A JPEG 4000 pixels wide arrives here about 500 wide. Since resizing never enlarges, a larger
    // requested box still gives about 500.
    const Image image =
        readPhotoImage(*this, ChannelLayout(), ImageDataType::None, thumbnailReadOptions());
    if (image.empty()) {
        return Image();
    }
    return resizeImageToFit(image, width, height);
}

bool Photo::setImage(const typed_image<unsigned char>& image) {
    if (image.empty()) {
        // With no bytes left, the loading calls go back to the file at path() and to `layer`.
        data_.clear();
        return true;
    }
    std::ostringstream out;
    if (!writeTypedImage<unsigned char>(out, ImageFormat::PNG, image, TagMap())) {
        return false;
    }
    // Replaced only after encoding succeeded. From here on the loading calls use these bytes and
    // ignore the file. The metadata is not touched, so a changed size has to be written with
    // setImageSize.
    data_ = out.str();
    return true;
}

}  // namespace orb
