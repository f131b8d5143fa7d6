// The Reference pane's Import, Export, Import EXIF and Convert. The chunk's coordinate system
// only changes together with references that are really in it: every import and Convert convert
// each old location the new data leave out on copies and commit them with the new system, or
// change nothing (commands/framework/reference_import.h, formats/cameras/reference_update.h).

#include <QCoreApplication>
#include <QSettings>
#include <QStringList>

#include <exception>
#include <fstream>
#include <functional>
#include <vector>

#include "alignment/sfm/chunk_georeference.h"
#include "commands/framework/abstract_command.h"
#include "commands/framework/photo_settings.h"
#include "commands/framework/reference_import.h"
#include "crs/projections.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/photo_files.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_logs.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/reference_xml.h"
#include "gui/panes/reference_hooks.h"
#include "gui/panes/reference_pane.h"
#include "tasks/export/coordinate_precision.h"

namespace orb {

namespace {

// Lines of a delimited-text file shown in the import dialog: index 0 to this one.
constexpr int kPreviewLastLine = 10;

enum class ImportFormat { Csv, Xml, Mavinci, Tel, Bramor, Unknown };
enum class ExportFormat { Csv, Xml, Tel, Unknown };

ImportFormat importFormatOf(const QString& filter) {
    const QStringList filters = ReferencePane::importFilters();
    const int i = static_cast<int>(filters.indexOf(filter));
    constexpr ImportFormat kOrder[] = {ImportFormat::Csv, ImportFormat::Xml, ImportFormat::Mavinci,
                                       ImportFormat::Tel, ImportFormat::Bramor};
    return i >= 0 && i < 5 ? kOrder[i] : ImportFormat::Unknown;
}

ExportFormat exportFormatOf(const QString& filter) {
    const QStringList filters = ReferencePane::exportFilters();
    const int i = static_cast<int>(filters.indexOf(filter));
    constexpr ExportFormat kOrder[] = {ExportFormat::Csv, ExportFormat::Xml, ExportFormat::Tel};
    return i >= 0 && i < 3 ? kOrder[i] : ExportFormat::Unknown;
}

void warn(const char* text) {
    commandDialogs().showError(QCoreApplication::translate("ReferencePane", text).toStdString());
}

// Says why an imported text located no camera and no marker of a chunk that has some, when no
// row of it is left to become a marker either (its rows name no camera, without altitudes, or
// end before the z column it was read with; it is empty, a header alone, or rows without
// positions).
void warnNothingLocated(const Chunk& chunk, const ReferenceImportOptions& options) {
    const std::string why = whyNothingLocated(options);
    if (!why.empty() && options.unmatched.empty() &&
        (chunk.cameraCount() != 0 || !chunk.markers().empty())) {
        commandDialogs().showError(
            QCoreApplication::translate("ReferencePane",
                                        "No row of the file located a camera or marker")
                .toStdString() +
            ": " + why);
    }
}

// Says which fields of an imported file were no number (their rows left out, their rotations or
// accuracies left unset), when there were any.
void warnUnreadable(const UnreadableNumbers& unreadable) {
    if (!unreadable.empty()) {
        commandDialogs().showError(
            QCoreApplication::translate("ReferencePane", "Not all reference data could be read")
                .toStdString() +
            ": " + unreadable.message());
    }
}

// The cameras of the current frame whose photo metadata give a position, as Import EXIF takes
// them.
std::size_t camerasWithExifPosition(const Chunk& chunk, bool loadRotation, bool loadAccuracy) {
    std::size_t n = 0;
    const auto frame = chunk.currentFrame();
    if (!frame) {
        return 0;
    }
    for (const auto& camera : frame->cameras()) {
        const auto photo = camera->photo(0);
        const auto meta = photo ? photo->meta() : nullptr;
        if (meta && referenceFromExif(*meta, loadRotation, loadAccuracy).hasLocation) {
            ++n;
        }
    }
    return n;
}

}  // namespace

// --- Import ---

void ReferencePane::onImport() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    QString filter = importFilters().front();
    const QString path = referenceHooks().openFileName(this, importFilters(), filter);
    if (path.isEmpty()) {
        return;
    }
    const std::string file = path.toUtf8().toStdString();
    bool ok = false;
    std::string why;  // the reader's reason for refusing the file, when it gave one
    UnreadableNumbers unreadable;
    const auto read = [&](const std::function<bool()>& import) {
        try {
            ok = import();
        } catch (const std::exception& e) {
            why = e.what();
        }
    };
    switch (importFormatOf(filter)) {
        case ImportFormat::Csv:
            importCsv(chunk, path);
            return;
        case ImportFormat::Xml:
            read([&] { return importReferenceXml(file, chunk.get(), unreadable); });
            break;
        case ImportFormat::Mavinci:
            read([&] { return importReferenceMavinci(file, chunk.get(), unreadable); });
            break;
        case ImportFormat::Tel:
            read([&] { return importReferenceTel(file, chunk.get(), unreadable); });
            break;
        case ImportFormat::Bramor:
            read([&] { return importReferenceBramor(file, chunk.get(), unreadable); });
            break;
        case ImportFormat::Unknown:
            return;
    }
    referenceHooks().setDocumentModified();
    if (ok) {
        warnUnreadable(unreadable);
        georeference(chunk);
        updateActions();
    } else if (!why.empty()) {
        commandDialogs().showError(
            QCoreApplication::translate("ReferencePane", "Can't import reference data")
                .toStdString() +
            ": " + why);
    } else {
        warn("Can't import reference data");
    }
}

