#pragma once

// The export tasks by name: registerExportTasks() gives the task factory (tasks/task_registry.h)
// the makers of the export tasks of this library, so that createTask("ExportModel") and
// the others make them, under their fixed type numbers ("ExportCameras" 18, "ExportContours"
// 19, "ExportDem" 20, "ExportDepth" 21, "ExportMasks" 22, "ExportMatches" 23, "ExportModel" 24,
// "ExportOrthomosaic" 25, "ExportPoints" 28, "ExportReport" 29).
// A program, processing node or test that makes tasks by name calls it once at start-up, as it
// calls registerDocumentComponents(). It also installs the 3D PDF writer (registerPdf3dWriter,
// formats/report/pdf3d_writer.h) that model and point exports in PDF call.
//
// Threads: any thread; the registration runs once, later calls return at once.
// Fails: std::logic_error when the factory refuses a name (a maker registered for it by
// someone else), which no correct program does.

namespace orb {

void registerExportTasks();

}  // namespace orb
