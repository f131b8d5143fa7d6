#pragma once

// The image file behind one plane of a camera: where the file is, which image inside it is
// meant, and the MetaData collected from it (size, EXIF, GPS, MPF, XMP, file size and date).
// Pixels are loaded on demand and never cached: every loading call opens the file (or the
// in-memory bytes), decodes and returns a fresh image.
//
// Loading rule: when `data()` is non-empty its bytes are decoded (image 0, whatever the layer);
// otherwise the file at `path()` is read, image number `layer`. The format is always detected
// from the first bytes. Failures (missing or unreadable file, unknown format, a layer beyond the
// file's images) give an empty image, an empty header or an empty tag map, never a message.
//
// A photo's colours: every read of a photo's pixels or header, here and wherever the program
// reads a photo file (adding photos, relocating them, the ortho and texture builders, the
// network nodes), passes photoReadOptions(), so that a file of scene-linear light (OpenEXR) is
// read as its colours, 16-bit sRGB codes, like a 16-bit TIFF of the same pixels, and its header
// says U16: every 8- and 16-bit colour made of a photo (orthomosaic, texture, point colours,
// thumbnails, the photo view) comes out as it does from other photos. storedImage() alone reads
// the light as stored, for a copy written as OpenEXR again.
//
// Threads: one process-wide photo-metadata mutex guards the metadata pointer and every read and
// write the photo makes in its metadata (the accessors below, open, readExif, updateFileInfo);
// it is held only for that copy or update, never while a file is read or parsed. meta() hands
// out the shared map, which the caller then reads unguarded. Path, layer and data take no lock
// (one thread sets them, as for any value); loading calls keep all decoding state local, so any
// number of threads may load the same or different photos at once.
// Owns: its metadata (shared: meta() hands it out; copy() makes a deep copy).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "camera/calibration.h"
#include "document/photos/meta_data.h"
#include "foundation/file_utils.h"
#include "foundation/output_path_guard.h"
#include "foundation/typed_image.h"
#include "foundation/variant.h"
#include "foundation/vector.h"
#include "image/core/image.h"
#include "image/core/image_reader.h"

namespace orb {

struct CirCalibration;
struct ColorTransform;
class Thumbnail;

// The read options (ImageTag keys) of every read of a photo's pixels or header:
// ImageTagPhotoColors, so that an OpenEXR photo reads as 16-bit sRGB as other photos do.
TagMap photoReadOptions();

// The header of image `layer` of the image file at the UTF-8 `path`, read as a photo is
// (photoReadOptions): what the file holds for a file not yet a photo (a photo relocated).
// Fails: false, `info` untouched; `reason` (when given) then says why: "cannot open the file",
// or the image reader's reason (readImageInfo of image/formats/image_io.h).
[[nodiscard]] bool readPhotoFileHeader(const std::string& path, int layer, ImageInfo& info,
                                       std::string* reason = nullptr);

class Photo : public std::enable_shared_from_this<Photo> {
  public:
    // Empty path, layer 0, no data, a new empty MetaData. Photos live in shared pointers
    // (create(), or std::make_shared) so that they can hand out shared pointers to themselves.
    Photo();
    static std::shared_ptr<Photo> create() { return std::make_shared<Photo>(); }

    // A new photo with the same path, layer and data and a deep copy of the metadata (a new empty
    // MetaData when this photo has none).
    std::shared_ptr<Photo> copy() const;

    // UTF-8 path of the image file, always with '/' separators.
    const std::string& path() const { return path_; }
    // Stores the path with every '\' replaced by '/' and takes the identity of the file it names.
    // Does not refresh the metadata.
    void setPath(const std::string& path);
    // The file the path named when it was set (setPath, open; kept by copy): the output guard
    // keeps every output off it, also once it is reached under another name, as after a rename
    // of its folder (foundation/output_path_guard.h). Unset when the path was relative or named
    // nothing.
    const std::optional<FileIdentity>& identity() const { return identity_; }
    // The file name (the part after the last separator, the whole path when it has none), with
    // " [layer + 1]" appended when layer > 0: "IMG_0001.tif [3]" for layer 2.
    std::string label() const;

    // Encoded bytes of an image file held in memory; when non-empty the loading calls decode
    // these instead of reading path().
    const std::string& data() const { return data_; }
    void setData(std::string bytes) { data_ = std::move(bytes); }

    // Metadata accessors: each holds the photo-metadata mutex for its whole duration.
    // The shared map; empty after setMeta with an empty pointer.
    std::shared_ptr<MetaData> meta() const;
    void setMeta(const std::shared_ptr<MetaData>& meta);
    // "Exif/Orientation" (EXIF orientation code, 1 normal, 6 turned 90 degrees, ...); 0 when
    // absent or without metadata.
    int orientation() const;
    // Writes "Exif/Orientation"; creates a MetaData first when there is none.
    void setOrientation(int orientation);
    // Writes "File/ImageWidth" and "File/ImageHeight"; creates a MetaData first when there is
    // none.
    void setImageSize(int32_t width, int32_t height);
    // Image size in pixels from the metadata; 0 without metadata.
    int32_t imageWidth() const;
    int32_t imageHeight() const;
    // Focal length in mm from "Exif/FocalLength"; 0 without metadata.
    double focalLength() const;
    // Pixel width and height in mm (document/photos/camera_metadata.h); (0, 0) without metadata.
    vector2<double> pixelSize() const;
    // Whether the metadata gives a focal length with a focal-plane resolution or a 35 mm
    // equivalent; false without metadata.
    bool hasFocalPlaneData() const;
    // Initial calibration estimated from the metadata; the default Calibration without metadata.
    Calibration calibration() const;

