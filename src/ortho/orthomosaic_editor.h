#pragma once

// The orthomosaic editor: decides which photo supplies each pixel of an orthomosaic (the seamline
// partition) from the photos' orthophotos in the mosaic's image blocks, and writes the tiles'
// partition files. So far the partition; the blending and the rebuilding of tiles come with it.
//
// A photo wins a pixel by weight (N - d) a / 255: d the pixel centre's distance to the photo's
// nadir (its camera centre on the map) in level-0 pixels, N the largest distance from any
// photo's nadir to a corner of its own rectangle (maxFootprintRadius), a the feathered coverage
// of its orthophoto's mask (0 outside, rising linearly over the first 10 pixels inside its edge
// to 255). Equal weights keep the photo that came first (nearest nadir to the region's centre).
//
// Owns: nothing but shared references to the mosaic and the store.
// Threads: one computation at a time per editor and partition image; the store is read-only.

#include <cstdint>
#include <memory>
#include <set>

#include "foundation/progress.h"
#include "foundation/typed_image.h"
#include "ortho/orthoimage_block.h"
#include "ortho/orthomosaic.h"

namespace orb {

class OrthomosaicEditor {
  public:
    // The partition value of a pixel no photo covers.
    static constexpr std::uint32_t kNoPhoto = 0xFFFFFFFFu;
    // The width in pixels of the coverage ramp inside a photo's edge.
    static constexpr int kFeatherPixels = 10;

    OrthomosaicEditor(std::shared_ptr<Orthomosaic> mosaic, std::shared_ptr<OrthoimageStore> store);

    // The reach N in level-0 pixels (0 without photos).
    double maxFootprintRadius() const;

    // Recomputes the partition of the region whose top-left level-0 pixel is (x, y) and whose
    // size is the partition image's. Pixels where `regionMask` (one 8-bit channel of the same
    // size; empty allows all) is 0 keep their value and take no part; the others start at
    // kNoPhoto. Photos whose id is in `exclude`, or not in a non-empty `include`, take no part.
    // Prints "<processed> of <n> processed in <T> sec".
    // Fails: std::runtime_error "Can't create image reader", "Can't open mask: <id>", "Can't
    // read orthophoto", "Region mask does not match the partition"; std::bad_alloc for a region
    // too large; the partition is then partly updated.
    void computePartition(std::int64_t x, std::int64_t y, typed_image<unsigned int>& partition,
                          const std::set<std::uint32_t>& include,
                          const std::set<std::uint32_t>& exclude,
                          const typed_image<unsigned char>& regionMask,
                          const ProgressCallback& progress) const;

    // The feathered coverage of the window of out's size at (x, y) of the reader's open mask
    // raster (values below 128 kept, covered ones rising from 1 at the edge to 255 at
    // kFeatherPixels inside it). Fails: "Can't read orthophoto" when the window cannot be read
    // as one 8-bit channel.
    static void readFeatheredMask(OrthoimageStore::Reader& reader, std::uint32_t x, std::uint32_t y,
                                  typed_image<unsigned char>& out);

    // Writes the tile's partition file (through a temporary renamed into place; only inside the
    // mosaic's folder). Fails: std::runtime_error "Can't write tile: ..." with the reason.
    void writePartitionTile(const Orthomosaic::Tile& tile,
                            const typed_image<unsigned int>& partition) const;

  private:
    std::shared_ptr<Orthomosaic> mosaic_;
    std::shared_ptr<OrthoimageStore> store_;
};

}  // namespace orb
