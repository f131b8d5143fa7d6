#include "commands/import/marker_commands.h"

#include <QSettings>
#include <QString>

#include "commands/import/internal/command_support.h"
#include "document/model/chunk.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/reference_numbers.h"
#include "foundation/input_files.h"
#include "foundation/utf8.h"

namespace orb {

// --- CommandImportMarkers ---

bool CommandImportMarkers::isApplicable(const std::shared_ptr<Chunk>& chunk) {
    return chunk && chunk->cameraCount() > 0;
}

bool CommandImportMarkers::configureChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!isApplicable(chunk)) {
        return false;
    }
    path.clear();
    return commandDialogs().configureChunk(*this, chunk) && !path.empty();
}

bool CommandImportMarkers::runLocalChunk(const std::shared_ptr<Chunk>& chunk) {
    if (!chunk) {
        return false;
    }
    CameraXmlReader reader;
    if (!reader.importMarkers(path, chunk.get())) {
        // The system's words for a file that does not open, else the reader's.
        std::string reason = unreadableFileReason(path);
        if (reason.empty()) {
            reason = reader.message();
        }
        if (reason.empty()) {
            reason = "the file holds no markers this program can read";
        }
        commandDialogs().showError(internal::translated("Errors", "Can't import markers") + ": " +
                                   path + " (" + reason + ")");
        return false;
    }
    logUnreadableNumbers("marker file " + path, reader.unreadable());
    return true;
}

// --- CommandPrintMarkers ---

bool CommandPrintMarkers::configure() {
    QSettings settings;
    bool ok = false;
    const float radius =
        settings.value(QStringLiteral("mask/target_radius"), params.targetRadius).toFloat(&ok);
    if (ok) {
        params.targetRadius = radius;
    }
    params.targetCount = internal::settingsInt(settings, "mask/target_count", params.targetCount);
    // The options dialog, then the save dialog: one call of the seam, no document.
    const std::string before = params.path;
    params.path.clear();
    if (!commandDialogs().configureDocument(*this, nullptr)) {
        params.path = before;
        return false;
    }
    settings.setValue(QStringLiteral("mask/target_radius"),
                      QString::number(static_cast<double>(params.targetRadius), 'g', 6));
    settings.setValue(QStringLiteral("mask/target_count"), params.targetCount);
    return !params.path.empty();
}

bool CommandPrintMarkers::run() {
    if (!configure()) {
        return false;
    }
    return runCommandGuarded([this] {
        runCommandJob([this](const ProgressCallback& progress) { printSheets(progress); });
        return true;
    });
}

void CommandPrintMarkers::printSheets(const ProgressCallback& progress) const {
    printMarkerSheets(params, progress);
}

}  // namespace orb