void ReferencePane::importCsv(const std::shared_ptr<Chunk>& chunk, const QString& path) {
    const std::string file = path.toUtf8().toStdString();
    ReferenceImportOptions options;
    QStringList preview;
    {
        std::ifstream in(file, std::ios::binary);
        std::vector<std::string> lines;
        if (in && readTextLines(in, lines, kPreviewLastLine)) {
            for (const std::string& line : lines) {
                preview << QString::fromUtf8(line.c_str());
            }
        }
    }
    CoordinateSystem crs = chunk->frameBase()->crs();
    if (!referenceHooks().editCsvImport(options, preview, crs, this)) {
        return;
    }
    // The rows and what they leave out, converted, go in together with the file's system, after
    // the questions about the rows that matched nothing: a failed read or conversion leaves the
    // chunk as it was.
    bool asking = true;
    bool declinedAll = false;
    const UnmatchedRowChoice makeMarker = [&](const std::string& label) {
        if (declinedAll) {
            return false;
        }
        if (!asking) {
            return true;
        }
        const QString question =
            QCoreApplication::translate("ReferencePane",
                                        "Can't find match for '%1' entry. Create new marker?")
                .arg(QString::fromUtf8(label.c_str()));
        switch (referenceHooks().askList(question, this)) {
            case ReferenceHooks::ListAnswer::NoToAll:
                declinedAll = true;
                return false;
            case ReferenceHooks::ListAnswer::No:
                return false;
            case ReferenceHooks::ListAnswer::YesToAll:
                asking = false;
                return true;
            case ReferenceHooks::ListAnswer::Yes:
                return true;
        }
        return true;
    };
    bool ok = false;
    std::string error;
    guarded([&] { ok = importReferenceFile(chunk, file, crs, options, &error, makeMarker); });
    referenceHooks().setDocumentModified();
    if (!ok) {
        commandDialogs().showError(
            QCoreApplication::translate("ReferencePane", "Can't import reference data")
                .toStdString() +
            (error.empty() ? "" : ": " + error));
        return;
    }
    warnUnreadable(options.unreadable);
    warnNothingLocated(*chunk, options);
    georeference(chunk);
    updateActions();
    updateCoordinateSystems();
}

// --- Export ---

