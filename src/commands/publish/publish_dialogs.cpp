/*
 * Opens the publish dialog that matches a command's concrete class and copies the accepted entries
 * into the command. The result is 1 for accepted, 0 for cancelled and -1 for a command that is not
 * a publish command, so a caller can tell a refusal from a command it must handle elsewhere. A
 * cancelled dialog leaves the command as it was.
 */
#include "commands/publish/publish_dialogs.h"

#include "commands/publish/publish_commands.h"
#include "commands/publish/publish_model_dialog.h"
#include "commands/publish/publish_points_dialog.h"
#include "commands/publish/publish_raster_dialog.h"

namespace orb {

namespace {

// Only the coordinate system, service, tile size and levels go in as starting values; account
// data, texts and resolution just come out. The tile size makes a round trip: configureChunk loads
// it from the settings, and saves what is copied back here.
int runRasterDialog(CommandPublishRaster& c, int rasterType, Chunk* chunk, QWidget* parent) {
    PublishRasterDialog dialog(rasterType, parent);
    dialog.chunk = chunk;
    dialog.coordinateSystem = c.coordinateSystem;
    dialog.service = c.service;
    dialog.tileSize = c.tileSize;
    dialog.minLevel = c.minLevel;
    dialog.maxLevel = c.maxLevel;
    if (dialog.exec() != QDialog::Accepted) {
        return 0;
    }
    c.service = dialog.service;
    c.tileSize = dialog.tileSize;
    c.minLevel = dialog.minLevel;
    c.maxLevel = dialog.maxLevel;
    c.owner = dialog.owner;
    c.token = dialog.token;
    c.title = dialog.title;
    c.description = dialog.description;
    c.coordinateSystem = dialog.coordinateSystem;
    c.resolution = dialog.resolution;
    c.email = dialog.email;
    c.password = dialog.password;
    return 1;
}

}  // namespace

int runPublishDialog(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent) {
    // The concrete classes are tested because the DEM and orthomosaic commands share a base and a
    // dialog; the number passed along, 1 or 0, tells the dialog which raster it serves.
    if (auto* dem = dynamic_cast<CommandPublishDem*>(&command)) {
        return runRasterDialog(*dem, 1, chunk.get(), parent);
    }
    if (auto* mosaic = dynamic_cast<CommandPublishOrthomosaic*>(&command)) {
        return runRasterDialog(*mosaic, 0, chunk.get(), parent);
    }
    if (auto* model = dynamic_cast<CommandPublishModel*>(&command)) {
        PublishModelDialog dialog(parent);
        // The dialog gets a plain pointer; the caller's shared pointer keeps the chunk alive while
        // exec blocks.
        dialog.chunk = chunk.get();
        if (dialog.exec() != QDialog::Accepted) {
            return 0;
        }
        model->service = dialog.service;
        model->token = dialog.token;
        model->title = dialog.title;
        model->description = dialog.description;
        return 1;
    }
    if (auto* points = dynamic_cast<CommandPublishPoints*>(&command)) {
        PublishPointsDialog dialog(parent);
        dialog.chunk = chunk.get();
        if (dialog.exec() != QDialog::Accepted) {
            return 0;
        }
        points->service = dialog.service;
        points->denseCloud = dialog.denseCloud;
        points->pointColors = dialog.pointColors;
        points->classes = dialog.classes;
        points->username = dialog.username;
        points->email = dialog.email;
        points->password = dialog.password;
        return 1;
    }
    return -1;
}

}  // namespace orb
