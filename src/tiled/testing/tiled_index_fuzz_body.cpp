#include "tiled/testing/tiled_index_fuzz_body.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "image/core/decode_budget.h"
#include "tiled/tile_record.h"
#include "tiled/tiled_model_index.h"

namespace orb {

std::uint64_t runTiledIndexFuzzInput(const std::uint8_t* data, std::size_t size) {
    // Textures whose headers claim more are refused by the budget before anything is allocated,
    // as they would be by a smaller machine's; without it a small record declaring a texture of
    // gigabytes was decoded up to half of this one's memory, past the fuzzers' memory limit.
    const ScopedDecodeBudget budget(kTiledFuzzDecodeBudget);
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
        } catch (const DecodeBudgetExceeded&) {
            // A texture past the decoding budget: refused by the image reader, as it should be.
        } catch (const std::bad_alloc&) {
            // Memory taken from a header without asking the budget: a fault to report.
            std::fprintf(stderr, "runTiledIndexFuzzInput: allocation outside the budget\n");
            std::abort();
        }
    }
    return nodes;
}

}  // namespace orb
