#pragma once

// Calibration files of the calibration dialog: saveCalibrationFile writes one calibration in one
// of eight formats, loadCalibrationFile reads one and checks that it fits the sensor plane. The
// format is the one whose filter the chooser hands back (the program's save dialog hands back
// the filter a typed extension names); four formats share "*.txt", told apart by the filter.
//
// Formats, in filter order: "Kestrin Camera Calibration (*.xml)", "Australis Camera Parameters
// (*.txt)", "PhotoModeler Camera Calibration (*.ini)", "3DM CalibCam Camera Parameters
// (*.txt)", "CalCam Camera Calibration (*.cal)", "Inpho Camera Calibration (*.txt)", "USGS
// Camera Calibration (*.txt)", "Z/I Distortion Grid (*.dat)" (its metric values asked for in
// the grid parameters dialog, distortion_grid_parameters_dialog.h). The foreign conversions take
// the plane's pixel size in mm, or sqrt(1872 / (w^2 + h^2)) for both when either is 0 (a 36 x 24 mm
// frame).
//
// Saving writes under a temporary name and renames into place, and reports "Can't save
// calibration" when a conversion's fit fails, the writer fails or the file cannot be written
// (nothing is left at the path then). Loading refuses files over kMaxCalibrationFileBytes, a
// calibration that is not frame or fisheye or not of the plane's type ("Can't load
// calibration", "Calibration type doesn't match the camera type") and one of another image size
// ("Image size mismatch"); a calibration without a size gets the plane's.
//
// Threads: the interface thread; modal. Fails: false after a message, or false when cancelled.

#include "camera/calibration.h"
#include "camera/calibration_covariance.h"
#include "dialogs/reference/list_sensors.h"

#include <QString>
#include <QStringList>

#include <cstdint>

class QWidget;

namespace orb {

// The filter texts, in the order above.
QStringList calibrationFileFilters();

// The files are asked through the program's choosers (commands/processing/command_choosers.h):
// no caption, the filters above with the first preselected, the format the filter left chosen;
// the folder key "export" to save and "import" to load.

// Writes `calibration` (the current plane's of `record`; `covariance` may be empty). A file
// that would write over a photo or the open project's own files is refused, saying so
// (foundation/output_path_guard.h), before anything is written. True when written.
bool saveCalibrationFile(QWidget* parent, const ListSensors::Record& record,
                         const Calibration& calibration, const CalibrationCovariance& covariance);
// Reads a calibration that fits the record's current plane into `calibration`.
bool loadCalibrationFile(QWidget* parent, const ListSensors::Record& record,
                         Calibration& calibration);

}  // namespace orb
