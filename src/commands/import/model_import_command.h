#pragma once

// The model import command: one mesh file per frame through TaskImportModel. The files come
// from the dialog (through the dialog seam) or from dropped files (`givenFiles`); the dialog
// also sets the task's coordinate system and shift and, for a chunk of several frames, the
// assignment of files to frame positions. The format chosen last is kept under
// kImportModelFormat (import_settings.h).
//
// Formats (TaskImportModel::format) and filters: 1 "Wavefront OBJ (*.obj)", 2 "3DS models
// (*.3ds)", 4 "Stanford PLY (*.ply)", 5 "COLLADA (*.dae)", 6 "U3D models (*.u3d)", 8 "Autodesk DXF
// (*.dxf)", 9 "Autodesk FBX (*.fbx)", 11 "OpenCTM models (*.ctm)", 12 "STL models (*.stl)".
//
// Given files: those whose lower-case extension is no model format are passed over; models of two
// formats are refused ("Can't import models with different formats"), and several models for a
// chunk of one frame ("Can't import multiple models to the same frame").
//
// Threads: configureChunk on the interface thread, processChunk on the job thread.
// Fails: processChunk throws "Operation not applicable" without a chunk and passes the task's
// errors on (null_frame for a position the chunk lacks); frames done before keep their models,
// the failing frame keeps its old one.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "tasks/export/model_import_task.h"

namespace orb {

// The filters in the file dialog's order: OBJ, 3DS, CTM, COLLADA, PLY, STL, FBX, DXF, U3D.
QStringList modelImportFilters();
// The format of a filter text, `fallback` for none of them.
int modelImportFormat(const QString& filter, int fallback);
// The filter of a format (one without a filter: OBJ's).
QString modelImportFilter(int format);
// Whether the path's extension (any letter case) is one of the filters' model formats: the
// given files the command keeps.
bool isModelImportFile(const std::string& path);

class CommandImportModel : public AbstractCommand {
  public:
    // A chunk is given.
    static bool isApplicable(const std::shared_ptr<Chunk>& chunk);
    bool isApplicableTo(const std::shared_ptr<Chunk>& chunk) const override {
        return isApplicable(chunk);
    }

    int type() const override { return 47; }
    int scope() const override { return ChunkCommand; }
    using AbstractCommand::task;
    AbstractTask* task() override { return &importTask; }
    // Frame by frame in ascending position, frame i of n over [i 100 / n, (i + 1) 100 / n].
    void processChunk(const std::shared_ptr<Chunk>& chunk,
                      const ProgressCallback& progress) override;
    // One "ImportModel" record per assigned frame that exists.
    bool createChunkTasks(std::vector<NetworkTask>& tasks,
                          const std::vector<std::shared_ptr<Chunk>>& chunks) override;
    // Filters the given files, runs the dialog, writes the format, assigns the files.
    bool configureChunk(const std::shared_ptr<Chunk>& chunk) override;

    TaskImportModel importTask;
    // Frame position to the file read into it; filled by the dialog or from `modelFiles`.
    std::map<std::uint64_t, std::string> assignment;
    // Dropped files to import (empty: the dialog asks for files).
    std::vector<std::string> givenFiles;
    // The model files of this run: the given ones kept by configureChunk, or the dialog's.
    std::vector<std::string> modelFiles;
    // The filter the dialog preselects and hands back chosen.
    QString selectedFilter;
};

}  // namespace orb
