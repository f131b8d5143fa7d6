#pragma once

// Test support: data that tests derive from their inputs and share, kept in the test data cache
// beside the rendered scenes under a key of everything that made it: a scene processed by our
// libraries (tie points, an aligned project), a peer tool's output (MeshLab's meshes), photos a
// script renders. Tests of several programs and suites that need one such entry in a run make it
// once; a change to anything the key holds makes a new entry instead of reusing a stale one.
//
// Layout: <root>/<kind>/<key>/, root ${ORB_TESTDATA_DIR:-/var/cache/orbisculp-testdata} or, where
// that cannot be written, <system temp>/orbisculp-testdata (as rendered_scene.h chooses); <kind>
// names what the entries hold ("aligned-projects", "meshlab-meshes"...), <key> is a CacheKey.
//
// Making an entry: the first process takes the lock <kind>/<key>.lock, makes the entry in a folder
// of its own (<kind>/.partial-<key>-<pid>) and renames that folder to <key> once complete; a
// process asking meanwhile waits for the lock and then finds the entry. So a folder named <key> is
// always complete, and what a killed maker left is removed by the next one under the lock.
// Readers copy what they change out of an entry: entries are shared, never written after the
// rename.
//
// Keys: CacheKey digests text (parameters), the versions of peer tools' Debian packages, files
// (their bytes), test sources (by path under $ORB_SOURCE_DIR) and the code of this build's
// libraries: addLibrary takes
// the archive of a library and of every library it uses, as the build lists them in
// orb_libraries.txt in its folder, which is looked for in the folders above the running program.
//
// Fails: a key that cannot read what it was given is not ok() and says why (error()); cachedEntry
// returns "" for it, when no root can be written or when the maker fails, and callers then make
// their data in the process, as without a cache.
// Threads: any thread; FileLock serialises the makers of one entry, processes and threads alike.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "foundation/testing/child_process.h"
#include "foundation/testing/program_cache.h"

namespace orb::testing {

namespace testdata_cache_detail {

inline std::uint64_t rotl(std::uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

// The finalizer of splitmix64: every input bit reaches every output bit.
inline std::uint64_t avalanche(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

}  // namespace testdata_cache_detail

// A 128-bit digest of what made an entry. Each add is framed by its kind and length, so that
// ("ab", "c") and ("a", "bc") differ. Not cryptographic: it tells inputs apart, it does not resist
// an attacker.
class CacheKey {
  public:
    // Text: a name, parameters, a version.
    CacheKey& add(std::string_view text) {
        frame('t', text.size());
        bytes(text.data(), text.size());
        return *this;
    }
    CacheKey& add(std::int64_t value) { return add(std::to_string(value)); }

    // The bytes of a file; the key is not ok() when it cannot be read.
    CacheKey& addFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail("cannot read " + path);
            return *this;
        }
        std::vector<char> buffer(1 << 20);
        std::uint64_t total = 0;
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto n = static_cast<std::size_t>(in.gcount());
            bytes(buffer.data(), n);
            total += n;
        }
        if (in.bad()) {
            fail("cannot read " + path);
        }
        frame('f', total);
        return *this;
    }

    // A source of the checkout (a test file, a header of test support), by its path relative to
    // the checkout, as CTest names it in ORB_SOURCE_DIR.
    CacheKey& addSource(const std::string& relativePath) {
        const char* root = std::getenv("ORB_SOURCE_DIR");
        if (root == nullptr || *root == '\0') {
            fail("ORB_SOURCE_DIR is not set");
            return *this;
        }
        add(relativePath);
        return addFile(std::string(root) + "/" + relativePath);
    }

