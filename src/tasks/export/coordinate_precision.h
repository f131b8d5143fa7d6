#pragma once

// The precision (digits after the decimal point) that a text export of coordinates needs to keep
// the data's detail: enough digits that one unit in the last place is at most kPrecisionShare of
// the data's resolution, measured in the units of the output system where the data lies. Degrees
// need more digits than metres: 1e-6 degree of longitude is 7.9 cm at 45 degrees north, where the
// same digits of a metre are a micrometre. The export dialogs offer it as their default and
// renew it when another output system is picked; the tasks keep their own defaults, so a script
// writes what it asks for.
//
// Conventions: resolutions in metres once the chunk's scale is applied (chunk units for a chunk
// without a complete transform, whose coordinates are written in its own units); a place in chunk
// (internal) coordinates. The resolution of the data: the model's own (Frame::modelResolution),
// the dense cloud's ("dense_cloud/resolution" of its metadata), and for tie points, references or
// whatever gives none of these, the ground size of a pixel: the median over the aligned cameras
// of their distance to the place over their focal length in pixels.
//
// Threads: the caller's; reads the frame's components (loading a model to measure it when its
// metadata says nothing). Fails: by result: a resolution or unit that cannot be measured gives
// the `least` precision the caller names; nothing throws but what loading a component throws.

#include "crs/coordinate_system.h"
#include "foundation/vector.h"

namespace orb {

class Chunk;
class Frame;

// One unit in the last place is at most this share of the data's resolution: rounding moves no
// coordinate by more than half of it.
inline constexpr double kPrecisionShare = 0.01;
// The most digits the text writers take.
inline constexpr int kMostPrecision = 17;

// Which of a frame's data an export writes.
enum class PrecisionData { Model, DenseCloud, TiePoints };

// The digits that make one unit in the last place at most kPrecisionShare of `resolution`
// metres, for output units `metresPerUnit` metres long; never fewer than `least`, never more than
// kMostPrecision. A resolution or unit that is not a positive finite number gives `least`.
int coordinateDecimals(double resolution, double metresPerUnit, int least);

// Where the chunk's data lies, in chunk coordinates: the centre of its region when the region
// has a size, else the mean of the current frame's valid tie points, else the mean of its aligned
// cameras' centres, else the origin.
vector3<double> dataPlace(const Chunk& chunk);

// The metres of one unit of `output` at the chunk point `place`, on the finer of its axes: the
// larger of the metres per x and per y unit of a geographic or projected system there, and never
// below 1 (heights are written in metres). 1 for a local output (the chunk's own east-north-up
// metres), a system that cannot be measured there, or a chunk without a complete transform.
double metresPerOutputUnit(const Chunk& chunk, const CoordinateSystem& output,
                           const vector3<double>& place);

// The resolution of the frame's `data` in metres (see the conventions), 0 when unknown.
double dataResolution(const Chunk& chunk, const Frame& frame, PrecisionData data);

// coordinateDecimals for the frame's `data` written in `output`, at dataPlace.
int exportPrecision(const Chunk& chunk, const Frame& frame, PrecisionData data,
                    const CoordinateSystem& output, int least);

// coordinateDecimals for the chunk's reference data as a reference export writes it, in the
// chunk's own system: measured sources and the alignment's estimates. Its resolution is the
// finest location accuracy a camera or marker with a location states, or, in a georeferenced
// chunk with aligned cameras, the ground size of a pixel where that is finer; the unit is measured
// at the first located camera or marker (longitude and latitude in degrees for a geographic
// system, whether or not the chunk is georeferenced yet).
int referencePrecision(const Chunk& chunk, int least);

// coordinateDecimals for image measurements in millimetres on the image plane (the match export):
// a hundredth of the finest pixel of the chunk's sensors at most; `least` without a pixel size.
int imageMeasurementPrecision(const Chunk& chunk, int least);

}  // namespace orb
