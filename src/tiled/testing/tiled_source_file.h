#pragma once

// Test support: a real tiled model file (decodable tile records with JPEG textures) for the
// tests of the tiled exports and of the tasks that run them.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tiled/testing/tile_fixture.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model_builder.h"
#include "tiled/tiled_model_index.h"

namespace orb::testing {

// A tiled model file of five nodes numbered in pre-order: the root 0 with children 1 (slot 0)
// and 4 (slot 3), node 1 with children 2 (slot 0) and 3 (slot 1). Every node but 3 has a
// record: a quad at the height of its node number, records written in node order.
struct TiledSourceFile {
    std::string path;
    std::vector<std::string> records;  // by node; empty for node 3

    // `rootPages` texture pages in the root's record.
    explicit TiledSourceFile(const std::string& at, std::uint32_t levels = 3, int rootPages = 1)
        : path(at) {
        TiledModelIndex index;
        index.origin = {0, 0, 0};
        index.size = {4, 4, 4};
        index.levelCount = levels;
        index.tileSize = 16;
        index.bounds = {0, 0, 0, 4, 4, 4};
        index.nodes.resize(5);
        index.nodes[0].children[0] = 1;
        index.nodes[0].children[3] = 4;
        index.nodes[1].children[0] = 2;
        index.nodes[1].children[1] = 3;
        index.nodes[1].parent = 0;
        index.nodes[4].parent = 0;
        index.nodes[2].parent = 1;
        index.nodes[3].parent = 1;
        index.offsets.assign(5, 0);
        index.sizes.assign(5, 0);
        const std::string jpeg = encodedTexture(8, 8);
        TiledModelWriter writer;
        EXPECT_TRUE(writer.open(path));
        for (int n = 0; n < 5; ++n) {
            std::string record;
            if (n != 3) {
                const std::vector<TileMeshPage> pages(n == 0 ? rootPages : 1,
                                                      quadPage(static_cast<float>(n), jpeg));
                EXPECT_TRUE(encodeTileRecord(pages, record));
                std::uint64_t offset = 0;
                EXPECT_TRUE(writer.writeTile(record, offset));
                index.offsets[static_cast<std::size_t>(n)] = offset;
                index.sizes[static_cast<std::size_t>(n)] =
                    static_cast<std::uint32_t>(record.size());
            }
            records.push_back(record);
        }
        TiledModelBuilder::saveIndex(index, writer);
        EXPECT_TRUE(writer.close());
    }
};

}  // namespace orb::testing
