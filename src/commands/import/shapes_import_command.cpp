/*
 * Runs the interactive import in two steps that share importTask and stage_: configureChunk has
 * the dialog fill in the path, then runLocalChunk reads that file, settles its coordinate system,
 * checks that it can be placed, asks about replacing and merges. The dialog seam receives the
 * command itself and learns from stage_ which choice is wanted, so stage_ is set before each call.
 * A refusal or a cancel returns false before mergeShapes is reached. For batch jobs, properties
 * and applyProperties carry the path and boundary type to the property members and back.
 */
#include "commands/import/shapes_import_command.h"

#include <QCoreApplication>
#include <exception>

#include "commands/import/internal/command_support.h"
#include "document/components/shapes.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"

namespace orb {

QString shapesImportFilter() {
    return QStringLiteral("Shape Files (*.shp);;KML files (*.kml);;DXF files (*.dxf)");
}

bool CommandImportShapes::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return TaskImportShapes().isApplicableToChunk(chunk);
}

bool CommandImportShapes::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    stage_ = ChooseFile;
    // Drops the path of an earlier run, so a dialog accepted without choosing a file gives false
    // instead of importing the old file again.
    importTask.path.clear();
    return commandDialogs().configureChunk(*this, chunk) && !importTask.path.empty();
}

bool CommandImportShapes::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    const std::shared_ptr<Frame> frame = chunk ? chunk->currentFrame() : nullptr;
    if (!frame) {
        return false;
    }
    std::string reason;
    const std::shared_ptr<Shapes> imported =
        TaskImportShapes::readFile(importTask.path, importTask.boundaryType, &reason);
    if (!imported) {
        // The reader's reason names the file first.
        commandDialogs().showError(internal::translated("Errors", "Can't import shapes") + ": " +
                                   reason);
        return false;
    }
    if (!imported->crs().isValid()) {
        crs = chunk->frameBase()->crs();
        stage_ = ChooseCrs;
        const bool chosen = commandDialogs().configureChunk(*this, chunk);
        // Reset before the answer is looked at, so a cancelled choice also leaves the command at
        // ChooseFile.
        stage_ = ChooseFile;
        if (!chosen) {
            return false;
        }
        imported->setCrs(crs);
    }
    // Refused before the question when the chunk's system cannot take them, else after it when
    // the shapes there cannot.
    const auto refused = [&](bool replacing) {
        const std::string why = TaskImportShapes::placementRefusal(frame, *imported, replacing);
        if (!why.empty()) {
            commandDialogs().showError(internal::translated("Errors", "Can't import shapes") +
                                       ": " + importTask.path + ": " + why);
        }
        return !why.empty();
    };
    if (refused(true)) {
        return false;
    }
    // Stays true for a frame without shapes: no question is asked, and the second check then
    // repeats the first.
    bool replace = true;
    if (frame->shapes()) {
        const CommandDialogs::Answer answer = commandDialogs().ask(
            internal::translated("Confirmations", "Replace current shapes with new data?"), true);
        if (answer == CommandDialogs::Cancel) {
            return false;
        }
        replace = answer == CommandDialogs::Yes;
    }
    if (refused(replace)) {
        return false;
    }
    try {
        TaskImportShapes::mergeShapes(frame, imported, replace);
    } catch (const std::exception& e) {
        // The merge changes nothing until every vertex is carried over: the import failed whole.
        commandDialogs().showFailure(e);
        return false;
    }
    return true;
}

std::vector<CommandProperty*> CommandImportShapes::properties() {
    pathProperty_.setName(QCoreApplication::translate("BatchJobDialog", "Path"));
    pathProperty_.setOpenFile(QString(), shapesImportFilter());
    pathProperty_.setValue(QString::fromStdString(importTask.path));
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("ImportShapesDialog", text);
    };
    boundaryProperty_.setName(tr("Boundary type"));
    // The property is a member that outlives the call; without clearing, a second call would add
    // the three choices again.
    boundaryProperty_.clearChoices();
    boundaryProperty_.addChoice(tr("None"), 0);
    // The stored numbers do not follow the list order: the second entry holds 2, the third 1.
    // applyProperties therefore reads the value, not the position.
    boundaryProperty_.addChoice(tr("Outer boundary"), 2);
    boundaryProperty_.addChoice(tr("Inner boundary"), 1);
    boundaryProperty_.setValue(importTask.boundaryType);
    // The pointers lead to members of this command and are valid only while it lives.
    return {&pathProperty_, &boundaryProperty_};
}

void CommandImportShapes::applyProperties() {
    importTask.path = pathProperty_.value.toString().toStdString();
    importTask.boundaryType = boundaryProperty_.value.toInt();
}

}  // namespace orb
