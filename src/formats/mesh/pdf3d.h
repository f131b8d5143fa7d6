#pragma once

// The 3D PDF service that the 3D PDF exports call: a one-page PDF whose 3D annotation shows the
// U3D data of a file, with a view as its default view and a text laid out on the page. The PDF
// writer belongs to the reports library, which installs its implementation with setPdf3dWriter;
// until one is installed every call fails with kPdf3dUnavailable, so a 3D PDF export fails with
// a clear reason and writes nothing.
//
// Threads: install the writer before exports start; calls may then run on any thread.

#include <functional>
#include <string>

#include "crs/coordinate_transform_records.h"

namespace orb {

inline constexpr const char* kPdf3dUnavailable =
    "3D PDF is not available: this build has no PDF writer";

// (PDF path, U3D path, view, text, reason on failure) -> whether the PDF was written. The writer
// writes the PDF path safely (under a temporary name, renamed into place).
using Pdf3dWriter =
    std::function<bool(const std::string& pdfPath, const std::string& u3dPath,
                       const Viewpoint& view, const std::string& text, std::string& reason)>;

// Installs the writer (an empty function uninstalls it).
void setPdf3dWriter(Pdf3dWriter writer);

// Writes the PDF through the installed writer. Fails: false with `reason` set; kPdf3dUnavailable
// when no writer is installed.
[[nodiscard]] bool writePdf3d(const std::string& pdfPath, const std::string& u3dPath,
                              const Viewpoint& view, const std::string& text, std::string& reason);

}  // namespace orb
