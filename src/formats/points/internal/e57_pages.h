#pragma once

// The paged layer of an E57 file (ASTM E2807): the file is a run of 1024-byte physical pages,
// each 1020 bytes of data (the logical file) and a CRC-32C of them, stored most significant
// byte first. Offsets inside the file's XML and section headers are physical ones.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/staged_file.h"

namespace orb::internal {

inline constexpr std::uint64_t kE57PageSize = 1024;
inline constexpr std::uint64_t kE57PageData = 1020;

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78, initial and final value 0xFFFFFFFF).
std::uint32_t crc32c(const unsigned char* data, std::size_t size);

// The physical offset of a logical one.
inline std::uint64_t e57Physical(std::uint64_t logical) {
    return logical / kE57PageData * kE57PageSize + logical % kE57PageData;
}

// Writes logical bytes as checksummed pages to an output file. The first page is held back until
// finish(), so that the file header and the first section header, which lie in it, can be
// patched once the offsets they hold are known.
// Threads: one thread at a time. Borrows: the output file.
class E57PageWriter {
  public:
    explicit E57PageWriter(StagedFile& file) : file_(file), page_(kE57PageData, '\0') {}

    // Appends logical bytes. Fails: false when the stream failed.
    [[nodiscard]] bool write(const std::string& bytes);
    // Appends zero bytes up to a multiple of `alignment`.
    [[nodiscard]] bool align(std::uint64_t alignment);
    // Overwrites bytes of the first page (offset + size <= 1020).
    void patchFirstPage(std::uint64_t offset, const std::string& bytes);
    // Pads the last page with zeros, writes it and the first page. Fails: false when a write
    // failed. The physical length is then pages() x 1024.
    [[nodiscard]] bool finish();

    std::uint64_t logicalPosition() const { return written_; }
    std::uint64_t pages() const { return pagesDone_; }

  private:
    bool flushPage();

    StagedFile& file_;
    std::string page_;   // the page being filled
    std::string first_;  // page 0 once complete, until finish()
    std::uint64_t fill_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t pagesDone_ = 0;
};

}  // namespace orb::internal
