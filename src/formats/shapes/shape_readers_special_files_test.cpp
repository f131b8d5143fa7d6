// Every shape reader refuses what is not a regular file, with a message, without blocking.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "formats/shapes/dxf_shapes.h"
#include "formats/shapes/kml_shapes.h"
#include "formats/shapes/shapefile_reader.h"
#include "foundation/testing/special_files.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb {
namespace shape_readers_special_files_test {

// Reads `path` with the reader; 0 when it refused with a message naming the path as not a
// regular file, 1 when it refused otherwise, 2 when it took the file.
template <class Reader>
int refusal(const std::string& path) {
    Reader reader;
    if (reader.read(path)) {
        return 2;
    }
    return reader.error().find(path + ": ") != std::string::npos &&
                   reader.error().find("not a regular file") != std::string::npos
               ? 0
               : 1;
}

TEST(ShapeReaders, RefuseFifosDevicesSocketsAndFoldersWithAMessage) {
    ScratchDirectory dir;
    const auto special = testing::makeSpecialFiles(dir.path());
    ASSERT_GE(special.size(), 5u);
    const struct {
        const char* name;
        std::function<int(const std::string&)> read;
    } kReaders[] = {{"DXF", refusal<DxfShapeReader>},
                    {"KML", refusal<KmlShapeReader>},
                    {"Shapefile", refusal<ShapefileReader>}};
    for (const auto& reader : kReaders) {
        for (const auto& file : special) {
            // In a child: a reader that opened the FIFO would wait there for a writer.
            const int status = testing::runInChild([&] { return reader.read(file.path); });
            EXPECT_EQ(status, 0) << reader.name << " on a " << file.name
                                 << (status < 0 ? ": blocked" : "");
        }
    }
}

}  // namespace shape_readers_special_files_test
}  // namespace orb
