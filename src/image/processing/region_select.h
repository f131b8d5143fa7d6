#pragma once

// Edge-snapping selections for the magic wand and the intelligent paint tool (SelTools), and the
// distance image and scanline fill they are built on.
//
// Owns: a SelTools shares the pixel block of the image it was given (typed_image copies share
// their buffer) and owns its labels, flags and outline. Threads: a SelTools belongs to the
// interface thread; the free functions run on the calling thread and may run on many at once.
// Fails: false for calls without an image or outside it; setImage throws std::bad_alloc and
// std::runtime_error (images of 2^31 pixels or more).

#include <cstddef>
#include <vector>

#include "foundation/typed_image.h"
#include "image/processing/polygon_fill.h"

namespace orb {

// The engine of the magic wand and the intelligent paint tool of the photo view. Setting an image
// cuts it once into small edge-bounded regions (edge strength map and tobogganing); a selection
// is a set of such regions, so every selection snaps to edges. The outline of the selection is
// kept as rings along pixel edges for drawing and for turning into masks. Interface thread only.
class SelTools {
  public:
    // Colour tolerance of the magic wand after construction.
    static constexpr int kDefaultTolerance = 16;

    // No image, no regions, no selection; tolerance kDefaultTolerance.
    SelTools() = default;

    // Shares the image's pixels and labels its regions; every region starts unselected. Images
    // of other than 1 or 3 channels become one region. An image without data leaves the tool
    // empty. Always returns true. Throws std::bad_alloc when the working memory cannot be had
    // and std::runtime_error for images of 2^31 pixels or more.
    bool setImage(const typed_image<unsigned char>& image);

    // Releases the image and empties the labels and flags; the outline, region count, changed
    // flag and tolerance keep their values.
    void reset();

    // Magic wand: selects every region touched by the 4-connected area of pixels around (x, y)
    // whose largest channel difference to pixel (x, y) is strictly below `tolerance` (nothing
    // when the tolerance is 0 or less). Never deselects. False without an image, for other than
    // 1 or 3 channels, or when (x, y) lies outside the image; otherwise marks the selection
    // changed and returns true.
    [[nodiscard]] bool selectAt(int x, int y);

    // Selects (or deselects) the region under pixel (column, row); the selection counts as
    // changed only when the region's flag changed. False without an image or outside it.
    [[nodiscard]] bool addRegionAt(int column, int row);
    [[nodiscard]] bool removeRegionAt(int column, int row);

    // Deselects everything and empties the outline; false when there are no regions.
    [[nodiscard]] bool clearSelection();

    // Retraces the outline when the selection changed. False without an image.
    [[nodiscard]] bool updateOutline();

    // updateOutline, then copies the outline into `rings` (also without an image); true.
    bool outline(PolygonRings& rings);

    // True when an image is set.
    bool hasImage() const { return !image.empty(); }

    typed_image<unsigned char> image;  // shares the caller's pixels
    std::vector<int> labels;           // region of every pixel, row stride = width
    size_t regionCount = 0;
    std::vector<unsigned char> selected;  // one flag (0 or 1) per region
    PolygonRings outlines;                // rings around the selected pixels
    bool changed = false;                 // selection changed since the outline was traced
    int tolerance = kDefaultTolerance;
};

// Per pixel the distance of its colour to `reference`: |v - r| for one channel, the largest of
// the three |v_c - r_c| for three, into a one-channel byte image. Returns false (nothing
// written) unless channels is 1 or 3.
[[nodiscard]] bool colorDistanceImage(const unsigned char* src, size_t srcStride,
                                      unsigned char* dst, size_t dstStride, int width, int height,
                                      int channels, const unsigned char* reference);

// Scanline fill of the magic wand: sets to 1, in a zeroed width × height byte mask, the
// 4-connected area around (x, y) of pixels whose distance (width × height bytes, row stride =
// width) is strictly below `tolerance`; nothing when the seed itself is not below it or lies
// outside the image.
void floodFillBelow(const unsigned char* distances, unsigned char* mask, int width, int height,
                    int x, int y, int tolerance);

// One span of floodFillBelow in `row`: when pixel `column` is below the tolerance, sets it and
// the run of pixels below the tolerance around it, stores the first columns left and right of
// the run that are not in it (-1 and width at the image border) and returns true; otherwise
// returns false and stores nothing.
[[nodiscard]] bool fillSpanBelow(const unsigned char* distances, unsigned char* mask, int width,
                                 int row, int column, int tolerance, int& left, int& right);

}  // namespace orb
