#include "commands/processing/build_dem_command.h"

#include <QCoreApplication>
#include <QSettings>

#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"

namespace orb {

std::string saveAsOrxMessage() {
    return QCoreApplication::translate("Errors",
                                       "Please save project in ORX format before processing")
        .toStdString();
}

bool checkSavedAsOrx(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    if (frame->path().empty()) {
        commandDialogs().showError(saveAsOrxMessage());
        return false;
    }
    return true;
}

// --- DEM ---

void CommandBuildDem::loadSettings(QSettings& settings) {
    embeddedTask.networkDistribute =
        settings.value("main/network/parallel_build_dem", embeddedTask.networkDistribute).toBool();
}

bool CommandBuildDem::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicableTo(chunk)) {
        return false;
    }
    embeddedTask.projection = chunk->frameBase()->crs();
    return AbstractCommand::configureChunk(chunk);
}

bool CommandBuildDem::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    return checkSavedAsOrx(chunk) && AbstractCommand::runLocalChunk(chunk);
}

bool CommandBuildDem::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasElevation);
}

// --- Orthomosaic ---

void CommandBuildOrthomosaic::loadSettings(QSettings& settings) {
    embeddedTask.holeFillingDepth =
        settings.value("main/ortho_hole_filling_depth", embeddedTask.holeFillingDepth).toInt();
    embeddedTask.networkDistribute =
        settings.value("main/network/parallel_build_orthomosaic", false).toBool();
}

bool CommandBuildOrthomosaic::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicableTo(chunk)) {
        return false;
    }
    embeddedTask.projection = chunk->frameBase()->crs();
    return AbstractCommand::configureChunk(chunk);
}

bool CommandBuildOrthomosaic::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    return checkSavedAsOrx(chunk) && AbstractCommand::runLocalChunk(chunk);
}

bool CommandBuildOrthomosaic::isProcessed(const std::shared_ptr<Chunk>& chunk) const {
    return everyFrameHas(chunk, &Frame::hasOrthomosaic);
}

}  // namespace orb
