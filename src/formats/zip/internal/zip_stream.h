#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <ostream>
#include <string>

namespace orb::internal {

// The byte source or sink under one zip archive. Positions, offsets and counts are 64-bit; seek
// origins are 0 (start), 1 (current position) and 2 (end).
// Threads: one thread at a time per object.
class ZipStream {
  public:
    virtual ~ZipStream();
    // Bytes read into `buffer`; fewer than `count` at the end of the source or on an error.
    virtual uint64_t read(void* buffer, uint64_t count) = 0;
    // Bytes written; fewer than `count` on an error.
    virtual uint64_t write(const void* buffer, uint64_t count) = 0;
    // The current position, or -1.
    virtual int64_t tell() = 0;
    // Fails: false for an unknown origin or a refused seek.
    [[nodiscard]] virtual bool seek(int64_t offset, int origin) = 0;
};

// A stdio file. Mode 0 opens for reading ("rb"), 1 creates or truncates for writing ("wb"),
// 2 appends ("ab").
// Owns: the FILE handle, closed by close() or the destructor.
class ZipStreamC : public ZipStream {
  public:
    ZipStreamC() = default;
    ~ZipStreamC() override;
    ZipStreamC(const ZipStreamC&) = delete;
    ZipStreamC& operator=(const ZipStreamC&) = delete;

    // Closes any open file, then opens the file-system name `path` (already encoded, see
    // utf8::encodeName). Fails: false for another mode, a null path or a file that cannot be
    // opened; no file is open then.
    [[nodiscard]] bool open(const char* path, int mode);
    // Closes the file. Fails: false when closing reports an error (buffered bytes that could not
    // be written): a writer must not trust a file whose close failed. True without a file.
    [[nodiscard]] bool close();
    // A new object with the file open, or null when it cannot be opened.
    static std::unique_ptr<ZipStreamC> create(const char* path, int mode);

    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* buffer, uint64_t count) override;
    int64_t tell() override;
    [[nodiscard]] bool seek(int64_t offset, int origin) override;
    // The errno of the first write, seek (which writes what is buffered) or close that failed (a
    // full disk), 0 when none did.
    int failure() const { return failure_; }

  private:
    std::FILE* file_ = nullptr;
    int failure_ = 0;
};

// A caller's standard stream: either an input stream (reading) or an output stream (writing).
// A read that cannot deliver every byte asked for returns 0, as does a write that leaves the
// stream failed. seek clears a failbit or eofbit left by an earlier short read before it seeks.
// Borrows: the stream, which must outlive this object.
class ZipStreamCpp : public ZipStream {
  public:
    explicit ZipStreamCpp(std::istream& in) : in_(&in) {}
    explicit ZipStreamCpp(std::ostream& out) : out_(&out) {}

    uint64_t read(void* buffer, uint64_t count) override;
    uint64_t write(const void* buffer, uint64_t count) override;
    int64_t tell() override;
    [[nodiscard]] bool seek(int64_t offset, int origin) override;

  private:
    std::istream* in_ = nullptr;
    std::ostream* out_ = nullptr;
};

}  // namespace orb::internal
