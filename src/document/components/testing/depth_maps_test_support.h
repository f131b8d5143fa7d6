#pragma once

// Test support for the depth maps: small depth images, block archives written by the code under
// test or by hand (through the zip layer, with any XML), and XPath queries answered by xmllint
// on a "doc.xml" that unzip extracts.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document/components/depth_maps.h"
#include "formats/zip/testing/zip_test_support.h"
#include "formats/zip/zip_writer.h"

namespace orb::testing {

// A w x h depth image of one channel filled with `value`.
inline typed_image<float> constantDepth(std::size_t w, std::size_t h, float value) {
    typed_image<float> image(w, h, 1);
    image.Z = 0;
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            image.at(x, y, 0) = value;
        }
    }
    return image;
}

// A new depth map whose 4 x 3 image holds `value` (exact in OpenEXR's 24-bit floats for values
// with few mantissa bits, such as 1.5 or 2.25) and whose calibration's f is `value` too.
inline std::shared_ptr<DepthMap> depthMapOf(float value) {
    auto d = std::make_shared<DepthMap>();
    d->setImage(constantDepth(4, 3, value));
    d->calibration.f = value;
    d->calibration.width = 4;
    d->calibration.height = 3;
    return d;
}

// The depth at pixel (0, 0) of a depth map, -1 when it has no image.
inline float depthValue(const std::shared_ptr<DepthMap>& d) {
    if (!d) {
        return -1;
    }
    const typed_image<float> image = d->image();
    return image.empty() ? -1.0f : image.at(0, 0, 0);
}

// Writes a block archive at `path` holding depthMapOf(value) per key.
inline void writeBlockArchive(const std::string& path, const std::map<EntityKey, float>& values) {
    DepthMapsBlock block;
    for (const auto& [key, value] : values) {
        block.setDepthMap(key, depthMapOf(value));
    }
    ASSERT_TRUE(block.writeTo(path, ProgressCallback())) << path;
}

// Writes a zip archive at `path` with the entries in order (all stored but "doc.xml").
inline void writeRawArchive(const std::string& path,
                            const std::vector<std::pair<std::string, std::string>>& entries) {
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    for (const auto& [name, bytes] : entries) {
        zip.beginEntry(name, name == "doc.xml");
        zip.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ASSERT_TRUE(zip.close());
}

// The string value of an XPath expression on the archive's "doc.xml" (xmllint --xpath).
inline std::string xpathOfArchive(const std::string& archive, const std::string& expression) {
    int status = 0;
    std::string out =
        zip_test::run("unzip -p " + zip_test::shellQuote(archive) + " doc.xml | xmllint --xpath " +
                          zip_test::shellQuote(expression) + " -",
                      status);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Inode and modification time of a file: a file replaced through a temporary gets a new inode.
inline std::pair<ino_t, long long> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {0, 0};
    }
    return {st.st_ino,
            static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

}  // namespace orb::testing
