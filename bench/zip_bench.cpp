// Writing and reading a large archive of mixed entries through ZipWriter / ZipReader beside
// Info-ZIP's zip and unzip (Debian zip, unzip) on the same files. Both sides deflate every entry
// at level 6 on one thread, read the source files from the page cache and write the archive to
// the same folder; reading delivers every entry's bytes (unzip -p into /dev/null, ours into a
// reused buffer) from the archive that ZipWriter wrote. The ratio ours / theirs is printed at the
// end (below 1 means ours is faster); the target is 1.0 at most. Agreement first (the rules of
// fair_comparison.h): each archive read back by ZipReader gives every source's bytes (their
// CRC-32 in the reader's order) and unzip -t passes ours; a case that fails gets no ratio.
//
// Size: 200 MB by default; ORB_ZIP_BENCH_MB sets another (up to 1024, the size of a large
// project). The files live in a scratch folder under $TMPDIR (or /tmp), removed at the end.

#include "fair_comparison.h"

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bench_options.h"

#include "formats/zip/zip_reader.h"
#include "formats/zip/zip_writer.h"

#include "ratio_reporter.h"

namespace orb {

namespace {

struct SourceFile {
    std::string name;  // relative to the source folder
    uint64_t size = 0;
};

std::string gFolder;             // scratch folder
std::vector<SourceFile> gFiles;  // in the order both sides pack them
uint64_t gTotal = 0;             // bytes of all files

uint32_t nextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

// ASCII point and vertex lines, as PLY, OBJ and XML members hold them: compresses about 3:1.
std::string textBytes(size_t size, uint32_t seed) {
    std::string s;
    s.reserve(size + 64);
    char line[96];
    while (s.size() < size) {
        const int n = std::snprintf(line, sizeof line, "v %.6f %.6f %.6f %u %u %u\n",
                                    (nextRandom(seed) >> 8) * 1e-4, (nextRandom(seed) >> 8) * 1e-4,
                                    (nextRandom(seed) >> 12) * 1e-3, nextRandom(seed) >> 24,
                                    nextRandom(seed) >> 24, nextRandom(seed) >> 24);
        s.append(line, static_cast<size_t>(n));
    }
    s.resize(size);
    return s;
}

// Already compressed data, as JPEG photos, depth maps and textures are: does not compress.
std::string noiseBytes(size_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (size_t i = 0; i + 4 <= size; i += 4) {
        const uint32_t v = nextRandom(seed);
        std::memcpy(&s[i], &v, 4);
    }
    return s;
}

bool makeSources(uint64_t totalBytes) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/orb-zip-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    gFolder = pattern;
    std::filesystem::create_directories(gFolder + "/src/photos");
    std::filesystem::create_directories(gFolder + "/src/points");
    std::filesystem::create_directories(gFolder + "/src/small");
    // 45 % photos of 1-8 MB, 40 % text of 64 KB-4 MB, 15 % small members of 1-16 KB.
    uint32_t seed = 7;
    auto add = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(gFolder + "/src/" + name, std::ios::binary) << bytes;
        gFiles.push_back({name, bytes.size()});
        gTotal += bytes.size();
    };
    uint64_t photos = 0;
    for (int i = 0; photos < totalBytes * 45 / 100; ++i) {
        const size_t size = (1u << 20) + nextRandom(seed) % (7u << 20);
        add("photos/IMG_" + std::to_string(1000 + i) + ".JPG", noiseBytes(size, seed));
        photos += size;
    }
    uint64_t text = 0;
    for (int i = 0; text < totalBytes * 40 / 100; ++i) {
        const size_t size = (64u << 10) + nextRandom(seed) % (4u << 20);
        add("points/cloud" + std::to_string(i) + ".ply", textBytes(size, seed));
        text += size;
    }
    uint64_t small = 0;
    for (int i = 0; small < totalBytes * 15 / 100; ++i) {
        const size_t size = 1024 + nextRandom(seed) % (15u << 10);
        add("small/member" + std::to_string(i) + (i % 2 ? ".xml" : ".bin"),
            i % 2 ? textBytes(size, seed) : noiseBytes(size, seed));
        small += size;
    }
    return true;
}

