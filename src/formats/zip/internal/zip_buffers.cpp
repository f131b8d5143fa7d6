/*
 * Stream buffers that sit between the standard stream functions and the entries of a ZipArchive,
 * one for reading and one for writing. Each borrows its archive through attach and moves data only
 * while entryOpen_ is true, a flag that opening or beginning an entry sets from the archive's
 * answer. Reading pulls bytes through readData into a get area, and writing collects them in a put
 * area that handOver passes to writeData. Transfers of at least a full area go directly between
 * caller and archive, after the waiting bytes so that order holds.
 */
#include "formats/zip/internal/zip_buffers.h"

#include <algorithm>
#include <cstring>
#include <ios>

#include "formats/zip/internal/zip_archive.h"

namespace orb::internal {

namespace {

// Damage has to leave by exception, because an eof result would look like the normal end of the
// entry.
[[noreturn]] void throwDamaged() {
    throw std::ios_base::failure("damaged zip entry data");
}

}  // namespace

ZipReader_buffer::ZipReader_buffer() : buffer_(new char[kPutBackSize + kFillSize]) {}

ZipReader_buffer::~ZipReader_buffer() = default;

// Forgets an open entry without telling the old archive, so closeEntry has to come first where its
// result matters.
void ZipReader_buffer::attach(ZipArchive* archive) {
    archive_ = archive;
    entryOpen_ = false;
    setg(nullptr, nullptr, nullptr);
}

void ZipReader_buffer::detach() {
    attach(nullptr);
}

bool ZipReader_buffer::openEntry(uint64_t index) {
    if (archive_ == nullptr) {
        return false;
    }
    (void)closeEntry();  // a damaged previous entry was reported when it was read
    entryOpen_ = archive_->openEntry(index);
    return entryOpen_;
}

bool ZipReader_buffer::openEntryAt(uint64_t offset) {
    if (archive_ == nullptr) {
        return false;
    }
    (void)closeEntry();
    entryOpen_ = archive_->openEntryAt(offset);
    return entryOpen_;
}

bool ZipReader_buffer::closeEntry() {
    // Empties the get area first, so bytes of the ended entry cannot be read as part of the next
    // one.
    setg(nullptr, nullptr, nullptr);
    if (!entryOpen_ || archive_ == nullptr) {
        entryOpen_ = false;
        return true;
    }
    entryOpen_ = false;
    return archive_->closeEntry();
}

uint64_t ZipReader_buffer::storedBytesLeft() const {
    if (archive_ == nullptr || !entryOpen_) {
        return 0;
    }
    const uint64_t left = archive_->storedBytesLeft();
    return left == 0 ? 0 : left + static_cast<uint64_t>(egptr() - gptr());
}

// After a direct read the buffer holds none of the latest bytes, so up to eight are copied in from
// the caller's memory, with the get area left empty behind them. With available = 3, only those
// three can be put back.
void ZipReader_buffer::keepPutBack(const char* end, size_t available) {
    const size_t keep = std::min(kPutBackSize, available);
    std::memmove(buffer_.get(), end - keep, keep);
    setg(buffer_.get(), buffer_.get() + keep, buffer_.get() + keep);
}

ZipReader_buffer::int_type ZipReader_buffer::underflow() {
    if (archive_ == nullptr || !entryOpen_) {
        return traits_type::eof();
    }
    if (gptr() < egptr()) {
        return traits_type::to_int_type(*gptr());
    }
    // The null check covers the first fill of an entry, which has nothing to put back.
    const size_t keep = eback() == nullptr ? 0 : std::min<size_t>(kPutBackSize, gptr() - eback());
    if (keep > 0) {
        // memmove, as the ranges can overlap: with 10 bytes consumed, offsets 2 to 9 move to 0 to
        // 7.
        std::memmove(buffer_.get(), gptr() - keep, keep);
    }
    // Set before the read, so that an end or an exception leaves an empty get area with its
    // put-back bytes intact.
    setg(buffer_.get(), buffer_.get() + keep, buffer_.get() + keep);
    const int64_t n = archive_->readData(buffer_.get() + keep, kPutBackSize + kFillSize - keep);
    if (n < 0) {
        throwDamaged();
    }
    if (n == 0) {
        return traits_type::eof();
    }
    setg(buffer_.get(), buffer_.get() + keep, buffer_.get() + keep + n);
    return traits_type::to_int_type(*gptr());
}

std::streamsize ZipReader_buffer::xsgetn(char* s, std::streamsize n) {
    std::streamsize done = 0;
    while (done < n) {
        const std::streamsize waiting = egptr() - gptr();
        if (waiting > 0) {
            const std::streamsize take = std::min(waiting, n - done);
            std::memcpy(s + done, gptr(), static_cast<size_t>(take));
            gbump(static_cast<int>(take));
            done += take;
            continue;
        }
        if (archive_ == nullptr || !entryOpen_) {
            break;
        }
        // Judged by what is still missing: of 70000 bytes with 5000 waiting, the remaining 65000
        // go through underflow instead.
        if (static_cast<size_t>(n - done) >= kFillSize) {
            // Large reads skip the copy through the get area.
            const int64_t got = archive_->readData(s + done, static_cast<uint64_t>(n - done));
            if (got < 0) {
                throwDamaged();
            }
            if (got == 0) {
                break;
            }
            done += got;
            keepPutBack(s + done, static_cast<size_t>(done));
            continue;
        }
        if (traits_type::eq_int_type(underflow(), traits_type::eof())) {
            break;
        }
    }
    return done;
}

ZipWriter_buffer::ZipWriter_buffer() : buffer_(new char[kPutSize + 1]) {}

// Hands nothing over; waiting bytes are lost unless endEntry or sync ran before.
ZipWriter_buffer::~ZipWriter_buffer() = default;

void ZipWriter_buffer::attach(ZipArchive* archive) {
    archive_ = archive;
    entryOpen_ = false;
    position_ = 0;
    setp(nullptr, nullptr);
}

void ZipWriter_buffer::detach() {
    attach(nullptr);
}

// Counts the bytes before setp resets the pointers; the contents stay in buffer_ for writeData.
// `extra` is 1 when overflow has filled the spare byte, so a full area hands over 65537 bytes.
// position_ advances even if the write fails.
bool ZipWriter_buffer::handOver(uint64_t extra) {
    const uint64_t n = static_cast<uint64_t>(pptr() - pbase()) + extra;
    position_ += n;
    if (entryOpen_) {
        setp(buffer_.get(), buffer_.get() + kPutSize);
    } else {
        setp(nullptr, nullptr);
    }
    if (n == 0) {
        return true;
    }
    return archive_ != nullptr && archive_->writeData(buffer_.get(), n) == n;
}

bool ZipWriter_buffer::beginEntry(const std::string& name, int method, int level) {
    if (archive_ == nullptr) {
        return false;
    }
    position_ = 0;
    entryOpen_ = archive_->beginEntry(name, method, level);
    if (entryOpen_) {
        setp(buffer_.get(), buffer_.get() + kPutSize);
    } else {
        setp(nullptr, nullptr);
    }
    return entryOpen_;
}

bool ZipWriter_buffer::endEntry() {
    if (!entryOpen_) {
        return true;
    }
    // Needs the entry still open in the archive. A failure here does not stop the close, and
    // either failure makes the result false.
    const bool handed = handOver(0);
    entryOpen_ = false;
    setp(nullptr, nullptr);
    const bool closed = archive_->closeEntry();
    return handed && closed;
}

ZipWriter_buffer::int_type ZipWriter_buffer::overflow(int_type c) {
    if (archive_ == nullptr || !entryOpen_) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return handOver(0) ? traits_type::not_eof(c) : traits_type::eof();
    }
    // The spare byte behind the put area takes the character that did not fit.
    *pptr() = traits_type::to_char_type(c);
    return handOver(1) ? c : traits_type::eof();
}

