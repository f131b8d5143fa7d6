#pragma once

// Test support: a chunk that holds everything the exchange files carry, and an exact comparison
// of two chunks' exchanged content.

#include <memory>
#include <string>

namespace orb {
class Chunk;
}

namespace orb::testing {

// One frame; sensors of every projection type that has a file word (frame, fisheye, spherical,
// transverse spherical, cylindrical, transverse cylindrical), one of them with two planes and a
// plane rotation, initial and adjusted calibrations with all terms set, a fixed plane; a folder
// and a station group; eight cameras with photos ("/data/flight<N>/IMG_000<i>.JPG"), half of
// them aligned, references with every accuracy form, one disabled, metadata and orientation;
// three markers with references, metadata and projections (pinned ones, one on plane 1); a
// marker and a camera scale bar with references; a complete chunk transform in EPSG::4326, a
// region, accuracies that differ per axis and a master channel.
std::shared_ptr<Chunk> makeExchangeChunk();

// Empty when the two chunks agree on everything a current exchange file carries (sensors,
// groups, cameras, markers, projections of frame 0, scale bars, transform, coordinate system,
// region, accuracies, master channel); otherwise the first difference found. Transforms of
// cameras are compared within `transformTolerance`, everything else exactly.
std::string exchangeDifference(const Chunk& a, const Chunk& b, double transformTolerance);

}  // namespace orb::testing
