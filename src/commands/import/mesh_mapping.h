#pragma once

// The analysis of a model's texture atlas behind the UV mapping viewer (mesh_mapping_dialog.h):
// for every texture page the faces of that page rasterised at their texture coordinates into
// kPageSize x kPageSize images, three views and four figures per page:
// - Color: the faces painted with the page's texture (without one, the vertex colours), white
//   elsewhere;
// - Scaling: per pixel the largest ratio of texture area to surface area of the faces over it,
//   relative to the page's mean, on the colour ramp: at or below the low quantile red, the mean
//   green, at or above the high quantile blue; white without a value;
// - Overlap: white where no face lies, green under one face, red under several;
// - the fill ratio (pixels under one face over all), the overlap ratio (under several over under
//   one), and the low and high scaling quantiles (rank N / 10000 from either end) over the mean.
//
// Pages: element i of every container belongs to page i. A face and its texture face are checked
// before use: a vertex or texture coordinate index out of range, or a negative page, leaves the
// face out (countOfSkippedFaces). A page where every scaling equals the mean draws all green (no
// 0 / 0 into the ramp). At most kMaxPages pages are analysed: each keeps 36 MiB of images.
//
// Borrows: the model (its frame owns it). Threads: analyze runs on one thread (the job's); the
// results are read after it ended. Fails (analyze): null_model; "Null mesh"; "No UV coordinates"
// (face and texture face counts differ); "Too many texture pages"; null_chunk (a model outside a
// chunk); the callback's `aborted`. The containers then hold the pages done before.

#include <QImage>
#include <QVector>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class Chunk;
class MeshModel;

class UIMeshMapping {
  public:
    // Side of every page image in pixels.
    static constexpr int kPageSize = 2048;
    // Most pages analysed.
    static constexpr std::uint32_t kMaxPages = 64;
    // The quantile rank of the low and high scaling: N * kQuantile values from either end.
    static constexpr double kQuantile = 1e-4;
    // A face whose area is at most kAreaFloor of the page's largest gets no scaling value.
    static constexpr double kAreaFloor = 1e-5;

    explicit UIMeshMapping(MeshModel* model = nullptr) : model(model) {}

    // The model of the chunk's current frame holds texture coordinates.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool hasUV() const;
    // Fills the containers page by page, progress once per finished page.
    void analyze(const ProgressCallback& progress);

    QVector<QImage> colorPages;    // RGB888, kPageSize square
    QVector<QImage> scalingPages;  // RGB888, kPageSize square
    QVector<QImage> overlapPages;  // RGB888, kPageSize square
    std::vector<double> fillRatios;
    std::vector<double> overlapRatios;
    std::vector<double> minScalings;
    std::vector<double> maxScalings;
    std::uint64_t countOfSkippedFaces = 0;  // faces left out for a bad index or page
    MeshModel* model = nullptr;

  private:
    void renderPage(std::uint32_t page, const std::vector<std::uint32_t>& faces);
};

}  // namespace orb
