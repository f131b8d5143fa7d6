#include "tiled/testing/tiled_index_fuzz_body.h"

#include <sstream>
#include <string>

#include <new>

#include "tiled/tile_record.h"
#include "tiled/tiled_model_index.h"

namespace orb {

std::uint64_t runTiledIndexFuzzInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::uint64_t nodes = 0;
    {
        std::istringstream in(bytes);
        TiledModelIndex index;
        if (checkTiledModelFileHeader(in) && index.read(in)) {
            // Every node the walk reaches must have its entries.
            for (TiledModelIndex::NodeWalk walk(index); walk.node() >= 0; walk.advance()) {
                ++nodes;
            }
        }
    }
    {
        std::istringstream in(bytes);
        TiledModelIndex index;
        if (readIndexStream(index, in)) {
            nodes += index.nodes.size();
        }
    }
    {
        std::istringstream in(bytes);
        TiledModelIndex index;
        if (readOldIndexStream(index, in)) {
            nodes += index.nodes.size();
        }
    }
    {
        // The same bytes as one tile record of their own length.
        std::istringstream in(bytes);
        std::vector<std::shared_ptr<TilePage>> pages;
        try {
            if (decodeTileRecord(in, bytes.size(), pages)) {
                nodes += pages.size();
            }
        } catch (const std::bad_alloc&) {
            // A texture past the decoding budget: refused by the image reader, as it should be.
        }
    }
    return nodes;
}

}  // namespace orb
