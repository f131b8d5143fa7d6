#pragma once

// Whether a TIFF file on disk is still whole: what a save checks of the TIFF files a component
// keeps beside its archive (a DEM's or an orthomosaic's tiles) and does not rewrite.
//
// The check walks the file's own structure (the header, every image directory of the main chain
// and of SubIFDs, the strip or tile tables) as written, without libtiff, which mends what it
// reads (it takes the last strip's byte count from the file's length, and stops counting
// directories at one past the end): so a file cut inside its last strip or tile, whose last
// directory went with the cut, is told from a whole one. Directories and tables are read in
// time linear in the file: their entries and values may take no more bytes than the file holds.
//
// Threads: any. Fails: by its result.

#include <string>

namespace orb {

// Why the TIFF or BigTIFF file at the UTF-8 path is not whole: "it is missing (another program
// removed it)", "it cannot be opened (<why>)", "it is empty", "it is no TIFF file any more",
// "its image <n> lies past its end (<size> bytes): another program cut it short" (a directory,
// or one of its tables, the file no longer holds), "its image <n> reaches past its end (<size>
// bytes): another program cut it short" (a strip or tile), "its image <n> names no data" and
// "its image <n> is damaged (<what>)"; "" when every directory and all the data it names lie
// inside the file. Images are numbered from 0 in the order they are reached. Reads the
// directories and tables, never the samples.
std::string incompleteTiff(const std::string& utf8Path);

}  // namespace orb
