#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace orb::internal {

class ZipArchive;

// The stream buffer of ZipReader: refills a 64 KiB get area (behind 8 bytes of put-back room)
// from the open entry of its archive. Damaged data (a CRC-32 mismatch, corrupt or truncated
// compressed data, a failing file) are thrown as std::ios_base::failure out of underflow, which
// the standard stream functions turn into badbit. Large reads go straight into the caller's
// memory. Threads: one thread at a time. Borrows: the archive, until detach().
class ZipReader_buffer : public std::streambuf {
  public:
    static constexpr size_t kPutBackSize = 8;
    static constexpr size_t kFillSize = 65536;

    ZipReader_buffer();
    ~ZipReader_buffer() override;

    void attach(ZipArchive* archive);
    void detach();
    // Ends any open entry, then opens the entry of directory index `index` or at `offset`.
    [[nodiscard]] bool openEntry(uint64_t index);
    [[nodiscard]] bool openEntryAt(uint64_t offset);
    // Ends the open entry; false only for an entry read to its end with a wrong CRC-32.
    [[nodiscard]] bool closeEntry();
    // ZipArchive::storedBytesLeft plus the bytes waiting in the get area (0 without an entry).
    uint64_t storedBytesLeft() const;

  protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;

  private:
    void keepPutBack(const char* end, size_t available);

    ZipArchive* archive_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // put-back room, then the get area
    bool entryOpen_ = false;
};

// The stream buffer of ZipWriter: a 64 KiB put area handed to the archive's open entry when
// full, on sync and when the entry ends. The one position it answers is the current put
// position: the uncompressed bytes written to the entry so far. Threads: one thread at a time.
// Borrows: the archive, until detach().
class ZipWriter_buffer : public std::streambuf {
  public:
    static constexpr size_t kPutSize = 65536;

    ZipWriter_buffer();
    ~ZipWriter_buffer() override;

    void attach(ZipArchive* archive);
    void detach();
    [[nodiscard]] bool beginEntry(const std::string& name, int method, int level);
    // Hands over what is waiting and closes the entry; true when no entry is open.
    [[nodiscard]] bool endEntry();

  protected:
    int_type overflow(int_type c) override;
    int sync() override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir way,
                     std::ios_base::openmode which) override;

  private:
    [[nodiscard]] bool handOver(uint64_t extra);

    ZipArchive* archive_ = nullptr;
    std::unique_ptr<char[]> buffer_;  // the put area and one spare byte for overflow's character
    bool entryOpen_ = false;
    uint64_t position_ = 0;  // bytes handed to the archive since the entry began
};

}  // namespace orb::internal
