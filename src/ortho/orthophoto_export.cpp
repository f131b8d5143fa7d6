/*
 * Serves the photos in an orthomosaic's image blocks to the exporter through its own interfaces.
 * Constructing OrthomosaicOrthophotos locks the frame and loads the blocks into one store; records
 * lists the store's images, and createReader wraps a store reader in an adapter. The export and
 * its plan build this set and choose the cameras in the same way, so both hand the exporter the
 * same kind of input.
 */
#include "ortho/orthophoto_export.h"

#include <stdexcept>
#include <utility>

#include "document/model/camera.h"
#include "document/model/file_templates.h"
#include "document/model/frame.h"
#include "document/model/photo_files.h"
#include "foundation/exceptions.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

// The store's reader seen through the export's reader interface.
class OrthoimageStoreOrthophotoReader : public OrthophotoReader {
  public:
    // Shares the store's reader and starts closed: until an open succeeds, sizes and corners are
    // zero and reads fail.
    explicit OrthoimageStoreOrthophotoReader(std::shared_ptr<OrthoimageStore::Reader> reader)
        : reader_(std::move(reader)) {}
    bool openImage(int photo, int level) override {
        // Remembers the outcome of the latest open, of image or mask. A failed open after a good
        // one closes the adapter again, so the earlier image's size isn't reported for it.
        open_ = reader_->openImage(photo, level);
        return open_;
    }
    bool openMask(int photo, int level) override {
        open_ = reader_->openMask(photo, level);
        return open_;
    }
    vector2<double> origin() const override {
        return open_ ? reader_->topLeft() : vector2<double>{0, 0};
    }
    vector2<double> bottomRight() const override {
        return open_ ? reader_->bottomRight() : vector2<double>{0, 0};
    }
    std::uint64_t width() const override { return open_ ? reader_->width() : 0; }
    std::uint64_t height() const override { return open_ ? reader_->height() : 0; }
    bool readRegion(std::uint64_t x, std::uint64_t y, std::uint64_t w, std::uint64_t h,
                    Image& out) override {
        // The store's reader takes 32-bit values while this interface passes 64-bit ones. Without
        // the test an x of 4294967296 would be cast to 0 and the wrong region read.
        constexpr std::uint64_t kMax = 0xffffffffu;
        if (!open_ || x > kMax || y > kMax || w > kMax || h > kMax) {
            return false;
        }
        return reader_->readRegion(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y),
                                   static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                   out);
    }

  private:
    std::shared_ptr<OrthoimageStore::Reader> reader_;
    bool open_ = false;
};

}  // namespace

OrthomosaicOrthophotos::OrthomosaicOrthophotos(const Orthomosaic& mosaic)
    : store_(std::make_shared<OrthoimageStore>()), frame_(mosaic.lockFrame()) {
    // Tested before any block is loaded; the shared reference then keeps the frame alive as long
    // as this object.
    if (!frame_) {
        throw null_frame();
    }
    for (const std::string& path : mosaic.imageBlockPaths()) {
        auto block = std::make_shared<OrthoimageBlock>();
        if (!block->load(path)) {
            // One unreadable block ends the construction, so an export never starts with only part
            // of the photos.
            throw std::runtime_error("Can't open image block: " + path);
        }
        store_->addBlock(block);
    }
}

std::vector<OrthophotoRecord> OrthomosaicOrthophotos::records() const {
    std::vector<OrthophotoRecord> out;
    for (const OrthoimageBlock::ImageInfo& info : store_->allImages()) {
        out.push_back({info.id, {info.left, info.top}, {info.right, info.bottom}});
    }
    return out;
}

std::shared_ptr<OrthophotoReader> OrthomosaicOrthophotos::createReader() const {
    std::shared_ptr<OrthoimageStore::Reader> reader = store_->createReader();
    // A missing reader is passed on as null, because the adapter uses its reader without testing
    // it.
    if (!reader) {
        return nullptr;
    }
    return std::make_shared<OrthoimageStoreOrthophotoReader>(std::move(reader));
}

std::string OrthomosaicOrthophotos::expandName(const std::string& pattern, std::int32_t cameraKey,
                                               int number) const {
    std::shared_ptr<Camera> camera;
    // A negative key is not looked up. The camera then stays null and the template is expanded
    // without one.
    if (cameraKey >= 0) {
        camera = frame_->cameraByKey(static_cast<EntityKey>(cameraKey));
    }
    return expandCameraTemplate(pattern, camera, static_cast<unsigned long>(number));
}

std::vector<std::string> OrthomosaicOrthophotos::inputPaths() const {
    return chunkPhotoPaths(frame_);
}

GuardedPaths OrthomosaicOrthophotos::guardedPaths() const {
    // Starts from the project's own files and adds the photos as inputs, taken from inputPaths so
    // that both methods give the same list.
    GuardedPaths paths = projectGuardedPaths(frame_);
    for (const std::string& photo : inputPaths()) {
        paths.inputs.push_back(photo);
    }
    return paths;
}

namespace {

// `cameras`, or every camera of the photos' frame when it is empty.
std::set<std::int32_t> exportedCameras(const OrthomosaicOrthophotos& photos,
                                       std::set<std::int32_t> cameras) {
    // The set is a by-value copy, so it can be filled here without changing the caller's. For a
    // frame without cameras it stays empty.
    if (cameras.empty()) {
        for (const std::shared_ptr<Camera>& camera : photos.frame()->cameras()) {
            // The frame's list may hold null entries, which are skipped.
            if (camera) {
                cameras.insert(static_cast<std::int32_t>(camera->key));
            }
        }
    }
    return cameras;
}

}  // namespace

void exportOrthophotos(OrthophotoExporter& exporter, const RasterSource& source,
                       const Orthomosaic& mosaic, std::set<std::int32_t> cameras,
                       const std::string& pathTemplate, const ProgressCallback& progress) {
    // Must outlive the write, which receives it by reference and gets its records, readers and
    // names from it.
    const OrthomosaicOrthophotos photos(mosaic);
    exporter.write(source, photos, exportedCameras(photos, std::move(cameras)), pathTemplate,
                   progress);
}

std::vector<OrthophotoExporter::PlannedPhoto> plannedOrthophotos(const OrthophotoExporter& exporter,
                                                                 const RasterSource& source,
                                                                 const Orthomosaic& mosaic,
                                                                 std::set<std::int32_t> cameras,
                                                                 const std::string& pathTemplate) {
    // Loads the blocks just as an export does, so planning fails on the same missing frame or
    // unreadable block.
    const OrthomosaicOrthophotos photos(mosaic);
    return exporter.plan(source, photos, exportedCameras(photos, std::move(cameras)), pathTemplate);
}

}  // namespace orb
