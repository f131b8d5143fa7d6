#pragma once

// The bridge from the publish commands to their dialogs: the program's CommandDialogs calls
// runPublishDialog from its configureChunk, which shows the command's dialog modally with the
// inputs the command gives it and copies the accepted choices back into the command.
//
//   CommandPublishDem          PublishRasterDialog, raster type 1
//   CommandPublishOrthomosaic  PublishRasterDialog, raster type 0
//   CommandPublishModel        PublishModelDialog
//   CommandPublishPoints       PublishPointsDialog
//
// Threads: the interface thread. Fails: never throws; a command of another kind gives -1.

#include <memory>

class QWidget;

namespace orb {

class AbstractCommand;
class Chunk;

// 1 accepted (the command holds the choices), 0 cancelled, -1 not a publish command.
int runPublishDialog(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk,
                     QWidget* parent);

}  // namespace orb