    // The code of library `name` of this build (a ladder library, or <library>_testing): its
    // archive and the archives of every library it uses.
    CacheKey& addLibrary(const std::string& name) {
        // Archives do not change while a test runs: each closure is read once per process.
        static std::mutex mutex;
        static std::map<std::string, CacheKey> digests;
        CacheKey digest;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            const auto found = digests.find(name);
            if (found != digests.end()) {
                digest = found->second;
            } else {
                const std::vector<std::string> archives = libraryArchives(name);
                if (archives.empty()) {
                    digest.fail("library " + name + " is not in this build's orb_libraries.txt");
                }
                for (const std::string& archive : archives) {
                    digest.addFile(archive);
                }
                digests.emplace(name, digest);
            }
        }
        if (!digest.ok()) {
            fail(digest.error());
            return *this;
        }
        add(name);
        return add(digest.hex());
    }

    // The installed version of a Debian package (a peer tool's: "meshlab", "povray"), as
    // dpkg-query reports it; the key is not ok() when the package is not installed.
    CacheKey& addPackage(const std::string& package) {
        const std::string version = packageVersion(package);
        if (version.empty()) {
            fail("the Debian package " + package + " is not installed");
            return *this;
        }
        return add(package).add(version);
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // 32 lower-case hex digits.
    std::string hex() const {
        using testdata_cache_detail::avalanche;
        const std::uint64_t a = avalanche(a_ ^ rotl(b_, 17) ^ length_);
        const std::uint64_t b = avalanche(b_ ^ rotl(a_, 41) ^ (length_ * 0x9E3779B97F4A7C15ull));
        char text[33];
        std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(b));
        return text;
    }

    // The archives of `name` and the libraries it uses, from orb_libraries.txt; empty when the
    // list or the library is missing.
    static std::vector<std::string> libraryArchives(const std::string& name) {
        const std::string list = libraryList();
        std::ifstream in(list);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string first;
            fields >> first;
            if (first != name) {
                continue;
            }
            std::vector<std::string> archives;
            for (std::string a; fields >> a;) {
                archives.push_back(a);
            }
            return archives;
        }
        return {};
    }

    // The version dpkg-query gives an installed package, "" when it gives none. Asked once per
    // package and process.
    static std::string packageVersion(const std::string& package) {
        static std::mutex mutex;
        static std::map<std::string, std::string> versions;
        const std::lock_guard<std::mutex> hold(mutex);
        const auto found = versions.find(package);
        if (found != versions.end()) {
            return found->second;
        }
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        const std::string out = ((ec ? std::filesystem::path("/tmp") : temp) /
                                 ("orb-dpkg-" + std::to_string(::getpid()) + ".txt"))
                                    .string();
        const ChildOutcome run = runChildProcess(
            {"/usr/bin/dpkg-query", "-W", "-f=${Status}|${Version}", package}, "/", out, false);
        std::string text;
        if (run.succeeded) {
            std::ifstream in(out);
            std::getline(in, text);
        }
        std::filesystem::remove(out, ec);
        const std::size_t bar = text.find('|');
        // "install ok installed|<version>": a package removed but not purged has no files.
        const std::string version =
            bar != std::string::npos && text.compare(0, bar, "install ok installed") == 0
                ? text.substr(bar + 1)
                : "";
        versions.emplace(package, version);
        return version;
    }

    // orb_libraries.txt of the build the running program belongs to: in the nearest folder
    // above the program that holds one; "" when none does.
    static std::string libraryList() {
        std::error_code ec;
        std::filesystem::path at = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) {
            return "";
        }
        for (at = at.parent_path(); !at.empty(); at = at.parent_path()) {
            const std::filesystem::path candidate = at / "orb_libraries.txt";
            if (std::filesystem::exists(candidate, ec)) {
                return candidate.string();
            }
            if (at == at.root_path()) {
                break;
            }
        }
        return "";
    }

  private:
    using Word = std::uint64_t;

    static Word rotl(Word x, int r) { return testdata_cache_detail::rotl(x, r); }

    void frame(char kind, std::uint64_t size) {
        const Word word = (static_cast<Word>(static_cast<unsigned char>(kind)) << 56) ^ size;
        mix(word);
    }

    void mix(Word w) {
        a_ = rotl(a_ ^ (w * 0xC2B2AE3D27D4EB4Full), 31) * 0x9E3779B185EBCA87ull;
        b_ = rotl(b_ + (w * 0x165667B19E3779F9ull), 27) * 0xD6E8FEB86659FD93ull;
        ++length_;
    }

    void bytes(const char* data, std::size_t n) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            Word w;
            std::memcpy(&w, data + i, 8);
            mix(w);
        }
        Word tail = 0;
        std::memcpy(&tail, data + i, n - i);
        mix(tail ^ (static_cast<Word>(n - i) << 59));
    }

    void fail(const std::string& why) {
        if (error_.empty()) {
            error_ = why;
        }
    }

    Word a_ = 0x243F6A8885A308D3ull, b_ = 0x13198A2E03707344ull;
    std::uint64_t length_ = 0;
    std::string error_;
};

// The root of the test data cache, created: $ORB_TESTDATA_DIR (default
// /var/cache/orbisculp-testdata) when it can be written, else <system temp>/orbisculp-testdata;
// "" when neither can.
inline std::string testdataCacheRoot() {
    std::vector<std::filesystem::path> roots;
    const char* env = std::getenv("ORB_TESTDATA_DIR");
    roots.emplace_back(env != nullptr && *env ? env : "/var/cache/orbisculp-testdata");
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    roots.push_back((ec ? std::filesystem::path("/tmp") : temp) / "orbisculp-testdata");
    for (const auto& root : roots) {
        std::filesystem::create_directories(root, ec);
        if (std::filesystem::is_directory(root, ec) && ::access(root.c_str(), W_OK) == 0) {
            return root.string();
        }
    }
    return "";
}

// The folder of the entry `key` of `kind`, made by `make` (which fills the empty folder it is
// given and returns true) when the cache does not hold it yet; "" when the key is not ok(), no
// root can be written or `make` fails (its partial folder is then removed). See the top of this
// file for the protocol.
inline std::string cachedEntry(const std::string& kind, const CacheKey& key,
                               const std::function<bool(const std::string& folder)>& make) {
    if (!key.ok()) {
        return "";
    }
    const std::string root = testdataCacheRoot();
    if (root.empty()) {
        return "";
    }
    const std::filesystem::path dir = std::filesystem::path(root) / kind;
    const std::string name = key.hex();
    const std::filesystem::path entry = dir / name;
    std::error_code ec;
    if (std::filesystem::is_directory(entry, ec)) {
        return entry.string();
    }
    std::filesystem::create_directories(dir, ec);
    const FileLock lock((dir / (name + ".lock")).string());
    if (std::filesystem::is_directory(entry, ec)) {
        return entry.string();  // made while this process waited
    }
    // What earlier makers of this entry left when they were killed.
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind(".partial-" + name + "-", 0) == 0) {
            std::error_code ignored;
            std::filesystem::remove_all(e.path(), ignored);
        }
    }
    const std::filesystem::path partial =
        dir / (".partial-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(partial, ec);
    bool made = !ec;
    if (made) {
        try {
            made = make(partial.string());
        } catch (...) {
            std::filesystem::remove_all(partial, ec);
            throw;
        }
    }
    if (made) {
        std::filesystem::rename(partial, entry, ec);
        made = !ec;
    }
    if (!made) {
        std::filesystem::remove_all(partial, ec);
        // A maker that could not take the lock may have finished first.
        return std::filesystem::is_directory(entry, ec) ? entry.string() : "";
    }
    return entry.string();
}

}  // namespace orb::testing
