#pragma once

// Georeferencing a chunk from its reference data: the chunk transform (translation, rotation,
// scale) that carries the aligned cameras' internal coordinates onto their reference locations
// and those of the markers, or a scale alone from the scale bars, stored with the GPS antenna
// offsets. Camera poses, calibrations and tie points are left as they are.

#include <cstdint>
#include <memory>
#include <string>

namespace orb {

class Chunk;
struct CameraBlock;

// What a reference fit gave the chunk transform.
enum class ReferenceFit : std::int32_t {
    None = 0,        // no usable reference: no translation, no scale
    ScaleOnly = 1,   // the scale from the scale bars; no translation
    Similarity = 2,  // translation, rotation and scale from camera and marker references
};

// Relative distance from the line through the reference locations (to the extent of those
// locations) below which they count as collinear: the rotation about that line is undetermined.
constexpr double kCollinearReferences = 1e-6;

// True when the block holds at least three usable location references (aligned cameras with a
// positioned station, positioned finite markers; each with a non-zero weight) whose reference
// locations are not collinear (nor coincident).
bool hasWellPosedReferences(const CameraBlock& block);

// Fits the chunk transform to the references of all the chunk's cameras and markers and stores
// it with the antenna offsets of the block's sensors (sensors removed meanwhile are skipped).
// Translation and scale are replaced by what the fit gives (cleared when it gives none); the
// chunk's rotation is replaced only by a similarity fit. References that cannot fix a similarity
// (fewer than three, collinear or coincident, on either side of the fit: the estimated positions
// or the reference locations) are refused with a line in the log saying why, and only the scale
// bars are used; coincidence is judged against the rounding of the coordinates, so a small site
// in large map or geocentric coordinates is fitted (numeric/similarity_transform.h). A fitted
// transform that is not finite or whose rotation is singular is refused the same way and nothing
// of it is stored. References that are there but all unused say which and why, by kind with
// counts: unticked, camera positions without an altitude (CameraReference::hasAltitude, never
// counted as unticked), cameras not aligned, markers without an estimated position, an accuracy
// of 0 ("no camera or marker reference is usable (3 camera references, none aligned)", "(20
// camera references, none with an altitude)"). Without any camera or marker reference location
// the scale bars that give a scale are no refusal: the log says that the scale bars set the
// scale, that the chunk has no translation and that it keeps the rotation it had; when they give
// none the line ("no camera or marker has a reference location") comes only when the call clears
// a translation or scale the chunk had, so that adding or aligning photos without GPS stays
// quiet. The line ends "; only scale bars are used" when they gave the scale, else "; the chunk
// is left without translation and scale". While no camera is aligned and no marker placed (photos
// just added) the refusal line is written only when the call clears a translation or scale. When
// `refusal` is given it receives the reason ("" when there is none), logged or not. A null chunk
// does nothing.
// Fails: passes on the exceptions of loading (std::invalid_argument, vertical datum errors) and
// of the bundle adjuster; the chunk is then unchanged.
// Threads: the calling thread; the chunk must not be changed by another thread meanwhile.
ReferenceFit updateTransform(const std::shared_ptr<Chunk>& chunk, std::string* refusal = nullptr);

}  // namespace orb
