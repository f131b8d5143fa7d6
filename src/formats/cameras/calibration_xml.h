#pragma once

// The calibration file: one camera calibration as a small XML document, root "calibration",
// children in the centre-based form of the calibration record (f, cx and cy as offsets from the
// image centre, b1, b2, k1..k4, p1..p4, s1, s2), with "projection", "width", "height" and the
// writing time "date" (UTC). The calibration dialog, the scripting type Calibration ("xml") and
// the distributed dense-cloud job save and load it, so saving then loading gives back the same
// type (when it has a word; types 0 and 3 come back as frame), size and coefficients, exactly.
// The loader also reads two older layouts: the corner-based children ("fx", "fy", "cx", "cy"
// from the image corner, "skew", "p1" and "p2" exchanged) and a camera matrix "A" with the
// distortion vector "K" (k1 k2 p1 p2).
//
// Threads: any; no state. Fails: by result; nothing throws for bad input.

#include <iosfwd>
#include <string>

#include "camera/calibration.h"
#include "foundation/utf8_stream.h"
#include "foundation/xml_document.h"

namespace orb {

// Appends the children listed above to the element (the root "calibration").
void writeCalibrationXml(XMLDocument::Node& element, const Calibration& calibration);
// Writes the whole document. Fails: false for a stream already in a failed state (nothing
// written) and when the stream fails during the write.
[[nodiscard]] bool saveCalibrationXml(std::ostream& out, const Calibration& calibration);
// The same into a file, under a temporary name renamed into place once complete, so a failed
// save leaves an earlier file as it was.
[[nodiscard]] bool saveCalibrationXml(const std::string& path, const Calibration& calibration);
// Reads a calibration file. Fails: false, the record unchanged, for a failed stream, empty text,
// text that is not XML, a root other than "calibration" and a calibration without a focal length
// (f 0); `reason` (when given) then says which, with the XML layer's sentence for text that does
// not parse.
[[nodiscard]] bool loadCalibrationXml(std::istream& in, Calibration& calibration,
                                      std::string* reason = nullptr);
// The same on a file of at most kMaxCalibrationFileBytes; false, logged, when the path is not a
// regular file or cannot be opened.
[[nodiscard]] bool loadCalibrationXml(const std::string& path, Calibration& calibration);

// Opens a calibration file of any format for reading: false, with the reason logged ("Can't load
// calibration: ..."), when the path is not a regular file (a FIFO, a device) or cannot be opened.
[[nodiscard]] bool openCalibrationFile(const std::string& path, utf8::ifstream& in);

}  // namespace orb
