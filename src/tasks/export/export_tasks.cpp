/*
 * Gives the task factory one maker for each export and import task class listed here, then
 * installs the 3D PDF writer. A single template supplies the makers, and each is registered under
 * its class's own kName, so the list holds types and no name strings. A refused name becomes an
 * exception, which leaves through the call_once that surrounds the whole list.
 */
#include "tasks/export/export_tasks.h"

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "formats/report/pdf3d_writer.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/export/camera_import_task.h"
#include "tasks/export/contour_export_task.h"
#include "tasks/export/dem_export_task.h"
#include "tasks/export/dem_import_task.h"
#include "tasks/export/depth_export_task.h"
#include "tasks/export/mask_export_task.h"
#include "tasks/export/mask_import_task.h"
#include "tasks/export/match_export_task.h"
#include "tasks/export/model_export_task.h"
#include "tasks/export/model_import_task.h"
#include "tasks/export/orthomosaic_export_task.h"
#include "tasks/export/orthophotos_export_task.h"
#include "tasks/export/panorama_export_task.h"
#include "tasks/export/points_export_task.h"
#include "tasks/export/report_export_task.h"
#include "tasks/export/shapes_export_task.h"
#include "tasks/export/shapes_import_task.h"
#include "tasks/export/texture_export_task.h"
#include "tasks/export/tiled_model_export_task.h"
#include "tasks/task_registry.h"

namespace orb {

namespace {

// Returns the base pointer, so that the makers for all T share one function type and can be passed
// to registerTaskMaker as plain function pointers.
template <class T>
std::shared_ptr<AbstractTask> makeExportTask() {
    return std::make_shared<T>();
}

template <class T>
void registerOne() {
    if (!registerTaskMaker(T::kName, &makeExportTask<T>)) {
        throw std::logic_error(std::string("the task factory refused ") + T::kName);
    }
}

}  // namespace

void registerExportTasks() {
    static std::once_flag once;
    // Callers that arrive during the first run wait until it ends. If a registration throws, the
    // flag stays unset, and the next call starts again from the first line of the list.
    std::call_once(once, [] {
        registerOne<TaskExportCameras>();
        registerOne<TaskExportContours>();
        registerOne<TaskExportDem>();
        registerOne<TaskExportDepth>();
        registerOne<TaskExportMasks>();
        registerOne<TaskExportMatches>();
        registerOne<TaskExportModel>();
        registerOne<TaskExportOrthomosaic>();
        registerOne<TaskExportOrthophotos>();
        registerOne<TaskExportPanorama>();
        registerOne<TaskExportPoints>();
        registerOne<TaskExportReport>();
        registerOne<TaskExportShapes>();
        registerOne<TaskExportTexture>();
        registerOne<TaskExportTiledModel>();
        registerOne<TaskImportCameras>();
        registerOne<TaskImportDem>();
        registerOne<TaskImportMasks>();
        registerOne<TaskImportModel>();
        registerOne<TaskImportShapes>();
        // Model and point exports in 3D PDF reach the report library's writer through the mesh
        // formats' service, which a program that exports installs once.
        registerPdf3dWriter();
    });
}

}  // namespace orb
