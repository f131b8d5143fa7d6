#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "formats/zip/zip_reader.h"

namespace orb {

// The body of the zip reader fuzz target, shared with the test that replays its corpus: opens
// the bytes as an archive, reads every listed entry (at most kFuzzReadLimit bytes in all, so a
// highly compressed entry cannot slow the fuzzer down), then reopens each entry by its header
// position without the directory. Returns how many entries read to their end without error.
inline constexpr uint64_t kFuzzReadLimit = uint64_t{8} << 20;

inline size_t runZipReaderFuzzInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    ZipReader reader;
    if (!reader.openStream(in)) {
        return 0;
    }
    size_t good = 0;
    uint64_t budget = kFuzzReadLimit;
    std::vector<char> buffer(65536);
    std::vector<uint64_t> positions;
    for (const std::string& name : reader.entryNames()) {
        uint64_t entrySize = 0;
        uint64_t position = 0;
        if (reader.locateEntry(name, entrySize, position)) {
            positions.push_back(position);
        }
        reader.openEntry(name);
        uint64_t got = 0;
        while (budget > 0 && reader) {
            const uint64_t n = std::min<uint64_t>(buffer.size(), budget);
            reader.read(buffer.data(), static_cast<std::streamsize>(n));
            got += static_cast<uint64_t>(reader.gcount());
            budget -= static_cast<uint64_t>(reader.gcount());
        }
        if (reader.eof() && !reader.bad() && got == entrySize) {
            ++good;
        }
    }
    (void)reader.close();
    std::istringstream again(bytes);
    ZipReader direct;
    if (direct.openStream(again, false)) {
        for (const uint64_t position : positions) {
            direct.openEntryAt(position);
            if (budget > 0 && direct) {
                direct.read(buffer.data(), static_cast<std::streamsize>(
                                               std::min<uint64_t>(buffer.size(), budget)));
                budget -= static_cast<uint64_t>(direct.gcount());
            }
        }
    }
    return good;
}

}  // namespace orb
