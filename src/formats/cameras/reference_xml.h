#pragma once

// The reference XML file: a chunk's reference data by object label (camera locations,
// orientations and accuracies, marker locations and accuracies, scale bar lengths), its
// coordinate system and its reference settings. Written in the current form (root "reference",
// version "1.2.0"); read in that form and in two older ones (roots "ground_control" and
// "keypoints"). The file creates nothing: every entry goes to the camera, marker or scale bar
// of that label, compared without regard to case (ICU case folding); of several objects with one
// label, the last in the chunk's order.
//
// Numbers: doubles with 17 significant digits, so values read back exactly. Settings of the
// current form are applied in document order (a later one overrides an earlier one). Every number
// is read whole (reference_numbers.h): an entry whose location (a scale bar's distance "d", an
// old form's coordinate element) is no number ("8,5", "12abc", "nan") is no entry and changes
// nothing; a rotation or accuracy that is none is left unset and the location stands; a setting
// whose value is none keeps the chunk's. An attribute that is absent or blank reads as before (a
// location's missing component, a setting's missing value 0). Those values are counted, logged
// as a warning ("Warning: reference XML file: 1 entry and 1 value could not be read, the first
// at camera \"P1\", attribute \"x\": \"8,5\" is no number") and handed to the caller that asks.
//
// Threads: the caller's. Fails: by result; nothing throws for bad input.

#include <iosfwd>
#include <string>

#include "foundation/xml_document.h"

namespace orb {

class Chunk;
struct UnreadableNumbers;

// Appends the children of the root "reference". Fails: false, nothing appended, for a missing
// chunk or one whose cameras, markers and scale bars have no reference data.
[[nodiscard]] bool writeReferenceXml(XMLDocument::Node& root, const Chunk* chunk);
// Writes the document. Fails: false, nothing written, for a stream already failed and as
// writeReferenceXml; false when the stream fails while writing.
[[nodiscard]] bool exportReferenceXml(std::ostream& out, const Chunk* chunk);
// The same into a file, under a temporary name renamed into place once complete.
[[nodiscard]] bool exportReferenceXml(const std::string& path, const Chunk* chunk);

// Reads any of the three forms. The entries' numbers are in the system the file names (our form
// without one: the chunk's; the keypoints form: WGS 84 when "geographic", else local); once an
// entry located a camera or marker, the chunk takes that system with every location the file
// leaves out converted into it (reference_update.h), never relabelled. A file that located
// nothing keeps the chunk's system (our form still applies its scale bars and settings).
// Fails: false, nothing changed, for a missing chunk, a failed or empty stream, text that is not
// XML or passes the XML layer's limits (logged with the XML layer's reason: logReferenceRefusal),
// another root, a current form that holds no entry, coordinate system or setting (logged as
// above), an older form when the chunk has no current frame or none of its entries names a
// camera or marker of the chunk, or a location the file leaves out that cannot be converted into
// its system (a local chunk's into WGS 84; logged).
[[nodiscard]] bool importReferenceXml(std::istream& in, Chunk* chunk);
// The same on a file; what the stream form logs is thrown instead (std::runtime_error with the
// reason alone), so the caller says it in one message with the path, and so are "the file is
// empty" for a file of no byte and "the file holds nothing but blanks"; any other file that does
// not begin as XML is simply no reference (false).
[[nodiscard]] bool importReferenceXml(const std::string& path, Chunk* chunk);
// Both, with the values that were no number in `unreadable` (replaced, in the words of entries).
[[nodiscard]] bool importReferenceXml(std::istream& in, Chunk* chunk,
                                      UnreadableNumbers& unreadable);
[[nodiscard]] bool importReferenceXml(const std::string& path, Chunk* chunk,
                                      UnreadableNumbers& unreadable);

}  // namespace orb
