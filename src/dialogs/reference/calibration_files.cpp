/*
 * Saves a calibration to a file and loads one back, in eight formats. The filter left chosen in
 * the file dialog is looked up in calibrationFileFilters, and its index selects the writer or
 * reader, so the list, the switch cases and kZiRow have to change together. Saving builds the
 * whole text in memory before the target is replaced; loading works on a local calibration and
 * hands it over only after type and image size have been checked. A cancelled dialog returns false
 * silently, while other failures show a warning first.
 */
#include "dialogs/reference/calibration_files.h"

#include "camera/australis_calibration.h"
#include "camera/calcam_calibration.h"
#include "camera/calibcam_calibration.h"
#include "camera/inpho_calibration.h"
#include "camera/photomodeler_calibration.h"
#include "camera/usgs_calibration.h"
#include "camera/zi_distortion_grid.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/reference/distortion_grid_parameters_dialog.h"
#include "formats/cameras/calibration_xml.h"
#include "foundation/input_files.h"
#include "foundation/output_path_guard.h"
#include "foundation/staged_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>

namespace orb {

namespace {

// The texts are looked up under the dialog's translation context, so they belong with its strings;
// one without a translation comes back unchanged.
QString trFiles(const char* text) {
    return QCoreApplication::translate("CalibrationDialog", text);
}

// "<text>: <path> (<reason>)": the box of a file that gave no calibration or took none. A
// writer's reason that names the path itself ("Can't create file: <path> (<cause>)") gives
// its cause only, so the box names the path once.
void warnFile(QWidget* parent, const char* text, const QString& path, const std::string& reason) {
    QString why = QString::fromStdString(reason);
    const QString named = path + " (";
    // For path "/a/b" the reason "Can't create file: /a/b (busy)" has the match at 19 and `named`
    // is 6 long, so 30 - 19 - 6 - 1 = 4 characters are taken from position 25: "busy". A reason
    // that does not contain the path, or does not end in a bracket, is shown whole.
    if (const qsizetype at = why.indexOf(named); at >= 0 && why.endsWith(')')) {
        why = why.mid(at + named.size(), why.size() - at - named.size() - 1);
    }
    QMessageBox::warning(parent, messageBoxTitle(), trFiles(text) + ": " + path + " (" + why + ")",
                         QMessageBox::Ok);
}

// The sensor type as the messages name it.
std::string typeWord(std::uint32_t type) {
    // Indexed by the numeric sensor type, so the order of the words must follow that numbering. A
    // number past the end gives "unknown" instead of reading outside the table.
    static const char* const kWords[] = {"pinhole",     "frame",
                                         "fisheye",     "equisolid fisheye",
                                         "spherical",   "transverse spherical",
                                         "cylindrical", "transverse cylindrical"};
    return type < std::size(kWords) ? kWords[type] : "unknown";
}

void warnUnread(QWidget* parent, const QString& path, const std::string& reason) {
    warnFile(parent, "Can't load calibration", path, reason);
}

// The plane's own pixel size counts only if both sides are known; with a width of 0.0045 and a
// height of 0 both are replaced. The substitute is a square pixel worked out from the image
// diagonal: for 6000 x 4000 it is sqrt(1872 / 52000000) = 0.006. An image of 0 x 0 gives 0, which
// avoids a division by zero.
vector2<double> pixelPair(const Sensor::Plane& plane, std::uint64_t width, std::uint64_t height) {
    if (plane.pixelWidth != 0 && plane.pixelHeight != 0) {
        return {plane.pixelWidth, plane.pixelHeight};
    }
    // Converted before squaring, so the products are computed in floating point and cannot wrap
    // around as integers.
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double size = w * w + h * h > 0 ? std::sqrt(1872 / (w * w + h * h)) : 0;
    return {size, size};
}

// Shared path of the formats that have a record type of their own: convert the calibration to the
// record, then write the record to a string. `text` is assigned only when both steps succeed, so
// after false it is as the caller left it.
template <class Record, class Convert, class Write>
bool writeForeign(std::string& text, Convert&& convert, Write&& write) {
    Record record;
    if (!convert(record)) {
        return false;  // a failed fit must not be written
    }
    std::ostringstream out;
    if (!write(record, out)) {
        return false;
    }
    text = out.str();
    return true;
}

// The calibration in the format of filter `row` as text; false when it cannot be made.
bool formatCalibration(int row, const Calibration& c, const vector2<double>& pixel,
                       const CalibrationCovariance& covariance, const std::string& label,
                       std::string& text) {
    // The case numbers are positions in calibrationFileFilters. The XML of case 0 takes the
    // calibration as it is; the others convert it with the pixel size first, and case 1 alone also
    // uses the covariance.
    switch (row) {
        case 0: {
            std::ostringstream out;
            if (!saveCalibrationXml(out, c)) {
                return false;
            }
            text = out.str();
            return true;
        }
        case 1:
            return writeForeign<AustralisCalibration>(
                text, [&](auto& r) { return convertToAustralis(r, c, pixel, covariance); },
                [&](const auto& r, std::ostream& o) {
                    return writeAustralisCalibration(r, o, label);
                });
        case 2:
            return writeForeign<PhotoModelerCalibration>(
                text, [&](auto& r) { return convertToPhotoModeler(r, c, pixel); },
                [&](const auto& r, std::ostream& o) { return writePhotoModelerCalibration(r, o); });
        case 3:
            return writeForeign<CalibCamCalibration>(
                text, [&](auto& r) { return convertToCalibCam(r, c, pixel); },
                [&](const auto& r, std::ostream& o) {
                    return writeCalibCamCalibration(r, o, label);
                });
        case 4:
            return writeForeign<CalCamCalibration>(
                text, [&](auto& r) { return convertToCalCam(r, c, pixel); },
                [&](const auto& r, std::ostream& o) {
                    return writeCalCamCalibration(r, o, label);
                });
        case 5:
            return writeForeign<InphoCalibration>(
                text, [&](auto& r) { return convertToInpho(r, c, pixel); },
                [&](const auto& r, std::ostream& o) { return writeInphoCalibration(r, o, label); });
        case 6:
            return writeForeign<UsgsCalibration>(
                text, [&](auto& r) { return convertToUsgs(r, c, pixel); },
                [&](const auto& r, std::ostream& o) { return writeUsgsCalibration(r, o, label); });
        // Reached by the grid format, which saveCalibrationFile handles itself, and by -1, the
        // index of a filter that is not in the list.
        default:
            return false;
    }
}

// The reverse of writeForeign: `c` is assigned only after the record has been read, so a file that
// does not parse leaves it alone.
template <class Record, class Read, class Convert>
bool readForeign(std::istream& in, Calibration& c, Read&& read, Convert&& convert) {
    Record record;
    if (!read(record, in)) {
        return false;
    }
    c = convert(record);
    return true;
}

// The calibration in the format of filter `row`; false when it does not read, with the XML
// reader's reason in `reason` (the foreign readers give none).
bool parseCalibration(int row, std::istream& in, Calibration& c, std::string& reason) {
    // Same numbering as in formatCalibration. When a foreign reader fails, `reason` keeps the text
    // the caller put there beforehand, and that is what the person sees.
    switch (row) {
        case 0:
            return loadCalibrationXml(in, c, &reason);
        case 1:
            return readForeign<AustralisCalibration>(
                in, c, [](auto& r, std::istream& i) { return readAustralisCalibration(r, i); },
                [](const auto& r) {
                    // The lambda's deduced return type is a value, so what reaches the caller is a
                    // copy and never a reference to this local.
                    Calibration out;
                    return convertFromAustralis(out, r);
                });
        case 2:
            return readForeign<PhotoModelerCalibration>(
                in, c, [](auto& r, std::istream& i) { return readPhotoModelerCalibration(r, i); },
                [](const auto& r) {
                    Calibration out;
                    return convertFromPhotoModeler(out, r);
                });
        case 3:
            return readForeign<CalibCamCalibration>(
                in, c, [](auto& r, std::istream& i) { return readCalibCamCalibration(r, i); },
                [](const auto& r) { return convertFromCalibCam(r); });
        case 4:
            return readForeign<CalCamCalibration>(
                in, c, [](auto& r, std::istream& i) { return readCalCamCalibration(r, i); },
                [](const auto& r) { return convertFromCalCam(r); });
        case 5:
            return readForeign<InphoCalibration>(
                in, c, [](auto& r, std::istream& i) { return readInphoCalibration(r, i); },
                [](const auto& r) {
                    Calibration out;
                    return convertFromInpho(out, r);
                });
        case 6:
            return readForeign<UsgsCalibration>(
                in, c, [](auto& r, std::istream& i) { return readUsgsCalibration(r, i); },
                [](const auto& r) {
                    Calibration out;
                    return convertFromUsgs(out, r);
                });
        default:
            return false;
    }
}

// Index of the distortion grid in calibrationFileFilters. It is kept out of both switches because
// it needs values from the person before it can be written or read.
constexpr int kZiRow = 7;

// Runs the grid parameters dialog over `grid`'s metric values; false when cancelled.
bool askGridParameters(QWidget* parent, ZiDistortionGrid& grid) {
    // The values go into the dialog and come back only when it is accepted, so `grid` is untouched
    // after a cancel.
    DistortionGridParametersDialog dialog(parent);
    dialog.focalLength = grid.focalLength;
    dialog.pixelWidth = grid.pixelWidth;
    dialog.pixelHeight = grid.pixelHeight;
    dialog.ppx = grid.principalPointX;
    dialog.ppy = grid.principalPointY;
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    grid.focalLength = dialog.focalLength;
    grid.pixelWidth = dialog.pixelWidth;
    grid.pixelHeight = dialog.pixelHeight;
    grid.principalPointX = dialog.ppx;
    grid.principalPointY = dialog.ppy;
    return true;
}

// The file through the program's chooser (save or open, folder key "export" or "import"), the
// first format preselected and `selected` the one left chosen.
QString chooseCalibrationFile(bool save, QString& selected) {
    const QStringList filters = calibrationFileFilters();
    const std::string joined = filters.join(QStringLiteral(";;")).toStdString();
    // Passed in as the filter to preselect and changed by the chooser to the one the person
    // picked; the caller needs the exact filter text to find its row.
    std::string chosen = filters.front().toStdString();
    const std::string path =
        save ? commandChoosers().saveFileChoosingFilter("", joined, "export", chosen)
             : commandChoosers().openFileChoosingFilter("", joined, "import", chosen);
    selected = QString::fromUtf8(chosen.c_str());
    return QString::fromUtf8(path.c_str());
}

}  // namespace

QStringList calibrationFileFilters() {
    // The position of an entry is its format number for both saving and loading. Inserting or
    // reordering entries without changing the switches would write one format under the name of
    // another.
    return {"Kestrin Camera Calibration (*.xml)",      "Australis Camera Parameters (*.txt)",
            "PhotoModeler Camera Calibration (*.ini)", "3DM CalibCam Camera Parameters (*.txt)",
            "CalCam Camera Calibration (*.cal)",       "Inpho Camera Calibration (*.txt)",
            "USGS Camera Calibration (*.txt)",         "Z/I Distortion Grid (*.dat)"};
}

bool saveCalibrationFile(QWidget* parent, const ListSensors::Record& record,
                         const Calibration& calibration, const CalibrationCovariance& covariance) {
    QString selected;
    const QString path = chooseCalibrationFile(true, selected);
    if (path.isEmpty()) {
        return false;
    }
    // Never over a photo or the project's own files, before anything is asked or written.
    if (const std::string refusal = outputRefusal({path.toUtf8().toStdString()});
        !refusal.empty()) {
        QMessageBox::warning(parent, messageBoxTitle(), QString::fromUtf8(refusal.c_str()),
                             QMessageBox::Ok);
        return false;
    }
    // The plane currently chosen in the record supplies the pixel size.
    const Sensor::Plane& plane = record.planes[static_cast<std::size_t>(record.plane)].value;
    const vector2<double> pixel = pixelPair(plane, calibration.width, calibration.height);
    const int row = static_cast<int>(calibrationFileFilters().indexOf(selected));
    std::string text;
    bool saved = false;
    if (row == kZiRow) {
        ZiDistortionGrid parameters;
        // The calibration is in pixels and the grid in metric units, so each value is multiplied
        // by the pixel size: f of 4000 with a pixel height of 0.003 gives 12. The principal
        // point's y also changes sign, so a cy of -2 becomes +0.006.
        parameters.focalLength = calibration.f * pixel.y;
        parameters.pixelWidth = pixel.x;
        parameters.pixelHeight = pixel.y;
        parameters.principalPointX = calibration.cx * pixel.x;
        parameters.principalPointY = -calibration.cy * pixel.y;
        if (!askGridParameters(parent, parameters)) {
            return false;
        }
        ZiDistortionGrid grid;
        std::ostringstream out;
        // Preset for the two steps that give no reason of their own, computing and formatting the
        // grid. Only replaceFileWithBytes is handed the string to put its own cause in.
        std::string error = "the calibration cannot be written as a distortion grid";
        // The && chain sets the order: the target file is not touched until the grid has been
        // computed and written to memory. The values used are those the person confirmed, not the
        // ones first proposed.
        saved = computeZiDistortionGrid(grid, calibration, parameters.pixelWidth,
                                        parameters.pixelHeight, parameters.focalLength,
                                        parameters.principalPointX, parameters.principalPointY) &&
                writeZiDistortionGrid(grid, out, record.label) &&
                replaceFileWithBytes(path.toUtf8().toStdString(), out.str(), &error);
        if (!saved) {
            warnFile(parent, "Can't save calibration", path, error);
        }
        return saved;
    }
    std::string error =
        "the calibration cannot be written in the format of \"" + selected.toStdString() + "\"";
    try {
        // The file is replaced only once the full text exists, so a failed or throwing conversion
        // leaves whatever was at the path.
        saved = formatCalibration(row, calibration, pixel, covariance, record.label, text) &&
                replaceFileWithBytes(path.toUtf8().toStdString(), text, &error);
    } catch (const std::exception& e) {
        saved = false;  // a covariance of the wrong size, say
        error = e.what();
    }
    if (!saved) {
        warnFile(parent, "Can't save calibration", path, error);
    }
    return saved;
}

bool loadCalibrationFile(QWidget* parent, const ListSensors::Record& record,
                         Calibration& calibration) {
    QString selected;
    const QString path = chooseCalibrationFile(false, selected);
    if (path.isEmpty()) {
        return false;
    }
    const Sensor::Plane& plane = record.planes[static_cast<std::size_t>(record.plane)].value;
    const int row = static_cast<int>(calibrationFileFilters().indexOf(selected));
    ZiDistortionGrid grid;
    if (row == kZiRow) {
        // The grid gets its image size and starting values from the plane, and the person can
        // correct the metric ones. This happens before the file is opened, and the same grid
        // object is later passed to the reader.
        const vector2<double> pixel = pixelPair(plane, plane.width, plane.height);
        grid.width = plane.width;
        grid.height = plane.height;
        grid.focalLength = plane.focalLength;
        grid.pixelWidth = pixel.x;
        grid.pixelHeight = pixel.y;
        if (!askGridParameters(parent, grid)) {
            return false;
        }
    }
    // A FIFO would block the open, and the interface with it (foundation/input_files.h).
    if (const std::string unreadable = unreadableFileReason(path.toStdString());
        !unreadable.empty()) {
        warnUnread(parent, path, unreadable);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        warnUnread(parent, path, file.errorString().toStdString());
        return false;
    }
    // Checked before readAll, which would bring the whole file into memory. A file of exactly the
    // limit is still accepted.
    if (file.size() > kMaxCalibrationFileBytes) {
        warnUnread(
            parent, path,
            inputLimitMessage("the file", static_cast<std::uint64_t>(kMaxCalibrationFileBytes)));
        return false;
    }
    bool read = false;
    Calibration loaded;
    // Default reason for readers that only report failure; the XML reader or a caught exception
    // can replace it with something more exact.
    std::string reason = "not a calibration in the format of \"" + selected.toStdString() + "\"";
    std::istringstream in(file.readAll().toStdString());
    try {
        if (row == kZiRow) {
            read = readZiDistortionGrid(grid, in);
            if (read) {
                loaded = convertFromZiGrid(grid);
            }
        } else {
            read = parseCalibration(row, in, loaded, reason);
        }
    } catch (const std::exception& e) {
        read = false;
        reason = e.what();
    }
    if (!read) {
        warnUnread(parent, path, reason);
        return false;
    }
    // A calibration of another lens model is turned away here, whatever the plane's type, so the
    // type comparison below deals with frame and fisheye files only.
    if (loaded.type != Calibration::frame && loaded.type != Calibration::fisheye) {
        warnUnread(parent, path, "its lens model is neither a frame nor a fisheye one");
        return false;
    }
    if (loaded.type != plane.type) {
        // Stored, it would count as absent for this plane and be lost without a word.
        warnFile(parent, "Calibration type doesn't match the camera type", path,
                 "a " + typeWord(loaded.type) + " calibration for a " + typeWord(plane.type) +
                     " camera");
        return false;
    }
    // A size of 0 x 0 means the file named none, and the plane's size is taken. If only one side
    // is 0 the size counts as given, so 0 x 4000 for a plane of 6000 x 4000 is refused as a
    // mismatch.
    if (loaded.width == 0 && loaded.height == 0) {
        loaded.width = plane.width;
        loaded.height = plane.height;
    } else if (loaded.width != plane.width || loaded.height != plane.height) {
        warnFile(parent, "Image size mismatch", path,
                 "the calibration is of " + std::to_string(loaded.width) + " x " +
                     std::to_string(loaded.height) + " pixels, the camera's images of " +
                     std::to_string(plane.width) + " x " + std::to_string(plane.height));
        return false;
    }
    // The caller's calibration is written here and nowhere earlier, so after any false return it
    // still has its former values.
    calibration = loaded;
    return true;
}

}  // namespace orb
