/*
 * Writes camera photos as JPEG pyramids into one archive, then serves a chosen pyramid level back
 * by camera key. prepareTiledImages encodes in a parallel loop, appends under a mutex and adds the
 * XML index after the loop, so a failed loop leaves an archive without an index. ImageBlock::open
 * reads that index once and keeps a map from key to entry offset for its level, which
 * ImageBlock::image later uses to reach the entry directly. ImageSource asks its blocks in the
 * order they were added, and createTiledImageSource fills one from the builder's paths.
 */
#include "tiled/tiled_image_blocks.h"

#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "document/components/component_archive.h"
#include "document/model/camera.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"
#include "foundation/block_pool.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/parallel_for.h"
#include "foundation/xml_document.h"
#include "image/core/image.h"
#include "image/formats/image_io.h"
#include "image/processing/rotate_reduce.h"

namespace orb {

namespace {

// Names both the archive entries and the paths in the index, so the two stay in step: level 2 of
// key 5 gives "2/c5.tif" in both places.
std::string pyramidEntry(int level, EntityKey key) {
    return std::to_string(level) + "/c" + std::to_string(key) + ".tif";
}

}  // namespace

void prepareTiledImages(const std::shared_ptr<Frame>& frame, const KeySet& keys, int levelCount,
                        const std::string& archivePath, const ProgressCallback& progress) {
    // Checked before the archive is opened, so a null frame creates no file.
    if (!frame) {
        throw null_frame();
    }
    progress.setStatus("Preprocessing images...");
    const auto cameras = frame->camerasByKeys(keys);
    const auto start = std::chrono::steady_clock::now();
    ZipWriter zip;
    if (!zip.open(archivePath, OutputUse::ProjectData)) {
        throw std::runtime_error("Can't create file: " + archivePath);
    }
    zip.setCompressionLevel(0);
    std::vector<EntityKey> written;
    std::size_t finished = 0;
    std::mutex archiveMutex;  // the archive, the written list, the count and progress
    ExceptionHolder holder;
    logOut() << "preprocessing images... " << std::flush;
    const std::size_t n = cameras.size();
    internal::parallelFor(n, 1, internal::loopThreads(), [&](std::size_t i) {
        runCapturing(holder, [&] {
            const auto& camera = cameras[i];
            if (!camera || !camera->photo(0)) {
                return;  // no photo: no entry
            }
            typed_image<unsigned char> image =
                camera->image(ChannelLayout(ChannelLayout::kRGB), true, true);
            if (image.empty() || image.width == 0) {
                throw std::runtime_error(camera->photo(0)->loadFailureMessage());
            }
            // The whole pyramid is encoded to memory before the lock is taken, so threads compress
            // side by side and queue up just to append. The price is one camera's encoded levels
            // held per running iteration.
            std::vector<std::string> levels;
            for (int l = 0; l < levelCount; ++l) {
                std::ostringstream out;
                if (!writeImageU8(out, ImageFormat::JPEG, image, TagMap())) {
                    throw std::runtime_error("Can't save image");
                }
                levels.push_back(out.str());
                // The last level needs no further halving: with levelCount 3 the image is encoded
                // three times and halved twice.
                if (l + 1 < levelCount) {
                    image = halveImage(image);
                }
            }
            // Once another camera has failed, the call will throw after the loop, so appending
            // this pyramid would be wasted work.
            if (holder.failed()) {
                return;
            }
            // The writes happen under the lock; a failure there is thrown while it is held and
            // the lock guard releases it, so runCapturing carries it out of the loop.
            std::lock_guard<std::mutex> lock(archiveMutex);
            // Smallest level first: with levelCount 3 the entries go in as 2, 1, 0. Readers go
            // through the index, so they don't depend on this order.
            for (int l = levelCount - 1; l >= 0; --l) {
                const std::string& bytes = levels[static_cast<std::size_t>(l)];
                zip.beginEntry(pyramidEntry(l, camera->key), true);
                zip.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                if (!zip.good()) {
                    throw std::runtime_error("Can't write pyramid data");
                }
            }
            written.push_back(camera->key);
            ++finished;
            // Cameras without a photo count in n but not in finished, so the loop can end short: 2
            // photos among 3 cameras stop near 66.7, and the call after the index is written
            // brings it to 100.
            progress.setProgress(100.0 * static_cast<double>(finished) / static_cast<double>(n));
        });
    });
    // Has to stay ahead of the index: a captured failure leaves here, and without an index
    // ImageBlock::open refuses the partial archive.
    rethrowCaptured(holder);

    XMLDocument doc = newComponentDocument("tiled_model");
    const auto images = doc.root->addChild("images");
    images->setAttribute("level_count", std::to_string(levelCount));
    // Keys stand in order of completion, which can differ between runs; a camera gets here after
    // all its levels were appended.
    for (EntityKey key : written) {
        const auto image = images->addChild("image");
        image->setAttribute("id", std::to_string(key));
        const auto pyramid = image->addChild("pyramid");
        for (int l = 0; l < levelCount; ++l) {
            const auto level = pyramid->addChild("level");
            level->setAttribute("index", std::to_string(l));
            level->setAttribute("path", pyramidEntry(l, key));
        }
    }
    if (!writeComponentDocument(zip, doc) || !zip.close()) {
        throw std::runtime_error("Can't write file: " + archivePath);
    }
    progress.setProgress(100);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logOut() << "done in " << std::max(0.0, seconds) << " sec" << std::endl;
}

bool TiledModelBuilder::ImageBlock::open(const std::string& path, int level) {
    // Cleared first and path_ set last, so a failed reopen leaves an empty block instead of the
    // previous one's entries.
    entries_.clear();
    path_.clear();
    ZipReader zip;
    XMLDocument doc("tiled_model");
    if (!zip.open(path)) {
        logOut() << "can't open file: " << path << std::endl;
        return false;
    }
    if (!readComponentDocument(path, "tiled_model", zip, doc)) {
        return false;
    }
    const auto images = doc.root->findChild("images");
    if (!images) {
        return false;
    }
    const int levelCount = stringToInt(images->attribute("level_count", "0"));
    for (const auto& image : images->children("image")) {
        const auto pyramid = image->findChild("pyramid");
        if (!pyramid) {
            continue;
        }
        const int id = stringToInt(image->attribute("id", "-1"));
        if (id < 0) {
            continue;  // keys are never negative
        }
        for (const auto& entry : pyramid->children("level")) {
            const int index = stringToInt(entry->attribute("index", "-1"));
            // A missing level_count reads as 0 and rejects every index. Asking for a level past
            // the count is no error either: the block opens, returns true and contains no camera.
            if (index < 0 || index >= levelCount || index != level) {
                continue;
            }
            std::uint64_t size = 0;
            std::uint64_t offset = 0;
            // The path comes from the index, not from pyramidEntry. An entry that can't be located
            // is skipped, and if a level is listed twice the later one that is found replaces the
            // earlier.
            if (zip.locateEntry(entry->attribute("path"), size, offset)) {
                entries_[static_cast<EntityKey>(id)] = offset;
            }
        }
    }
    path_ = path;
    return true;
}

typed_image<unsigned char> TiledModelBuilder::ImageBlock::image(EntityKey key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) {
        return {};
    }
    // The offsets were noted when the block was opened, so the archive at path_ must stay
    // unchanged for as long as the block is in use.
    ZipReader zip;
    if (!zip.open(path_, false)) {
        throw std::runtime_error("Can't open image block: " + path_);
    }
    zip.openEntryAt(it->second);
    if (!zip.good()) {
        return {};
    }
    return readImageU8(zip, ImageFormat::JPEG, ChannelLayout(ChannelLayout::kRGB), 0, TagMap());
}