    // Writes "System/FileSize" and "System/FileModifyDate" from the record (creating the
    // metadata when there is none).
    void updateFileInfo(const FileInfo& info);
    // Fills the metadata from the tags (EXIF, GPS, MPF, XMP; creating it when there is none).
    void readExif(const TagMap& tags);

    // Points the photo at image `layer` of the file at `path` and collects its metadata.
    // path() becomes the canonical form of the path ('/' separators) and layer the given one,
    // even when a later step fails. A header with channels != 0 and a record with size != 0 are
    // used as given (read on another thread, say); otherwise they are read from the file. The
    // size keys, EXIF/GPS/MPF/XMP keys and file keys are then written into the metadata (a new
    // one when there is none); keys not written keep their values.
    // Fails: false, metadata untouched, when the header cannot be read or the file not stat'ed;
    // then `reason` (when given) says why: "cannot open the file", "cannot read the file's size
    // and date", or the image reader's reason (readImageInfo), after the path and ": ".
    [[nodiscard]] bool open(const std::string& path, int layer,
                            const ImageInfo& header = ImageInfo(),
                            const FileInfo& file = FileInfo(), std::string* reason = nullptr);

    // Header of image `layer` of the file at path() (never from data()), as the loading calls
    // read it (an OpenEXR photo: U16); the empty header on failure.
    ImageInfo readHeader() const;
    // The header of the image the loading calls decode: of data() (image 0) when it holds bytes,
    // else readHeader(). The empty header (no channels) when it cannot be read.
    ImageInfo loadedHeader() const;
    // The tags of that header; empty on failure.
    TagMap tags() const;

    // The image in the requested layout and data type (None keeps the type of the header, U16
    // for an OpenEXR photo, its sRGB colours); empty on failure (loadFailure says why).
    Image image(const ChannelLayout& layout, ImageDataType type = ImageDataType::None) const;
    // The image as its file stores it, in the requested layout and its own data type: the
    // scene-linear floats of an OpenEXR photo, for a copy written as OpenEXR again; every other
    // photo as image() gives it. `tags`, when given, receives its header's tags from the same
    // read (an OpenEXR photo's chromaticities among them). Empty on failure.
    Image storedImage(const ChannelLayout& layout, TagMap* tags = nullptr) const;

    // Why the loading calls give no pixels, in the words a message shows after the path: for
    // bytes held in memory the image reader's words on them, else imageFileFailure of
    // image/formats/image_io.h on the file and `layer` (the system's reason, the reader's words on
    // the header: "a BMP of 8 bits a pixel, run-length compressed (RLE8): a form this program
    // does not read"); when the header reads, the reader's words on the pixels where it has some
    // (an OpenEXR photo's block that does not hold its pixels: imageReadFailure of
    // image/formats/image_io.h, which reads them again row by row), else "its pixels cannot be
    // decoded: ...". Meant for a load that failed.
    std::string loadFailure() const;
    // The message of work that needed the pixels and got none: "Can't load image: <path>
    // (<loadFailure>)". Every step that throws for a photo without pixels throws this text.
    std::string loadFailureMessage() const;

    // An 8-bit image for display. From data(): decoded straight to 8 bits in the layout. From
    // the file: decoded in the type of its header (an OpenEXR photo's sRGB U16), then the CIR
    // calibration (when present and enabled; three-channel images only), then either the raster
    // transform (when present and enabled: its RGB result is returned) or the brightness factor
    // (applied when not exactly 1) and the conversion to 8 bits (float TIFF tone-mapped with
    // exposure 0.18, 16/32-bit converted).
    // Borrows: the two settings, for the call. Fails: the empty image.
    typed_image<unsigned char> displayImage(const ChannelLayout& layout,
                                            const std::shared_ptr<CirCalibration>& cir,
                                            const std::shared_ptr<ColorTransform>& transform,
                                            double brightness) const;

    // The image scaled down to fit within width x height (aspect kept, never enlarged), read in
    // its own layout and the type of its header (an OpenEXR photo's sRGB U16); a JPEG is
    // decoded at one eighth of its size first. The pixels of
    // the thumbnail component. Fails: the empty image.
    Image thumbnailImage(size_t width, size_t height) const;
    // A new thumbnail item holding thumbnailImage(width, height); empty when that has no pixels.
    // A template so that it compiles wherever the thumbnail class (a data component item, defined
    // above this library) is complete; call it as photo->thumbnail(192, 192).
    template <class T = Thumbnail>
    std::shared_ptr<T> thumbnail(size_t width, size_t height) const {
        const Image image = thumbnailImage(width, height);
        if (image.empty()) {
            return nullptr;
        }
        auto item = std::make_shared<T>();
        item->setImage(image);
        return item;
    }

    // Keeps the image in memory as PNG bytes in data(); an empty image clears data().
    // Fails: false when encoding fails, data() then keeps its old bytes.
    [[nodiscard]] bool setImage(const typed_image<unsigned char>& image);

    // Index of the image inside a multi-image file (a TIFF page, an MPF stereo image); 0 first.
    int layer = 0;

  private:
    // Sets path_ and identity_.
    void takePath(std::string path);

    std::string path_;
    std::optional<FileIdentity> identity_;
    std::string data_;
    std::shared_ptr<MetaData> meta_;
};

}  // namespace orb
