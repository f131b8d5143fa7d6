#pragma once

// Coded circular targets: a dark disc of radius R with, on the same centre, a ring of dark
// sectors on a light background that spells a cyclic binary code of n bits (8 to 20). The
// position of the code's rotation class in a fixed list of valid codes is the target's number,
// the number printed beside it on the target sheets.
//
// Geometry: the ring spans 2 R to 3.5 R for 8 bits and 2.25 R to 3.5 R for 10 to 20 bits; the
// whole target (and the image around it that the reader samples) reaches 5.5 R from the centre.
// Bit k is the k-th of n equal sectors counted in the direction in which the image angle grows
// from +x towards -y (counter-clockwise on screen), the way the target sheets print them
// (counter-clockwise on the page) and so the way an upright photo of a sheet shows them; a dark
// sector is a 1. Read the other way round, a ring spells its mirror image, most often another
// number of the list.
//
// Positions are in the photo's pixel coordinates: origin at the top-left corner of the image, the
// centre of pixel (column c, row r) at (c + 0.5, r + 0.5).
//
// Threads: pure functions; any number of calls at once. Fails: the detector throws
// std::bad_alloc when its working images cannot be had, and std::invalid_argument for an image
// too large to label (see marker_regions.h); a target that cannot be read is silently dropped.

#include <cstdint>
#include <map>
#include <vector>

#include "document/model/coded_target_codes.h"
#include "foundation/typed_image.h"
#include "foundation/vector.h"

namespace orb {

// Settings of one search.
struct CodedTargetSettings {
    int bits = 12;          // code bits of the targets sought (8 to 20; others find nothing)
    int tolerance = 50;     // 0 to 100: widens the radial checks of the ring
    bool inverted = false;  // light targets on a dark background
};

// Rows of the polar ring image: the disc edge lies on row kRingDiscRow.
constexpr int kRingImageRows = 100;
constexpr double kRingDiscRow = 18;
// Columns of the polar ring image per code bit.
constexpr int kRingColumnsPerBit = 15;
// Local-mean window of the blob stage, pixels.
constexpr int kCodedBlobWindow = 75;

// Turns a polar ring image (width columns, kRingImageRows rows, packed) so that column 0 lies in
// a gap of the ring: the column whose first dark pixel from row 30 outwards lies farthest out
// (the first such column on ties) becomes column 0.
std::vector<unsigned char> alignRingImage(const std::vector<unsigned char>& polar, int width);

// Reads the code of an aligned polar ring image whose ring spans rows innerRow to outerRow; 0
// when the ring cannot be read cleanly (no sector, or a dark object reaching into the ring that is
// not a clean sector). `tolerance` (0 to 100) widens the radial checks.
uint32_t decodeRing(const std::vector<unsigned char>& polar, int width, double innerRow,
                    double outerRow, int tolerance);

// Finds the coded targets of a one-channel 8-bit photo (the first channel is read when there are
// more) whose codes are in `codes` (codedTargetCodes), and returns marker number -> centre. When
// two targets read the same number, the one met later in the region scan wins.
std::map<int, vector2<float>> detectCodedTargets(const typed_image<unsigned char>& grey,
                                                 const std::vector<int>& codes,
                                                 const CodedTargetSettings& settings);

}  // namespace orb