void TiledModelBuilder::ImageSource::addBlock(const std::string& path) {
    auto block = std::make_shared<ImageBlock>();
    if (!block->open(path, level_)) {
        throw std::runtime_error("Can't open image block: " + path);
    }
    // Reached after a successful open, so a block that fails to open is not added to the list.
    blocks_.push_back(std::move(block));
}

bool TiledModelBuilder::ImageSource::hasImage(EntityKey key) const {
    for (const auto& b : blocks_) {
        if (b->contains(key)) {
            return true;
        }
    }
    return false;
}

ImageDataType TiledModelBuilder::ImageSource::dataType(EntityKey /*key*/) const {
    return ImageDataType::U8;
}

typed_image<unsigned char> TiledModelBuilder::ImageSource::image(EntityKey key) const {
    for (const auto& b : blocks_) {
        // The first block holding the key settles the result: if its image comes back empty, later
        // blocks are not tried.
        if (b->contains(key)) {
            return b->image(key);
        }
    }
    return {};
}

KeySet TiledModelBuilder::ImageSource::cameraKeys() const {
    KeySet keys;
    for (const auto& b : blocks_) {
        for (const auto& [key, offset] : b->entries()) {
            (void)offset;
            // A key held by several blocks goes into the set once.
            keys.insert(key);
        }
    }
    return keys;
}

std::shared_ptr<TiledModelBuilder::ImageSource> createTiledImageSource(
    const TiledModelBuilder& builder, int level) {
    auto source = std::make_shared<TiledModelBuilder::ImageSource>(level);
    for (const auto& path : builder.blockPaths) {
        // A block that can't be opened throws out of here, so the caller gets no partly filled
        // source.
        source->addBlock(path);
    }
    return source;
}

}  // namespace orb
