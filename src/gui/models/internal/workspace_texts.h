#pragma once

// The captions of the Workspace tree's rows: names followed by counts and processing settings,
// fixed words translated in the context "WorkspacePane" (plural forms by count).

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace orb {
class CameraBase;
class CameraGroup;
class Chunk;
class ShapeGroup;
class Workspace;
}  // namespace orb

namespace orb::internal {

// One folder or component row of a chunk: its item type and caption.
struct ContentEntry {
    int type = 0;
    QString caption;
};

// "Workspace", with " (N chunks, M cameras)" once the document's data has been read.
QString rootCaption(const Workspace* workspace);
// Label, " (", the camera count, markers, frames or tie points, ")" and " [R]" / " [S]".
QString chunkCaption(const Chunk& chunk);
QString cameraGroupCaption(const CameraGroup& group, std::size_t total, std::size_t aligned);
// Label, ", NC" without a usable calibration, ", NA" when not aligned.
QString cameraCaption(const CameraBase& camera);
QString shapeGroupCaption(const ShapeGroup& group, const std::array<std::uint64_t, 3>& counts);
// The chunk's folders and its current frame's components, in tree order, with captions. A
// component whose data cannot be read for its caption is logged and keeps its bare name.
std::vector<ContentEntry> chunkContents(const Chunk& chunk);
// The quality word of a depth downscale (1, 2, 4, 8, 16) and the filtering word of a filter mode
// (0 to 3); empty for other values.
QString qualityWord(int downscale);
QString filteringWord(int mode);
// A ground resolution with 3 significant digits and a length unit per pixel ("1.5 cm/pix").
QString formatResolution(double resolution);
// "(2 points, 1 polygons)" with the non-zero counts; empty when all are 0.
QString formatShapeCounts(std::uint64_t points, std::uint64_t polylines, std::uint64_t polygons);

}  // namespace orb::internal
