#include "image/formats/testing/fuzz_decode.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#include "foundation/address_sanitizer.h"
#include "image/formats/testing/image_io_test_support.h"

namespace orb {
namespace fuzz_decode_test {

// Extra address space the replay may take beyond what the process holds when it starts, as the
// fuzzers' memory limit (-rss_limit_mb=1024) allows them.
constexpr uint64_t kReplayMemoryLimit = uint64_t{1} << 30;

// Caps the process's address space for the lifetime of the object, so that a reader which
// allocates from a header without asking the decoding budget meets std::bad_alloc (which the
// fuzz body reports as a fault) instead of the machine's memory. Not under AddressSanitizer,
// whose shadow memory needs terabytes of address space.
class AddressSpaceCap {
  public:
    AddressSpaceCap() {
#if !ORB_ADDRESS_SANITIZER
        apply();
#endif
    }
    ~AddressSpaceCap() {
        if (applied_) {
            (void)::setrlimit(RLIMIT_AS, &previous_);  // restoring a limit we lowered ourselves
        }
    }
    AddressSpaceCap(const AddressSpaceCap&) = delete;
    AddressSpaceCap& operator=(const AddressSpaceCap&) = delete;

    bool applied() const { return applied_; }

  private:
    void apply() {
        std::ifstream statm("/proc/self/statm");
        uint64_t pages = 0;
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (!(statm >> pages) || pageSize <= 0 || ::getrlimit(RLIMIT_AS, &previous_) != 0) {
            return;
        }
        rlimit capped = previous_;
        capped.rlim_cur =
            static_cast<rlim_t>(pages * static_cast<uint64_t>(pageSize) + kReplayMemoryLimit);
        if (previous_.rlim_cur != RLIM_INFINITY && previous_.rlim_cur < capped.rlim_cur) {
            return;  // already tighter
        }
        applied_ = ::setrlimit(RLIMIT_AS, &capped) == 0;
    }

    rlimit previous_{};
    bool applied_ = false;
};

// Replays the corpus of every fuzz target (testdata/fuzz/<target>/*) through the same body the
// fuzzers run, so a fixed crash stays fixed on every build, not only on fuzzing builds. The
// address space is capped as the fuzzers' memory is, so a reader that allocates from a header
// is caught here too.
TEST(FuzzDecodeImage, ReplaysEveryCorpusFileOfEveryTarget) {
    const AddressSpaceCap cap;
    if (cap.applied()) {
        // The cap holds: an allocation beyond it fails as the fuzz body expects.
        EXPECT_THROW((void)std::make_unique<char[]>(size_t{2} << 30), std::bad_alloc);
    }
    const std::filesystem::path root = image_test::imageTestDataDir() + "/fuzz";
    ASSERT_TRUE(std::filesystem::is_directory(root)) << "no fuzz corpus at " << root;
    size_t files = 0;
    for (const auto& target : std::filesystem::directory_iterator(root)) {
        if (!target.is_directory()) {
            continue;
        }
        const ImageFormat format = fuzzTargetFormat(target.path().filename().string());
        for (const auto& entry : std::filesystem::recursive_directory_iterator(target.path())) {
            if (!entry.is_regular_file()) {
                continue;
            }
            const std::string bytes = image_test::readBytes(entry.path().string());
            SCOPED_TRACE(entry.path().string());
            fuzzDecodeImage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), format);
            ++files;
        }
    }
    EXPECT_GT(files, 0u);
}

TEST(FuzzDecodeImage, DecodesAValidFileAndRefusesNoise) {
    // 17 bytes: detection needs 16.
    const std::string pnm = std::string("P5\n3 2\n255\n") + "abcdef";
    EXPECT_TRUE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(),
                                ImageFormat::None));
    EXPECT_TRUE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(),
                                ImageFormat::PNM));
    EXPECT_FALSE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(pnm.data()), pnm.size(),
                                 ImageFormat::BMP));
    const std::string noise(100, '\x5A');
    EXPECT_FALSE(fuzzDecodeImage(reinterpret_cast<const uint8_t*>(noise.data()), noise.size(),
                                 ImageFormat::None));
    EXPECT_EQ(fuzzTargetFormat("bmp"), ImageFormat::BMP);
    EXPECT_EQ(fuzzTargetFormat("image_io"), ImageFormat::None);
}

}  // namespace fuzz_decode_test

}  // namespace orb