bool writeOurs(const std::string& path, std::vector<char>& buffer) {
    ZipWriter writer;
    if (!writer.open(path)) {
        return false;
    }
    for (const SourceFile& f : gFiles) {
        std::FILE* in = std::fopen((gFolder + "/src/" + f.name).c_str(), "rb");
        if (in == nullptr) {
            return false;
        }
        buffer.resize(std::max<size_t>(buffer.size(), f.size));
        const size_t got = std::fread(buffer.data(), 1, f.size, in);
        std::fclose(in);
        if (got != f.size) {
            return false;
        }
        writer.beginEntry(f.name, true);
        writer.write(buffer.data(), static_cast<std::streamsize>(f.size));
    }
    return writer.close();
}

// Every entry's bytes into a reused buffer; returns the number of bytes read, 0 on an error.
// With `crc`, also the CRC-32 of all entries' bytes in the order of their names.
uint64_t readOurs(const std::string& path, std::vector<char>& buffer, uint32_t* crc = nullptr) {
    ZipReader reader;
    if (!reader.open(path)) {
        return 0;
    }
    buffer.resize(1u << 20);
    uint64_t total = 0;
    for (const std::string& name : reader.entryNames()) {
        reader.openEntry(name);
        while (reader.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
               reader.gcount() > 0) {
            total += static_cast<uint64_t>(reader.gcount());
            if (crc != nullptr) {
                *crc = static_cast<uint32_t>(
                    crc32_z(*crc, reinterpret_cast<const unsigned char*>(buffer.data()),
                            static_cast<size_t>(reader.gcount())));
            }
            if (!reader) {
                break;
            }
        }
        if (reader.bad()) {
            return 0;
        }
    }
    return total;
}

int shell(const std::string& command) {
    return std::system(command.c_str());
}

// Processor seconds (user and system) of this process or of its finished children: on a shared
// machine the wall time swings with the load, the processor time much less.
double processorSeconds(int who) {
    rusage r{};
    getrusage(who, &r);
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// Runs `body` per iteration and reports the processor time of `who` as the counter "cpu_ms".
template <typename Body>
void timed(benchmark::State& state, int who, Body body) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = processorSeconds(who);
        if (!body()) {
            return;
        }
        cpu += processorSeconds(who) - before;
    }
    state.counters["cpu_ms"] = 1000.0 * cpu / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gTotal));
}

void BM_WriteOurs(benchmark::State& state) {
    std::vector<char> buffer;
    timed(state, RUSAGE_SELF, [&] {
        // As for zip below: no earlier archive to replace (whose pages the kernel would drop or
        // flush on the rename inside the timing).
        state.PauseTiming();
        std::filesystem::remove(gFolder + "/ours.zip");
        state.ResumeTiming();
        if (!writeOurs(gFolder + "/ours.zip", buffer)) {
            state.SkipWithError("ZipWriter failed");
            return false;
        }
        return true;
    });
}

void BM_WriteZip(benchmark::State& state) {
    timed(state, RUSAGE_CHILDREN, [&] {
        state.PauseTiming();
        std::filesystem::remove(gFolder + "/peer.zip");
        state.ResumeTiming();
        // -X and -D: no extra attribute fields and no folder entries, as ZipWriter writes.
        if (shell("cd '" + gFolder + "/src' && zip -q -X -D -r ../peer.zip photos points small") !=
            0) {
            state.SkipWithError("zip failed");
            return false;
        }
        return true;
    });
}

void BM_ReadOurs(benchmark::State& state) {
    std::vector<char> buffer;
    timed(state, RUSAGE_SELF, [&] {
        if (readOurs(gFolder + "/ours.zip", buffer) != gTotal) {
            state.SkipWithError("ZipReader failed");
            return false;
        }
        return true;
    });
}

void BM_ReadUnzip(benchmark::State& state) {
    timed(state, RUSAGE_CHILDREN, [&] {
        if (shell("unzip -p '" + gFolder + "/ours.zip' > /dev/null") != 0) {
            state.SkipWithError("unzip failed");
            return false;
        }
        return true;
    });
}

