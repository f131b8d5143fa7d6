#pragma once

// The chunk information catalogue: one frame of a chunk as a tree of labelled, readable rows,
// what the chunk holds (cameras, markers, tie points, depth maps, dense cloud, model, tiled
// model, DEM, orthomosaic) and with which settings and how long each processing step ran. The
// Information dialog shows the rows as a tree; the processing report prints them under its
// "Processing Parameters" heading. Nothing is drawn here and the document never changes (where
// metadata are combined, a private copy is).
//
// Shape: each top-level item is a section (a name, an empty value): "General", "Point Cloud",
// "Depth Maps", "Dense Point Cloud", "Model", "Tiled Model", "DEM", "Orthomosaic", in that
// order, a section appended only when the frame holds its component ("General" always). A
// section holds value rows, then at most two parameter groups of value rows only.
//
// Conventions: texts are UTF-8, translated (the processing dialogs' contexts for their words,
// "Units" for "pix", "InformationDialog" otherwise). Stored metadata keys read as "step/name":
// an integer reads in the classic locale (empty or non-numeric: 0), a real likewise ("a/b" the
// quotient), a boolean is true for "yes", "true" and "1", seconds print with durationText. A
// stored number outside its word table never fails: the row is left out or shows the number, as
// each table says. Counts print as plain digits; sizes, point counts and limits with the
// current locale's group separators; reals with 6 significant digits and "." as the point.
//
// Threads: runs on the caller's thread (a progress runner's worker for the dialog, the report's
// job thread); the document's accessors take their own locks. The caller reads `items` after
// the call returned.
// Fails: null_frame, null_chunk before any row is built; component loading errors
// (disk_io_error), the statistics' errors and what the progress callback throws (aborted) pass
// on: sections already appended stay, the one under construction is dropped.

#include <memory>
#include <string>
#include <vector>

#include "foundation/progress.h"

namespace orb {

class CoordinateSystem;
class Frame;

// One row of the information tree: a name, a value (empty for a section or group) and its rows.
struct ChunkInfoItem {
    std::string name;
    std::string value;
    std::vector<ChunkInfoItem> children;
};

// Appends the frame's sections to `items` (which it does not clear), each when complete. Sets
// the status "Analyzing chunk..." once; percentages come only from the tie point statistics.
void collectChunkInfo(const std::shared_ptr<Frame>& frame, std::vector<ChunkInfoItem>& items,
                      const ProgressCallback& progress);

// A duration in words with the counts truncated: "2 days 1 hour" from a day on (minutes and
// seconds dropped), "1 hour 2 minutes" from an hour on, "2 minutes 5 seconds" from a minute on,
// else "59 seconds" or "1 second" (plural forms as the translations give them; without one, the
// English singular for a count of 1). A duration that is negative, not finite or past a hundred
// thousand years reads as 0 seconds.
std::string durationText(double seconds);

// The system's name with " (" authority ")" when it has one ("WGS 84 (EPSG::4326)"); empty for
// a system without a name.
std::string crsDisplayName(const CoordinateSystem& crs);

// Appends a value row (no children) to the parent's rows.
void appendItem(ChunkInfoItem& parent, const std::string& name, const std::string& value);

}  // namespace orb