int ZipWriter_buffer::sync() {
    if (archive_ == nullptr || !entryOpen_) {
        return pptr() == pbase() ? 0 : -1;
    }
    return handOver(0) ? 0 : -1;
}

std::streamsize ZipWriter_buffer::xsputn(const char* s, std::streamsize n) {
    if (archive_ == nullptr || !entryOpen_) {
        return 0;
    }
    // Small writes are copied by the base class, which calls overflow whenever the put area is
    // full.
    if (static_cast<size_t>(n) < kPutSize) {
        return std::streambuf::xsputn(s, n);
    }
    // Large writes skip the copy through the put area.
    if (!handOver(0)) {
        return 0;
    }
    position_ += static_cast<uint64_t>(n);
    return archive_->writeData(s, static_cast<uint64_t>(n)) == static_cast<uint64_t>(n) ? n : 0;
}

// Answers only a query of the current put position, as tellp makes. After 70000 single characters,
// 65537 are handed over and 4463 wait, which gives 70000.
ZipWriter_buffer::pos_type ZipWriter_buffer::seekoff(off_type off, std::ios_base::seekdir way,
                                                     std::ios_base::openmode which) {
    if (off != 0 || way != std::ios_base::cur || (which & std::ios_base::out) == 0) {
        return pos_type(off_type(-1));
    }
    return pos_type(static_cast<off_type>(position_ + static_cast<uint64_t>(pptr() - pbase())));
}

}  // namespace orb::internal
