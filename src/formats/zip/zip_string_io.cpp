/*
 * Moves whole strings through streams; reading grows the string step by step and trims it back to
 * the bytes that came, and both directions take failbit and badbit as the verdict.
 */
#include "formats/zip/zip_string_io.h"

#include <algorithm>

namespace orb {

namespace {

// Chunk size of readString: a stated size reserves no more than this before bytes arrive.
constexpr uint64_t kReadChunk = uint64_t{1} << 20;

}  // namespace

bool readString(std::istream& in, std::string& text, uint64_t n) {
    text.clear();
    if (in.fail() || in.bad()) {
        return false;
    }
    uint64_t done = 0;
    while (done < n) {
        // Steps double the total after the first one: 5 MiB are read as 1, 1, 2 and 1 MiB, which
        // keeps the number of resizes low for large n.
        const uint64_t chunk = std::min(n - done, std::max(kReadChunk, done));
        text.resize(static_cast<size_t>(done + chunk));
        in.read(text.data() + done, static_cast<std::streamsize>(chunk));
        const uint64_t got = static_cast<uint64_t>(in.gcount());
        done += got;
        if (got < chunk || in.fail() || in.bad()) {
            text.resize(static_cast<size_t>(done));
            return false;
        }
    }
    return !in.fail() && !in.bad();
}

bool writeString(std::ostream& out, const std::string& text) {
    if (out.fail() || out.bad()) {
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return !out.fail() && !out.bad();
}

}  // namespace orb
