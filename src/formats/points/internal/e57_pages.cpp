/*
 * Cuts a stream of logical bytes into pages of 1020 data bytes, appends a big-endian CRC-32C to
 * each and writes them in order, except that page 0 first goes out as zeros. Bytes gather in page_
 * through write() and leave through flushPage(). finish() has to be the last call, because it
 * moves the stream back to the start to write the real page 0.
 */
#include "formats/points/internal/e57_pages.h"

#include <array>
#include <cstring>

namespace orb::internal {

namespace {

std::array<std::uint32_t, 256> crc32cTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}

void putBigEndian32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

std::string checkedPage(const std::string& data) {
    std::string page = data;
    putBigEndian32(page, crc32c(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
    return page;
}

}  // namespace

std::uint32_t crc32c(const unsigned char* data, std::size_t size) {
    static const std::array<std::uint32_t, 256> kTable = crc32cTable();
    std::uint32_t c = 0xFFFFFFFFu;
    // The low byte of c picks the table entry because the polynomial is reflected; empty input
    // gives 0.
    for (std::size_t i = 0; i < size; ++i) {
        c = kTable[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    }
    return c ^ 0xFFFFFFFFu;
}

bool E57PageWriter::flushPage() {
    if (pagesDone_ == 0) {
        // Kept without a checksum, since a later patch would make it wrong.
        first_ = page_;
        // A placeholder keeps the later pages at their offsets until the first is final.
        file_.stream().write(std::string(kE57PageSize, '\0').data(),
                             static_cast<std::streamsize>(kE57PageSize));
    } else {
        const std::string page = checkedPage(page_);
        file_.stream().write(page.data(), static_cast<std::streamsize>(page.size()));
    }
    ++pagesDone_;
    fill_ = 0;
    // Clearing here is what pads a partly filled last page with zeros.
    std::memset(page_.data(), 0, page_.size());
    return file_.good();
}

bool E57PageWriter::write(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // 1500 bytes on an empty page go as 1020, a flush, then 480.
        const std::size_t n = std::min<std::size_t>(bytes.size() - at,
                                                    static_cast<std::size_t>(kE57PageData - fill_));
        std::memcpy(page_.data() + fill_, bytes.data() + at, n);
        fill_ += n;
        at += n;
        written_ += n;
        if (fill_ == kE57PageData && !flushPage()) {
            return false;
        }
    }
    return file_.good();
}

// Needs a nonzero alignment. With 1022 bytes written and an alignment of 4, two zeros follow.
bool E57PageWriter::align(std::uint64_t alignment) {
    const std::uint64_t rest = written_ % alignment;
    return rest == 0 || write(std::string(static_cast<std::size_t>(alignment - rest), '\0'));
}

void E57PageWriter::patchFirstPage(std::uint64_t offset, const std::string& bytes) {
    // Page 0 sits in page_ until its flush copies it to first_.
    std::string& target = pagesDone_ == 0 ? page_ : first_;
    std::memcpy(target.data() + offset, bytes.data(), bytes.size());
}

bool E57PageWriter::finish() {
    if (fill_ > 0 && !flushPage()) {
        return false;
    }
    if (pagesDone_ == 0 && !flushPage()) {
        return false;  // an empty logical file still has its one page
    }
    const std::string page = checkedPage(first_);
    file_.stream().seekp(0);
    file_.stream().write(page.data(), static_cast<std::streamsize>(page.size()));
    return file_.good();
}

}  // namespace orb::internal