void ReferencePane::onExport() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    QString filter = exportFilters().front();
    const QString path = referenceHooks().saveFileName(this, exportFilters(), filter);
    if (path.isEmpty()) {
        return;
    }
    const std::string file = path.toUtf8().toStdString();
    // Never over a photo or the project's own files.
    if (const std::string refusal = projectOutputRefusal(chunk, file); !refusal.empty()) {
        commandDialogs().showError(refusal);
        return;
    }
    bool ok = false;
    // Every writer writes under a temporary name and renames it into place, so a failed export
    // leaves an earlier file as it was.
    switch (exportFormatOf(filter)) {
        case ExportFormat::Csv: {
            ReferenceExportOptions options;
            // The places the chunk's references need in its system: degrees take more than
            // metres (the dialog offers them; the user may type others).
            try {
                options.precision = referencePrecision(*chunk, options.precision);
            } catch (const std::exception&) {
                // Tie points that cannot be read to measure by: the record's own places.
            }
            if (!referenceHooks().editCsvExport(options, this)) {
                return;  // no file written
            }
            guarded([&] { ok = exportReferenceCsv(options, file, chunk.get()); });
            break;
        }
        case ExportFormat::Xml:
            guarded([&] { ok = exportReferenceXml(file, chunk.get()); });
            break;
        case ExportFormat::Tel:
            guarded([&] { ok = exportReferenceTel(file, chunk.get()); });
            break;
        case ExportFormat::Unknown:
            return;
    }
    if (!ok) {
        warn("Can't export reference data");
    }
}

// --- Import EXIF ---

void ReferencePane::onImportExif() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    const auto frame = chunk->currentFrame();
    if (!frame || frame->cameras().empty()) {
        return;
    }
    QSettings settings;
    const bool loadRotation = setting::kLoadXmpOrientation.value(settings);
    const bool loadAccuracy = setting::kLoadXmpAccuracy.value(settings);
    const std::size_t n = camerasWithExifPosition(*chunk, loadRotation, loadAccuracy);
    if (n == 0) {
        warn("GPS meta data not found");
        return;
    }
    const QString question = QCoreApplication::translate(
        "ReferencePane", "Import GPS data from EXIF for %n cameras?", nullptr, static_cast<int>(n));
    if (commandDialogs().ask(question.toStdString(), true) != CommandDialogs::Yes) {
        return;
    }
    // The positions come in longitude and latitude; what the chunk held in its old system goes
    // into WGS 84 with them, or nothing changes.
    std::string error;
    bool ok = false;
    guarded([&] { ok = importExifReference(chunk, loadRotation, loadAccuracy, &error); });
    if (!ok) {
        if (!error.empty()) {
            commandDialogs().showError(
                QCoreApplication::translate("ReferencePane", "Can't import reference data")
                    .toStdString() +
                ": " + error);
        }
    } else {
        georeference(chunk);
    }
    updateActions();
    updateCoordinateSystems();
}

// --- Convert ---

void ReferencePane::onConvert() {
    auto chunk = activeChunk();
    if (!chunk) {
        return;
    }
    CoordinateSystem target = chunk->frameBase()->crs();
    if (!referenceHooks().chooseCoordinateSystem(target, this)) {
        return;
    }
    const CoordinateSystem source = chunk->frameBase()->crs();
    if (!isDatumTransformSupported(source.datum(), target.datum())) {
        warn("Selected transformation is not supported.");
        return;
    }
    // Copies are converted and committed together: a location that cannot be converted leaves
    // every reference and the chunk's system as they were.
    std::string error;
    bool ok = false;
    guarded([&] { ok = convertReferences(chunk, target, &error); });
    if (!ok) {
        if (!error.empty()) {
            commandDialogs().showError(
                QCoreApplication::translate("ReferencePane", "Can't convert references")
                    .toStdString() +
                ": " + error);
        }
    } else {
        georeference(chunk);
    }
    updateActions();
    updateCoordinateSystems();
}

}  // namespace orb
