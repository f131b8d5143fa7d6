#pragma once

// The image blocks of a tiled model build: the photo of every selected camera written once as an
// image pyramid (level 0 full size, each further level halved) into a zip archive of stored JPEG
// entries ("<level>/c<key>.tif", JPEG bytes despite the suffix) with a "doc.xml" index; and the
// image source through which the texture renderer reads the photos of one pyramid level back by
// camera key.
//
// Threads: prepareImages spreads cameras over the worker pool and writes the archive under one
// mutex; a failure inside it is carried out of the loop and thrown on the caller's thread. An
// opened block is read-only; ImageSource::image may run on several threads at once (each call
// opens its own reader).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/model/entity_table.h"
#include "foundation/progress.h"
#include "texture/blend/texture_renderer.h"
#include "tiled/tiled_model_builder.h"

namespace orb {

class Frame;

// Writes the image block at `archivePath` for the cameras `keys` of `frame` with `levelCount`
// pyramid levels. Fails: std::runtime_error "Can't create file: " / "Can't write file: " and
// the path, "Can't load image: " and "Image size mismatch: " (a photo of another size than its
// sensor's) with the photo path, "Can't save image", "Can't write pyramid data"; the first
// failure of any camera is thrown after the loop.
void prepareTiledImages(const std::shared_ptr<Frame>& frame, const KeySet& keys, int levelCount,
                        const std::string& archivePath, const ProgressCallback& progress);

// One image block opened for one pyramid level.
class TiledModelBuilder::ImageBlock {
  public:
    // Reads the index and notes, per camera, where its image of `level` lies. Fails: false when
    // the archive cannot be opened ("can't open file: " and the path on the log) or its index is
    // missing, unreadable or not a tiled model image index.
    [[nodiscard]] bool open(const std::string& path, int level);
    bool contains(EntityKey key) const { return entries_.count(key) != 0; }
    // The camera's image (RGB); empty when the block does not hold it or it does not decode.
    // Fails: "Can't open image block: " and the path when the archive cannot be opened.
    typed_image<unsigned char> image(EntityKey key) const;
    const std::map<EntityKey, std::uint64_t>& entries() const { return entries_; }

  private:
    std::string path_;
    std::map<EntityKey, std::uint64_t> entries_;  // local-header offsets
};

// The photos of one pyramid level from every image block of the build; 8-bit images.
class TiledModelBuilder::ImageSource : public TextureRenderer::ImageSource {
  public:
    explicit ImageSource(int level) : level_(level) {}
    // Opens the block at `path` and appends it. Fails: "Can't open image block: " and the path.
    void addBlock(const std::string& path);
    bool hasImage(EntityKey key) const override;
    ImageDataType dataType(EntityKey key) const override;
    // The image of the first block (in order of adding) that holds the camera.
    typed_image<unsigned char> image(EntityKey key) const override;
    // The cameras any block holds.
    KeySet cameraKeys() const;

  private:
    int level_;
    std::vector<std::shared_ptr<ImageBlock>> blocks_;
};

// A source for pyramid level `level` over every block path of the builder, in order.
std::shared_ptr<TiledModelBuilder::ImageSource> createTiledImageSource(
    const TiledModelBuilder& builder, int level);

}  // namespace orb
