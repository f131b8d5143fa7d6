#pragma once

// Test support for the zip layer: archives built in memory, little-endian field access for
// checking and damaging their bytes, a sparse byte sink for multi-gigabyte entries, and the
// command-line tools (python3, zip, unzip, 7z) that serve as independent oracles.

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/internal/zip_archive.h"
#include "formats/zip/internal/zip_stream.h"
#include "formats/zip/zip_writer.h"

namespace orb::zip_test {

// One entry to write: its name, its bytes and whether it is deflated.
struct Entry {
    std::string name;
    std::string data;
    bool compress = true;
};

// The bytes of an archive of `entries` written through ZipWriter::openStream; empty on failure.
inline std::string buildArchive(const std::vector<Entry>& entries, int level = 6) {
    std::ostringstream out;
    ZipWriter writer;
    if (!writer.openStream(out)) {
        return {};
    }
    writer.setCompressionLevel(level);
    for (const Entry& e : entries) {
        writer.beginEntry(e.name, e.compress);
        writer.write(e.data.data(), static_cast<std::streamsize>(e.data.size()));
    }
    return writer.close() ? out.str() : std::string();
}

// The bytes of an archive of `entries`, each compressed with bzip2 at block size 9 (which
// ZipWriter never writes, but archives from elsewhere hold); empty on failure.
inline std::string buildBzip2Archive(const std::vector<Entry>& entries) {
    std::ostringstream out;
    internal::ZipStreamCpp sink(out);
    internal::ZipArchive writer;
    if (!writer.openWrite(&sink)) {
        return {};
    }
    for (const Entry& e : entries) {
        if (!writer.beginEntry(e.name, internal::kMethodBzip2, 9) ||
            writer.writeData(e.data.data(), e.data.size()) != e.data.size()) {
            return {};
        }
    }
    return writer.release() ? out.str() : std::string();
}

inline uint16_t get16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[at]) |
                                 (static_cast<unsigned char>(s[at + 1]) << 8));
}

inline uint32_t get32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(get16(s, at)) | (static_cast<uint32_t>(get16(s, at + 2)) << 16);
}

inline uint64_t get64(const std::string& s, size_t at) {
    return static_cast<uint64_t>(get32(s, at)) | (static_cast<uint64_t>(get32(s, at + 4)) << 32);
}

inline void set16(std::string& s, size_t at, uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}

inline void set32(std::string& s, size_t at, uint32_t v) {
    set16(s, at, static_cast<uint16_t>(v & 0xFFFF));
    set16(s, at + 2, static_cast<uint16_t>(v >> 16));
}

inline void set64(std::string& s, size_t at, uint64_t v) {
    set32(s, at, static_cast<uint32_t>(v));
    set32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

inline uint32_t crc(const std::string& data) {
    return static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

// Position of the last end record signature, or npos.
inline size_t endRecordPosition(const std::string& archive) {
    return archive.rfind(std::string("PK\x05\x06", 4));
}

// Position of the first central directory record.
inline size_t directoryPosition(const std::string& archive) {
    return get32(archive, endRecordPosition(archive) + 16);
}

// The archive with entry `index` stating `size` uncompressed bytes in its directory record and
// local header, in zip64 form when the size needs it; its data stay as they are. For archives
// from buildArchive or buildBzip2Archive: no extra fields in the directory, the writer's zip64
// block in each local header, no zip64 end record.
inline std::string withStatedSize(std::string z, size_t index, uint64_t size) {
    const size_t end = endRecordPosition(z);
    size_t record = directoryPosition(z);
    for (size_t i = 0; i < index; ++i) {
        record += 46 + get16(z, record + 28) + get16(z, record + 30) + get16(z, record + 32);
    }
    const size_t local = get32(z, record + 42);
    const size_t localExtra = local + 30 + get16(z, local + 26);
    if (size <= 0xFFFFFFFE) {
        set32(z, record + 24, static_cast<uint32_t>(size));
        set32(z, local + 22, static_cast<uint32_t>(size));
        return z;
    }
    set32(z, record + 24, 0xFFFFFFFF);
    set32(z, local + 22, 0xFFFFFFFF);
    set64(z, localExtra + 4, size);
    std::string extra(12, '\0');
    set16(extra, 0, 1);
    set16(extra, 2, 8);
    set64(extra, 4, size);
    const size_t extraAt = record + 46 + get16(z, record + 28) + get16(z, record + 30);
    set16(z, record + 30, static_cast<uint16_t>(get16(z, record + 30) + extra.size()));
    set32(z, end + 12, static_cast<uint32_t>(get32(z, end + 12) + extra.size()));
    z.insert(extraAt, extra);
    return z;
}

// Deterministic bytes: `compressible` gives text-like runs, otherwise noise.
inline std::string patternBytes(size_t size, uint32_t seed, bool compressible) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        s[i] = compressible ? static_cast<char>('a' + ((i / 7 + (x >> 30)) % 26))
                            : static_cast<char>(x >> 24);
    }
    return s;
}

// A byte sink and source that keeps only what it must: writes of up to 64 KiB verbatim, and of
// longer writes their first 64 KiB (the rest must be zeros, as the entries written to it are).
// Reads give zeros where nothing was kept. Lets a test write and read entries of several GiB.
class SparseStream : public internal::ZipStream {
  public:
    uint64_t read(void* buffer, uint64_t count) override {
        if (position_ >= size_) {
            return 0;
        }
        const uint64_t n = std::min(count, size_ - position_);
        char* out = static_cast<char*>(buffer);
        std::fill(out, out + n, '\0');
        for (const auto& [at, bytes] : kept_) {
            const uint64_t end = at + bytes.size();
            if (end <= position_ || at >= position_ + n) {
                continue;
            }
            const uint64_t from = std::max(at, position_);
            const uint64_t to = std::min(end, position_ + n);
            std::copy(bytes.begin() + static_cast<ptrdiff_t>(from - at),
                      bytes.begin() + static_cast<ptrdiff_t>(to - at), out + (from - position_));
        }
        position_ += n;
        return n;
    }
    uint64_t write(const void* buffer, uint64_t count) override {
        const uint64_t keep = std::min<uint64_t>(count, kKeep);
        std::string bytes(static_cast<const char*>(buffer), keep);
        // Later writes over the same bytes replace them (the rewritten local header).
        auto it = kept_.find(position_);
        if (it != kept_.end() && it->second.size() > bytes.size()) {
            it->second.replace(0, bytes.size(), bytes);
        } else {
            kept_[position_] = bytes;
        }
        position_ += count;
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t tell() override { return static_cast<int64_t>(position_); }
    bool seek(int64_t offset, int origin) override {
        const int64_t base = origin == 0 ? 0
                                         : (origin == 1 ? static_cast<int64_t>(position_)
                                                        : static_cast<int64_t>(size_));
        if (origin < 0 || origin > 2 || base + offset < 0) {
            return false;
        }
        position_ = static_cast<uint64_t>(base + offset);
        return true;
    }
    uint64_t size() const { return size_; }

  private:
    static constexpr uint64_t kKeep = 65536;
    std::map<uint64_t, std::string> kept_;
    uint64_t position_ = 0;
    uint64_t size_ = 0;
};

// True when `tool` is on the PATH.
inline bool haveTool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The argument between single quotes for /bin/sh.
inline std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// Runs a shell command; returns its standard output (standard error joined) and sets `status`
// to its exit status (-1 when it could not be started).
inline std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        status = -1;
        return out;
    }
    std::array<char, 4096> buffer;
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0) {
        out.append(buffer.data(), n);
    }
    const int raw = pclose(p);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

}  // namespace orb::zip_test
