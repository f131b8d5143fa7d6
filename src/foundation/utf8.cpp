#include "foundation/utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "foundation/internal/ascii.h"

namespace orb {

namespace utf8 {

namespace {

// Written once at start-up, read by every helper afterwards; atomic so that a late swap (tests,
// tools) is still a well-defined read.
std::atomic<Utf8Codec*> g_codec{nullptr};

Utf8Codec* codec() {
    return g_codec.load(std::memory_order_acquire);
}

std::string backslashesToSlashes(std::string s) {
    for (char& c : s) {
        if (c == '\\') {
            c = '/';
        }
    }
    return s;
}

void joinPath(std::string& result, const std::string& part) {
    if (!result.empty() && result.back() != '/') {
        result += '/';
    }
    result += part;
}

}  // namespace

Utf8Codec::~Utf8Codec() = default;

Utf8Codec* setCodec(Utf8Codec* c) {
    return g_codec.exchange(c, std::memory_order_acq_rel);
}

std::string encodeName(const std::string& name) {
    if (Utf8Codec* c = codec()) {
        return c->encodeName(name);
    }
    return name;
}

std::string decodeName(const std::string& name) {
    if (Utf8Codec* c = codec()) {
        return c->decodeName(name);
    }
    return name;
}

std::string toLower(const std::string& text) {
    if (Utf8Codec* c = codec()) {
        return c->toLower(text);
    }
    std::string out = text;
    for (char& ch : out) {
        ch = internal::asciiLower(ch);
    }
    return out;
}

std::string toUpper(const std::string& text) {
    if (Utf8Codec* c = codec()) {
        return c->toUpper(text);
    }
    std::string out = text;
    for (char& ch : out) {
        ch = internal::asciiUpper(ch);
    }
    return out;
}

std::string absolutePath(const std::string& path, const std::string& base, int baseIsDirectory) {
    if (Utf8Codec* c = codec()) {
        return c->absolutePath(path, base, baseIsDirectory);
    }
    if (!path.empty() && path[0] == '/') {
        return path;
    }

    const std::string p = backslashesToSlashes(path);
    std::string b = backslashesToSlashes(base);
    if (baseIsDirectory == 0) {
        const size_t slash = b.rfind('/');
        // A file directly in the root folder has "/" as its folder, not "" (which would silently
        // make the result relative to the current folder instead).
        if (slash == std::string::npos) {
            b.clear();
        } else {
            b.erase(slash == 0 ? 1 : slash);
        }
    }

    std::string result = (!b.empty() && b[0] == '/') ? std::string() : currentDirectory();
    if (!b.empty() && b != ".") {
        joinPath(result, b);
    }
    if (!p.empty()) {
        joinPath(result, p);
    }
    return resolvedPath(result);
}

std::string relativePath(const std::string& path, const std::string& base, int baseIsDirectory) {
    if (Utf8Codec* c = codec()) {
        return c->relativePath(path, base, baseIsDirectory);
    }

    // Both sides in one form: measuring a path that exists (its links resolved) against a base
    // not written yet (taken as written) would count the wrong number of "../".
    const std::string p = resolvedPath(path);
    std::string b = resolvedPath(base.empty() ? std::string(".") : base);
    if (baseIsDirectory == 0) {
        const size_t slash = b.rfind('/');
        if (slash != std::string::npos) {
            b.erase(slash);
        }
    }

    const std::vector<std::string> pc = splitPath(p);
    const std::vector<std::string> bc = splitPath(b);
    size_t common = 0;
    while (common < pc.size() && common < bc.size() && pc[common] == bc[common]) {
        ++common;
    }

    std::string result;
    for (size_t i = common; i < bc.size(); ++i) {
        result += "../";
    }
    for (size_t i = common; i < pc.size(); ++i) {
        if (i > common) {
            result += '/';
        }
        result += pc[i];
    }
    return result;
}

std::string canonicalPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string resolvedPath(const std::string& path) {
    if (path.empty()) {
        return std::string();
    }
    std::string full = backslashesToSlashes(path);
    if (full[0] != '/') {
        full = currentDirectory() + "/" + full;
    }
    // Component by component, as the system walks a path: each step into a folder that exists
    // is resolved (links included), so a ".." after a link climbs out of the link's target; below
    // the first missing component the rest is taken by name.
    std::vector<std::string> out;
    std::size_t missing = 0;  // trailing components of `out` that do not exist
    for (const std::string& part : splitPath(full)) {
        if (part == ".") {
            continue;
        }
        if (part == "..") {
            if (!out.empty()) {
                out.pop_back();
            }
            missing = missing > 0 ? missing - 1 : 0;
            continue;
        }
        out.push_back(part);
        if (missing > 0) {
            ++missing;
            continue;
        }
        std::string sofar;
        for (const std::string& component : out) {
            sofar += "/" + component;
        }
        char* resolved = ::realpath(encodeName(sofar).c_str(), nullptr);
        if (resolved == nullptr) {
            missing = 1;
            continue;
        }
        out = splitPath(decodeName(resolved));
        std::free(resolved);
    }
    std::string result;
    for (const std::string& part : out) {
        result += "/" + part;
    }
    return result.empty() ? std::string("/") : result;
}

std::string currentDirectory() {
    char* cwd = ::getcwd(nullptr, 0);  // the system allocates a buffer of the right size
    if (cwd == nullptr) {
        return std::string();
    }
    std::string result(cwd);
    std::free(cwd);
    return result;
}

std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::wstring toWide(const std::string& text) {
    const size_t n = std::mbstowcs(nullptr, text.c_str(), 0);
    if (n == static_cast<size_t>(-1)) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(n + 1);
    std::mbstowcs(buffer.data(), text.c_str(), n + 1);
    return std::wstring(buffer.data(), n);
}

std::string fromWide(const std::wstring& text) {
    const size_t n = std::wcstombs(nullptr, text.c_str(), 0);
    if (n == static_cast<size_t>(-1)) {
        return std::string();
    }
    std::vector<char> buffer(n + 1);
    std::wcstombs(buffer.data(), text.c_str(), n + 1);
    return std::string(buffer.data(), n);
}

namespace {

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the sequence a byte leads by its form alone (1 for ASCII); 0 for a byte that
// leads none (a continuation byte, 0xF8 and above).
std::size_t sequenceLength(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
}

}  // namespace

std::string truncated(std::string_view text, std::size_t maxBytes) {
    std::size_t end = std::min(text.size(), maxBytes);
    // The continuation bytes the kept part ends with (a sequence has at most three) and the byte
    // before them: when it leads a longer sequence than they complete, the character is split.
    std::size_t tail = 0;
    while (tail < 3 && tail < end && isContinuation(text[end - 1 - tail])) {
        ++tail;
    }
    if (tail < end && sequenceLength(text[end - 1 - tail]) > tail + 1) {
        end -= tail + 1;
    }
    return std::string(text.substr(0, end));
}

bool nextCharacter(std::string_view text, std::size_t& i, char32_t& c) {
    if (i >= text.size()) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(text[i]);
    const std::size_t length = b0 < 0x80   ? 1
                               : b0 < 0xC2 ? 0
                               : b0 < 0xE0 ? 2
                               : b0 < 0xF0 ? 3
                               : b0 < 0xF5 ? 4
                                           : 0;
    char32_t value = length == 1   ? b0
                     : length == 2 ? b0 & 0x1F
                     : length == 3 ? b0 & 0x0F
                                   : b0 & 0x07;
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
        valid = isContinuation(text[i + k]);
        value = (value << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF are not UTF-8.
    valid = valid && !(length == 3 && value < 0x800) && !(length == 4 && value < 0x10000) &&
            !(value >= 0xD800 && value <= 0xDFFF) && value <= 0x10FFFF;
    c = valid ? value : 0xFFFD;
    i += valid ? length : 1;
    return true;
}

void appendCharacter(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string repaired(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    char32_t c = 0;
    while (nextCharacter(bytes, i, c)) {
        appendCharacter(out, c);
    }
    return out;
}

bool isValid(std::string_view text) {
    std::size_t i = 0;
    char32_t c = 0;
    while (i < text.size()) {
        const std::size_t at = i;
        (void)nextCharacter(text, i, c);  // true: i is inside the text
        // A replacement character read from one byte stood for a byte that is no UTF-8 (the
        // character itself is three bytes long).
        if (c == 0xFFFD && i == at + 1) {
            return false;
        }
    }
    return true;
}

bool makeDirectory(const std::string& path) {
    return ::mkdir(encodeName(path).c_str(), 0777) == 0;
}

bool removeFile(const std::string& path) {
    return std::remove(encodeName(path).c_str()) == 0;
}

}  // namespace utf8

std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) {
        return;  // every position would match; nothing sensible to replace
    }
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

namespace {

// POSIX isspace in the C locale, without the undefined behaviour of negative chars and without
// a locale that could call bytes of UTF-8 sequences white space.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Digit runs with a leading zero compare like fractions: digit by digit, the shorter run first.
int compareLeftAligned(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const bool da = internal::isAsciiDigit(*a), db = internal::isAsciiDigit(*b);
        if (!da && !db) {
            return 0;
        }
        if (!da) {
            return -1;
        }
        if (!db) {
            return +1;
        }
        if (*a < *b) {
            return -1;
        }
        if (*a > *b) {
            return +1;
        }
    }
}

// Other digit runs compare by value: the longer run is larger, else the first different digit.
int compareRightAligned(const char* a, const char* b) {
    int bias = 0;
    for (;; ++a, ++b) {
        const bool da = internal::isAsciiDigit(*a), db = internal::isAsciiDigit(*b);
        if (!da && !db) {
            return bias;
        }
        if (!da) {
            return -1;
        }
        if (!db) {
            return +1;
        }
        if (bias == 0) {
            if (*a < *b) {
                bias = -1;
            } else if (*a > *b) {
                bias = +1;
            }
        }
    }
}

}  // namespace

int naturalCompare(const char* a, const char* b) {
    size_t ai = 0, bi = 0;
    for (;;) {
        while (isBlank(a[ai])) {
            ++ai;
        }
        while (isBlank(b[bi])) {
            ++bi;
        }
        const char ca = a[ai], cb = b[bi];
        if (internal::isAsciiDigit(ca) && internal::isAsciiDigit(cb)) {
            const int r = (ca == '0' || cb == '0') ? compareLeftAligned(a + ai, b + bi)
                                                   : compareRightAligned(a + ai, b + bi);
            if (r != 0) {
                return r;
            }
        }
        if (ca == '\0' && cb == '\0') {
            return 0;
        }
        const auto sa = static_cast<signed char>(ca), sb = static_cast<signed char>(cb);
        if (sa < sb) {
            return -1;
        }
        if (sa > sb) {
            return +1;
        }
        ++ai;
        ++bi;
    }
}

bool insertIfAbsent(std::map<std::string, std::string>& map, const std::string& key,
                    const std::string& value) {
    return map.emplace(key, value).second;
}

}  // namespace orb
