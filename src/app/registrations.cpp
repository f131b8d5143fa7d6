#include "app/registrations.h"

#include <mutex>

#include "alignment/sfm/hierarchical_alignment.h"
#include "dem/dem_components.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "formats/points/points_store_oct.h"
#include "ortho/ortho_components.h"
#include "tasks/export/export_tasks.h"
#include "tiled/tiled_model.h"

#include "app/job_runners.h"
#include "commands/export/export_commands.h"
#include "commands/framework/abstract_command.h"
#include "commands/import/import_commands.h"
#include "commands/processing/processing_commands.h"
#include "commands/processing/processing_commands_more.h"
#include "commands/publish/publish_commands.h"
#include "network/jobs/network_jobs.h"

namespace orb {

void registerProcessingLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The document's own makers first: they replace the whole set, the others add to it.
        registerDocumentComponents();
        registerDenseCloudComponent();
        registerDenseCloudOctreeStores();
        registerDemComponents();
        registerOrthoComponents();
        registerTiledModelComponent();
        registerExportTasks();
        // A command's local run goes through the program's job runner, the progress dialog's
        // once the interface installs its own.
        installCommandRunner([](const CommandResultJob& job) { return runWithResult(job, {}); });
        // The command classes into the command factories (batch jobs make them by name).
        registerProcessingCommands();
        registerMoreProcessingCommands();
        registerExportCommands();
        registerImportCommands();
        registerPublishCommands();
        // Alignments of more cameras than the hierarchical threshold go through it.
        installHierarchicalAligner();
    });
}

void registerNodeJobs() {
    registerNetworkJobs();
}

}  // namespace orb
