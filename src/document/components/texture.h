#pragma once

// A texture page of the model: the page's encoded image file bytes, read from the model archive
// on first use.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "image/core/image_format.h"

namespace orb {

// One texture page, always held by shared pointer (the model maps texture ids to them).
// Threads: load may run on several threads at once (one reads, the others wait under the pool
// mutex of the texture); everything else is one thread at a time.
class Texture : public std::enable_shared_from_this<Texture> {
  public:
    // A texture without an image, made in memory: loaded and modified, entry size and offset 0.
    Texture() = default;
    // A texture whose bytes wait in the model archive (entry `size` bytes at local-header
    // `offset`): neither loaded nor modified, no bytes.
    Texture(std::uint64_t size, std::uint64_t offset);
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // A new texture holding a copy of the encoded bytes, loaded and modified.
    static std::shared_ptr<Texture> fromData(const std::string& bytes);

    // The format the bytes start with (detectImageFormatOfData); None without an image.
    ImageFormat format() const;

    // True at once when loaded; otherwise reads the entry from the model archive at
    // `archivePath` (without its directory), stores it as imageData, sets loaded, clears
    // modified. Fails: false when the archive cannot be opened, the entry size is 0, the entry
    // states more than its image can take or the decoding budget allows (readItemEntry,
    // component_archive.h), states more than its first kImageHeadBytes when those show no image
    // header (nothing then inflates past them), or is damaged or short; the texture stays
    // unloaded and `reason`, when given, says why.
    [[nodiscard]] bool load(const std::string& archivePath, std::string* reason = nullptr);

    std::string imageData;          // the encoded image; empty without an image or not in memory
    std::uint64_t entrySize = 0;    // bytes of the entry in the model archive, 0 when never stored
    std::uint64_t entryOffset = 0;  // local-header offset of that entry
    std::atomic<bool> loaded{true};
    bool modified = true;
    // Set once a failed read was written to the error log, so a page that cannot be read is
    // reported once, not at every use.
    std::atomic<bool> failureReported{false};
};

}  // namespace orb
