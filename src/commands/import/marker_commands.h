#pragma once

// The marker commands of the menus: CommandImportMarkers reads the markers and scale bars of a
// cameras and markers XML file into a chunk (CameraXmlReader::importMarkers, on the interface
// thread; the open-file dialog, through the dialog seam, chooses `path`: empty caption and folder
// key, the one filter kMarkersImportFilter preselected); CommandPrintMarkers
// writes sheets of coded targets into a PDF (printMarkerSheets, through the command runner). Its
// dialog (the seam's configureDocument with no document) edits `params`: target type, centre
// radius in millimetres, targets per page and the output path. The radius and the count are kept
// under "mask/target_radius" (text, six significant digits) and "mask/target_count"; the type
// is not kept.
//
// Threads: the interface thread (the sheets through the runner).
// Fails: the marker import shows "Can't import markers" and returns false for a file the reader
// refuses (its reason in the log), the chunk then unchanged; the print returns false after showing
// the job's error ("Can't save document: <path>"), no file written.

#include <string>

#include "commands/framework/abstract_command.h"
#include "formats/report/coded_target_sheets.h"

namespace orb {

inline constexpr const char* kMarkersImportFilter = "Kestrin XML (*.xml)";

class CommandImportMarkers : public AbstractCommand {
  public:
    // The chunk holds a camera.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 45; }
    int scope() const override { return ChunkCommand; }
    bool supportsNetwork(const std::shared_ptr<Workspace>&) const override { return false; }
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;
    bool runLocalChunk(const std::shared_ptr<Chunk>& chunk) override;

    std::string path;  // the XML file (UTF-8)
};

class CommandPrintMarkers : public AbstractCommand {
  public:
    // The options and the file; false when cancelled or no file was chosen.
    bool configure();
    // configure, then the sheets; false after a cancel or a failure (shown).
    bool run();
    // Writes the sheets of `params`.
    void printSheets(const ProgressCallback& progress) const;

    MarkerSheetParams params;
};

}  // namespace orb
