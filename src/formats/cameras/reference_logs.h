#pragma once

// Reference data from drone telemetry: the TopoAxis TEL file (written and read) and the C-Astral
// Bramor and MAVinci flight logs (read). Positions are WGS 84 longitude, latitude (degrees) and
// height.
//
// TEL lines: name (the photo's file name without extension), utc ("Exif/DateTime"), longitude,
// latitude, height, then optionally pitch, roll and yaw, separated by tabs, after a first line
// "version=1" and two comment lines. Bramor lines: space-separated fields, handed to the chunk's
// cameras in order. MAVinci lines: space-separated fields matched to cameras by photo name.
//
// Numbers are read whole (UnreadableNumbers, reference_numbers.h): a line whose location holds a
// field that is no number ("8,5", "12abc", "nan") is no record; an angle or accuracy that is
// none is left unset and the line's location stands. Such fields are counted in `unreadable` (the
// forms that take it) and logged as a warning naming the first with its line and text.
//
// An import that read a record from the file (a line whose location is three numbers) returns
// true. The cameras it located take their lines and the chunk becomes WGS 84 (EPSG::4326), the
// system of those values, with every other camera and marker location converted into WGS 84
// (reference_update.h), never relabelled; a location that cannot be converted (a local chunk's)
// refuses the file (false, logged, nothing changed). One that located no camera changes nothing,
// coordinate system included, unless the chunk holds no location at all (one without cameras):
// that chunk waits in WGS 84 for the photos the log describes. One that could not read the file
// (it cannot be opened, the reference text import refuses it) or read no record from it (an
// empty file, one cut before its first record, text or bytes of another kind, coordinates "0/0")
// changes nothing, coordinate system and references included, and returns false. Threads: the
// caller's. Fails: by result.

#include <iosfwd>
#include <string>

namespace orb {

class Chunk;
struct UnreadableNumbers;

// Writes the TEL file of the current frame's cameras that have a reference location and a
// photo. Locations are carried from the chunk's coordinate system into WGS 84 longitude and
// latitude, as the header states, and written in the shortest form that reads back exactly; a
// position without an altitude (CameraReference::hasAltitude) leaves its height empty, which
// the import reads back as such a position (importReferenceCsv).
// Fails: false, nothing written, for a stream already failed, a missing chunk or frame, or a
// chunk whose coordinate system is local or missing (it has no longitude and latitude); false
// when the stream fails while writing. Exceptions of the coordinate system pass through.
[[nodiscard]] bool exportReferenceTel(std::ostream& out, const Chunk* chunk);
// The same into a file under a temporary name renamed into place once complete.
[[nodiscard]] bool exportReferenceTel(const std::string& path, const Chunk* chunk);

// The readers of paths below say why they refuse a file by std::runtime_error with the reason
// alone (ReferenceRefusals), not in the log: the caller gives one message with the path. The
// readers of streams log it ("Can't load reference: no record: ...").

// Reads a TEL file (through the reference text import: label column 0, location 2, 3, 4,
// rotation yaw 7, pitch 5, roll 6, the first line skipped, photo names without extension).
[[nodiscard]] bool importReferenceTel(std::istream& in, Chunk* chunk);
[[nodiscard]] bool importReferenceTel(const std::string& path, Chunk* chunk);
[[nodiscard]] bool importReferenceTel(std::istream& in, Chunk* chunk,
                                      UnreadableNumbers& unreadable);
[[nodiscard]] bool importReferenceTel(const std::string& path, Chunk* chunk,
                                      UnreadableNumbers& unreadable);

// Reads a Bramor log: lines of 12 or more fields (enabled, -, x, y, z, accuracy, -, -, yaw,
// pitch, roll, -, and z again in field 12 when present) given to the chunk's cameras in chunk
// order, each replacing the camera's reference and setting its enabled flag; lines beyond the
// chunk's cameras are read and left over. A line whose location is no number (a word, "nan",
// "inf", "1/0", "1e999", "8,5") is no record and takes no camera's place in the order; an angle
// or the accuracy that is no number leaves the camera's rotation or accuracy unset.
[[nodiscard]] bool importReferenceBramor(std::istream& in, Chunk* chunk);
[[nodiscard]] bool importReferenceBramor(const std::string& path, Chunk* chunk);
[[nodiscard]] bool importReferenceBramor(std::istream& in, Chunk* chunk,
                                         UnreadableNumbers& unreadable);
[[nodiscard]] bool importReferenceBramor(const std::string& path, Chunk* chunk,
                                         UnreadableNumbers& unreadable);

// Reads a MAVinci log (through the reference text import: enabled column 0, label 2, location
// 4, 5, 13, rotation yaw 7, pitch 8, roll 9, cameras only).
[[nodiscard]] bool importReferenceMavinci(std::istream& in, Chunk* chunk);
[[nodiscard]] bool importReferenceMavinci(const std::string& path, Chunk* chunk);
[[nodiscard]] bool importReferenceMavinci(std::istream& in, Chunk* chunk,
                                          UnreadableNumbers& unreadable);
[[nodiscard]] bool importReferenceMavinci(const std::string& path, Chunk* chunk,
                                          UnreadableNumbers& unreadable);

}  // namespace orb
