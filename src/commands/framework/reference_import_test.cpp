// The reference import labels the chunk with the file's coordinate system only after a read
// that succeeded.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/framework/reference_import.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"

namespace orb {
namespace {

namespace fs = std::filesystem;

TEST(ReferenceImport, ChunkIsRelabelledOnlyAfterASuccessfulRead) {
    const fs::path file = fs::temp_directory_path() / ("orb_ref_" + std::to_string(::getpid()) + ".txt");
    std::ofstream(file) << "point 1\t10\t20\t30\n";
    CoordinateSystem old;
    ASSERT_TRUE(old.init("EPSG::4326"));
    CoordinateSystem chosen;
    ASSERT_TRUE(chosen.init("EPSG::32633"));
    struct Case {
        const char* what;
        std::string path;
        std::string delimiter;
        bool ok;
    };
    const Case cases[] = {
        {"missing file", (file.string() + ".none"), "\t", false},
        {"unusable options", file.string(), "", false},
        {"good file", file.string(), "\t", true},
    };
    for (const Case& c : cases) {
        auto chunk = Chunk::create();
        chunk->setCrs(old);
        chunk->addMarker()->setLabel("point 1");
        ReferenceImportOptions options;
        options.delimiter = c.delimiter;
        options.hasRotation = false;
        std::string error;
        EXPECT_EQ(importReferenceFile(chunk, c.path, chosen, options, &error), c.ok) << c.what;
        EXPECT_EQ(chunk->frameBase()->crs() == chosen, c.ok) << c.what;
        EXPECT_EQ(chunk->frameBase()->crs() == old, !c.ok) << c.what;
        EXPECT_EQ(error.empty(), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(options.matched, 1u);
        }
    }
    fs::remove(file);
}

}  // namespace
}  // namespace orb
