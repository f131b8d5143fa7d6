#pragma once

// ListSensors: the list of calibration groups of the camera calibration dialog. A group is one
// chunk sensor with the cameras that use it, held as a Record: a detached copy of the sensor's
// label, antenna and planes, edited by the dialog and written back only on acceptance.
//
//   ListSensors list;
//   list.loadFromChunk(chunk);  // records of the sensors that cameras use
//   list.resetItems();
//   ... the dialog edits list.currentRecord() ...
//   list.applyToChunk();        // on OK
//
// Writing back changes only what was edited: each plane keeps the copy it was loaded from, and
// only the fields that differ from it are written, so OK without edits leaves the chunk as it
// was: the adjusted calibration of a fixed plane, the calibrations of spherical and cylindrical
// planes, calibrations of another type than the plane's and the sensors no camera uses all stay.
// A calibration counts for a plane only when its type is the plane's.
//
// The GPS/INS antenna record is written back whole when it differs from the one loaded.
//
// Item texts: the label, then "<n> images, <w>x<h> pix" on a second line.
//
// Owns: its records. Borrows: the chunk and its cameras, alive while the modal dialog runs.
// Threads: the interface thread. Fails: loadFromChunk and applyToChunk give false without a
// chunk (nothing written then).

#include "camera/calibration.h"
#include "document/model/sensor.h"

#include <QListWidget>

#include <memory>
#include <string>
#include <vector>

namespace orb {

class CameraBase;
class Chunk;
class Photo;

class ListSensors : public QListWidget {
    Q_OBJECT

  public:
    // One sensor plane as edited, with the copy it was loaded from.
    struct Plane {
        Sensor::Plane value;   // what the dialog edits (type, size, calibrations, fixed...)
        Sensor::Plane loaded;  // as read from the chunk; writing back compares with it
    };
    struct Record {
        std::string label;
        bool selected = false;
        Antenna antenna;        // the GPS/INS offset as edited
        Antenna loadedAntenna;  // as read from the chunk
        int key = -1;           // the sensor it was read from; -1 for a group made in the dialog
        std::vector<Plane> planes;
        int plane = 0;  // index of the plane shown
        std::vector<CameraBase*> cameras;
    };

    explicit ListSensors(QWidget* parent = nullptr);

    std::vector<std::shared_ptr<Record>> records;

    // Rebuilds the records from the chunk's sensors and cameras (kept for applyToChunk).
    bool loadFromChunk(const std::shared_ptr<Chunk>& chunk);
    // Writes what the records changed into the loaded chunk, with one sensors notification.
    bool applyToChunk();
    // Drops the records without cameras (their sensors stay in the chunk).
    void removeEmptyGroups();
    void updateItems();
    void resetItems();
    Record* currentRecord() const;
    // Appends a group copied from `source` (label, antenna, planes), with no sensor yet and no
    // cameras; it becomes a new sensor on acceptance.
    Record* addGroup(const Record& source);
    // Moves the cameras with these keys out of every group into `target` (each once, in the
    // order the groups held them), then emits currentItemChanged(null, null).
    void moveCameras(const std::vector<int>& keys, Record* target);

    // The current plane's user calibration when it counts, else the one computed from the
    // plane's size, focal length and pixel size. False for a null record.
    static bool initialCalibration(const Record* record, Calibration& calibration);
    // The current plane's adjusted calibration when it has one of its type.
    static bool adjustedCalibration(const Record* record, Calibration& calibration);
    // First non-zero focal length / pixel size among the photos of the group (mm), 0 when none.
    static double photoFocalLength(const Record& record);
    static std::pair<double, double> photoPixelSize(const Record& record);
    // The photo of `plane` of the camera's counterpart in its chunk's current frame; none when
    // the camera has no photo there or the frame cannot be read.
    static std::shared_ptr<Photo> cameraPhoto(const CameraBase* camera, int plane);

    // The records of the selected items, in the list's selection order.
    std::vector<Record*> selectedRecords() const;
    // The context menu's acts on the selected groups. Rename asks for the label (one group);
    // merge moves the cameras of the others into the first (at least two groups, all of the
    // first one's image size and plane count, else a warning and no change) and drops the
    // emptied groups, whose sensors go on OK; split gives every camera after the first of each
    // selected group a new group of its own.
    void renameSelected();
    void mergeSelected();
    void splitSelected();
    // The distortion plot of the one selected group over the loaded chunk: its adjusted
    // calibration unless the plane is fixed or has none, else its initial one; only for a
    // calibration of the frame type (any other: nothing). The menu offers it only when a camera
    // of the group is aligned.
    void plotSelected();

    QSize sizeHint() const override { return {150, 150}; }
    // The chunk the records were loaded from (null before loadFromChunk).
    const std::shared_ptr<Chunk>& chunk() const { return chunk_; }

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

  private:
    Record* recordOf(const QListWidgetItem* item) const;

    std::shared_ptr<Chunk> chunk_;
    // Sensors listed when loaded (used by a camera); those no record stands for any more (merged
    // away) are removed on acceptance. Unused sensors are never listed and never removed.
    std::vector<int> listedKeys_;
};

}  // namespace orb