BENCHMARK(BM_WriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WriteZip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ReadUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int runBenchmarks(int argc, char** argv) {
    bench::startFairRuns(&argc, argv);
    if (shell("command -v zip > /dev/null && command -v unzip > /dev/null") != 0) {
        std::fprintf(stderr,
                     "zip_bench needs zip and unzip (scripts/setup --tests installs them)\n");
        return 1;
    }
    const char* mb = std::getenv("ORB_ZIP_BENCH_MB");
    const uint64_t megabytes =
        std::clamp<uint64_t>(mb ? std::strtoull(mb, nullptr, 10) : 200, 1, 1024);
    if (!makeSources(megabytes * 1000000)) {
        std::fprintf(stderr, "cannot make the source files\n");
        return 1;
    }
    std::printf("%zu files, %.1f MB\n", gFiles.size(), gTotal / 1e6);
    std::vector<char> buffer;
    const bool written =
        writeOurs(gFolder + "/ours.zip", buffer) &&
        shell("cd '" + gFolder + "/src' && zip -q -X -D -r ../peer.zip photos points small") == 0;
    const bool tested = written && shell("unzip -tq '" + gFolder + "/ours.zip' > /dev/null") == 0;
    // The CRC-32 of all sources in the order of the names as the reader lists them.
    std::vector<SourceFile> sorted = gFiles;
    std::sort(sorted.begin(), sorted.end(), [](const SourceFile& a, const SourceFile& b) {
        return zipEntryKey(a.name) < zipEntryKey(b.name);
    });
    uint32_t expected = 0;
    for (const SourceFile& f : sorted) {
        std::ifstream in(gFolder + "/src/" + f.name, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        expected = static_cast<uint32_t>(
            crc32_z(expected, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    }
    // Write: zip's archive reads back to every source's bytes, as ours must. Read: ours reads
    // back through our reader and passes unzip -t.
    const auto archiveDiffers = [&](const char* archive) {
        uint32_t crc = 0;
        const uint64_t read = readOurs(gFolder + archive, buffer, &crc);
        return read == gTotal && crc == expected ? 0.0 : 1.0;
    };
    const double peerDiffers = written ? archiveDiffers("/peer.zip") : std::nan("");
    const double oursDiffers = written ? archiveDiffers("/ours.zip") : std::nan("");
    bench::recordAgreement("Write", std::max(peerDiffers, oursDiffers), 0,
                           "archives not reading back to the sources");
    bench::recordAgreement("Read", tested ? oursDiffers : std::nan(""), 0,
                           "archives failing unzip -t or our reader");
    if (written) {
        std::printf("archive sizes: ours %ju bytes, zip %ju bytes\n",
                    static_cast<uintmax_t>(std::filesystem::file_size(gFolder + "/ours.zip")),
                    static_cast<uintmax_t>(std::filesystem::file_size(gFolder + "/peer.zip")));
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / Info-ZIP (target <= 1.0), wall time and processor time:\n");
    const std::pair<const char*, const char*> pairs[] = {{"Write", "Zip"}, {"Read", "Unzip"}};
    for (const auto& [op, peer] : pairs) {
        const std::string ours = std::string("BM_") + op + "Ours/iterations:3/real_time";
        const std::string theirs = std::string("BM_") + op + peer + "/iterations:3/real_time";
        bench::printComparison(reporter, op, ours, theirs);
        const double ca = reporter.counters[ours]["cpu_ms"];
        const double cb = reporter.counters[theirs]["cpu_ms"];
        if (bench::agreed(op) && cb > 0) {
            std::printf("  %-34s processor ours %8.0f ms, peer %8.0f ms, ratio %.2f\n", op, ca, cb,
                        ca / cb);
        }
    }
    std::filesystem::remove_all(gFolder);
    return 0;
}

}  // namespace orb

int main(int argc, char** argv) {
    return orb::runBenchmarks(argc, argv);
}
