/*
 * Shows a chunk's sensors as groups of cameras and lets the user rename, merge, split and plot
 * them. loadFromChunk copies each sensor into a record, and the edits change these records, not
 * the document, until applyToChunk writes the differences back. List items are throwaway views:
 * updateItems rebuilds them, and each finds its record again through a stored address checked
 * against the live records. Code that changes a record's label, size or cameras must therefore
 * call updateItems for the list to show it. The plane index kept in a record selects which
 * calibration is read for plotting.
 */
#include "dialogs/reference/list_sensors.h"

#include "dialogs/reference/distortion_plot_dialog.h"

#include "dialogs/progress/small_widgets.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/photo.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace orb {

namespace {

// A calibration is used if its type still equals the plane's type. After the type of a plane is
// edited, a calibration of the former type stays stored but no longer counts.
bool calibrationCounts(bool present, const Calibration& calibration, Calibration::Type type) {
    return present && calibration.type == type;
}

// Restores a chunk's notification state when the write-back leaves, however it leaves.
class NotificationPause {
  public:
    // blockNotifications returns the former state, which the destructor puts back. If the chunk
    // was already blocked by a caller, it stays blocked afterwards.
    explicit NotificationPause(Chunk& chunk)
        : chunk_(chunk), was_(chunk.blockNotifications(true)) {}
    ~NotificationPause() { chunk_.blockNotifications(was_); }
    NotificationPause(const NotificationPause&) = delete;
    NotificationPause& operator=(const NotificationPause&) = delete;

  private:
    Chunk& chunk_;
    bool was_;
};

// Writes the fields of `plane` that differ from what was loaded.
void writeEditedPlane(Sensor& sensor, const ListSensors::Plane& plane, int index) {
    // Comparing with the loaded state, not with the sensor, means that a field left unedited is
    // not written, and whatever the sensor holds for it by now is kept.
    const Sensor::Plane& v = plane.value;
    const Sensor::Plane& old = plane.loaded;
    if (v.width != old.width || v.height != old.height) {
        sensor.setSize(v.width, v.height, index);
    }
    if (v.type != old.type) {
        sensor.setType(v.type, index);
    }
    if (v.focalLength != old.focalLength) {
        sensor.setFocalLength(v.focalLength, index);
    }
    if (v.pixelWidth != old.pixelWidth || v.pixelHeight != old.pixelHeight) {
        sensor.setPixelSize({v.pixelWidth, v.pixelHeight}, index);
    }
    // A change of presence counts as well as a change of values. A calibration that was removed is
    // reset on the sensor, so its leftover values are not written.
    if (v.hasUserCalibration != old.hasUserCalibration ||
        calibrationDiffers(v.userCalibration, old.userCalibration)) {
        if (v.hasUserCalibration) {
            sensor.setUserCalibration(v.userCalibration, index);
        } else {
            sensor.resetUserCalibration(index);
        }
    }
    if (v.hasAdjustedCalibration != old.hasAdjustedCalibration ||
        calibrationDiffers(v.adjustedCalibration, old.adjustedCalibration)) {
        if (v.hasAdjustedCalibration) {
            sensor.setCalibration(v.adjustedCalibration, index);
        } else {
            sensor.resetCalibration(index);
        }
    }
    if (v.fixed != old.fixed) {
        sensor.setFixed(v.fixed, index);
    }
}

// A new sensor gets every field of the plane.
void writeWholePlane(Sensor& sensor, const ListSensors::Plane& plane, int index) {
    // Comparing with the loaded state would not do here. A group made by addGroup copies both
    // states of its source, so an unedited width of 1000 would look unchanged and would not reach
    // the new sensor.
    const Sensor::Plane& v = plane.value;
    sensor.setSize(v.width, v.height, index);
    sensor.setType(v.type, index);
    sensor.setFocalLength(v.focalLength, index);
    sensor.setPixelSize({v.pixelWidth, v.pixelHeight}, index);
    if (v.hasUserCalibration) {
        sensor.setUserCalibration(v.userCalibration, index);
    }
    if (v.hasAdjustedCalibration) {
        sensor.setCalibration(v.adjustedCalibration, index);
    }
    sensor.setFixed(v.fixed, index);
}

}  // namespace

ListSensors::ListSensors(QWidget* parent) : QListWidget(parent) {
    // Extended selection lets several groups be chosen at once, which merging needs.
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setStyleSheet("QListWidget::item { padding: 7px }");
}

bool ListSensors::loadFromChunk(const std::shared_ptr<Chunk>& chunk) {
    records.clear();
    chunk_ = chunk;
    if (!chunk) {
        return false;
    }
    // Plain pointers into the records are enough for this lookup: the records are held through
    // shared pointers, so growth of the vector does not move them.
    std::map<int, Record*> byKey;
    for (const auto& sensor : chunk->sensors()) {
        auto record = std::make_shared<Record>();
        record->label = sensor->label();
        record->key = static_cast<int>(sensor->key);
        record->antenna = record->loadedAntenna = sensor->antenna();
        for (int i = 0; i < sensor->planeCount(); ++i) {
            Sensor::Plane p;
            p.width = sensor->width(i);
            p.height = sensor->height(i);
            p.type = sensor->type(i);
            std::tie(p.pixelWidth, p.pixelHeight) = sensor->pixelSize(i);
            p.focalLength = sensor->focalLength(i);
            p.hasUserCalibration = sensor->hasUserCalibration(i);
            p.userCalibration = sensor->userCalibration(i);
            p.hasAdjustedCalibration = sensor->hasCalibration(i);
            p.adjustedCalibration = sensor->adjustedCalibration(i);
            p.fixed = sensor->isFixed(i);
            // The first copy is the one edited and the second stays as the baseline for
            // applyToChunk. They start equal, so applying without edits writes no plane field.
            record->planes.push_back({p, p});
        }
        if (record->planes.empty()) {
            continue;  // nothing to show or edit
        }
        // The pointer must be taken before the next line, which moves the shared pointer away and
        // leaves it null.
        byKey[record->key] = record.get();
        records.push_back(std::move(record));
    }
    listedKeys_.clear();
    for (const auto& camera : chunk->cameras()) {
        const auto sensor = camera->sensor();
        if (sensor) {
            const auto found = byKey.find(static_cast<int>(sensor->key));
            if (found != byKey.end()) {
                // A key is noted when the first camera of its group turns up, so it is listed once
                // however many cameras follow. Sensors without cameras are not listed, which keeps
                // applyToChunk from removing them when their records are dropped.
                if (found->second->cameras.empty()) {
                    listedKeys_.push_back(found->first);
                }
                found->second->cameras.push_back(camera.get());
            }
        }
    }
    return true;
}

// Returns false if no chunk was loaded. Records are written first, cameras are then pointed at
// their sensors, and sensors whose records are gone are removed last.
bool ListSensors::applyToChunk() {
    if (!chunk_) {
        return false;
    }
    {
        const NotificationPause pause(*chunk_);
        for (const auto& record : records) {
            std::shared_ptr<Sensor> sensor = chunk_->sensorByKey(record->key);
            // A record whose key finds no sensor in the chunk stands for a new group and gets a
            // sensor of its own.
            const bool added = !sensor;
            if (added) {
                sensor = chunk_->addSensor();
            }
            if (sensor->label() != record->label) {
                sensor->setLabel(record->label);
            }
            // addGroup sets both antenna values to the same thing, so the comparison alone would
            // skip a new sensor; the first condition covers that.
            if (added || !(record->antenna == record->loadedAntenna)) {
                sensor->setAntenna(record->antenna);
            }
            // The count is set before the loop below because that loop addresses the planes by
            // index.
            if (sensor->planeCount() != static_cast<int>(record->planes.size())) {
                sensor->setPlaneCount(static_cast<int>(record->planes.size()));
            }
            for (std::size_t i = 0; i < record->planes.size(); ++i) {
                if (added) {
                    writeWholePlane(*sensor, record->planes[i], static_cast<int>(i));
                } else {
                    writeEditedPlane(*sensor, record->planes[i], static_cast<int>(i));
                }
            }
            for (CameraBase* camera : record->cameras) {
                if (camera->sensor() != sensor) {
                    camera->setSensor(sensor);
                }
            }
        }
        // Runs after the cameras have been reassigned. If group 5 was merged into group 3, its
        // cameras already use sensor 3 when sensor 5 is removed here.
        for (const int key : listedKeys_) {
            const bool kept = std::any_of(records.begin(), records.end(),
                                          [key](const auto& record) { return record->key == key; });
            if (!kept) {
                chunk_->removeSensors({static_cast<EntityKey>(key)});
            }
        }
    }
    // Sent after the pause has ended, so listeners get one notice for the whole write-back,
    // provided the chunk was not blocked beforehand.
    chunk_->notifyModified(kChunkSensors);
    return true;
}

void ListSensors::removeEmptyGroups() {
    // Erasing may free the records, so pointers to them must not be used afterwards. Existing
    // items still carry the old addresses until updateItems runs.
    std::erase_if(records, [](const auto& record) { return record->cameras.empty(); });
}

void ListSensors::updateItems() {
    const bool was = blockSignals(true);
    // The items are made anew; the group shown stays current.
    const Record* current = currentRecord();
    clear();
    for (const auto& record : records) {
        // Needs at least one plane. loadFromChunk skips sensors without planes and addGroup copies
        // the planes of an existing record.
        const Sensor::Plane& first = record->planes.front().value;
        auto* item = new QListWidgetItem(QString::fromUtf8(record->label) + "\n" +
                                         QString::number(record->cameras.size()) + " images, " +
                                         QString::number(first.width) + "x" +
                                         QString::number(first.height) + " pix");
        item->setData(Qt::UserRole,
                      QVariant::fromValue<qulonglong>(reinterpret_cast<quintptr>(record.get())));
        addItem(item);
        if (record.get() == current) {
            setCurrentItem(item);
        }
        // Comes after setCurrentItem, which may select the item by itself. The flag in the record
        // has the last word, so the selection survives the rebuild.
        item->setSelected(record->selected);
    }
    blockSignals(was);
}

void ListSensors::resetItems() {
    updateItems();
    if (count() > 0) {
        // Done after updateItems has restored the signals, so selectionChanged runs in full and
        // marks the first record as selected.
        setCurrentRow(0);
    }
}

ListSensors::Record* ListSensors::currentRecord() const {
    return recordOf(currentItem());
}

ListSensors::Record* ListSensors::recordOf(const QListWidgetItem* item) const {
    if (item == nullptr) {
        return nullptr;
    }
    bool ok = false;
    const qulonglong address = item->data(Qt::UserRole).toULongLong(&ok);
    // The stored address is compared with the live records and is not dereferenced, so an item
    // that outlived its record gives null.
    for (const auto& record : records) {
        if (ok && reinterpret_cast<quintptr>(record.get()) == address) {
            return record.get();
        }
    }
    return nullptr;  // an item whose record has gone
}

ListSensors::Record* ListSensors::addGroup(const Record& source) {
    // Copies the label, antenna and planes but neither the key nor the cameras, so the caller
    // fills the group. The source may itself be one of the records: adding to the vector does not
    // move it.
    auto record = std::make_shared<Record>();
    record->label = source.label;
    record->antenna = record->loadedAntenna = source.antenna;
    record->planes = source.planes;
    records.push_back(record);
    updateItems();
    return record.get();
}

void ListSensors::moveCameras(const std::vector<int>& keys, Record* target) {
    // The wanted cameras are taken out of every group, the target included, and then appended to
    // the target. With cameras 1 and 2 in a target listed first, 5 in a later group and keys 2 and
    // 5, the target ends as 1, 2, 5. Unknown keys are ignored, and groups left empty stay.
    std::vector<CameraBase*> moved;
    for (const auto& record : records) {
        std::erase_if(record->cameras, [&](CameraBase* camera) {
            const bool wanted =
                std::find(keys.begin(), keys.end(), static_cast<int>(camera->key)) != keys.end();
            if (wanted && std::find(moved.begin(), moved.end(), camera) == moved.end()) {
                moved.push_back(camera);
            }
            return wanted;
        });
    }
    target->cameras.insert(target->cameras.end(), moved.begin(), moved.end());
    // Tells listeners that the contents changed although the current item did not. Both pointers
    // are null, so a slot must not read the items it is given.
    Q_EMIT currentItemChanged(nullptr, nullptr);
}

std::vector<ListSensors::Record*> ListSensors::selectedRecords() const {
    std::vector<Record*> found;
    for (const QListWidgetItem* item : selectedItems()) {
        if (Record* record = recordOf(item)) {
            found.push_back(record);
        }
    }
    return found;
}

void ListSensors::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    QListWidget::selectionChanged(selected, deselected);
    // While updateItems works, the selection model can still call this. Without the early return,
    // making an item current could overwrite the flags before they are used to restore the
    // selection.
    if (signalsBlocked()) {
        return;  // items being rebuilt
    }
    for (const QModelIndex& index : selected.indexes()) {
        if (Record* record = recordOf(item(index.row()))) {
            record->selected = true;
        }
    }
    for (const QModelIndex& index : deselected.indexes()) {
        if (Record* record = recordOf(item(index.row()))) {
            record->selected = false;
        }
    }
}

void ListSensors::contextMenuEvent(QContextMenuEvent* event) {
    QListWidget::contextMenuEvent(event);
    // A click on the blank area opens no menu, even while groups are selected.
    if (itemAt(event->pos()) == nullptr) {
        return;
    }
    const auto chosen = selectedRecords();
    if (chosen.empty()) {
        return;
    }
    QMenu menu(this);
    auto tr = [](const char* text) {
        return QCoreApplication::translate("CalibrationDialog", text);
    };
    if (chosen.size() == 1) {
        connect(menu.addAction(tr("Rename Group")), &QAction::triggered, this,
                &ListSensors::renameSelected);
    } else {
        connect(menu.addAction(tr("Merge Groups")), &QAction::triggered, this,
                &ListSensors::mergeSelected);
    }
    connect(menu.addAction(tr("Split Groups")), &QAction::triggered, this,
            &ListSensors::splitSelected);
    if (chosen.size() == 1) {
        menu.addSeparator();
        QAction* plot = menu.addAction(tr("Distortion Plot..."));
        plot->setObjectName(QStringLiteral("actionPlot"));
        const auto& cameras = chosen.front()->cameras;
        // One camera with a transform is enough. A group without any keeps the entry visible but
        // disabled.
        plot->setEnabled(std::any_of(cameras.begin(), cameras.end(), [](const CameraBase* c) {
            return c != nullptr && c->hasTransform(0);
        }));
        connect(plot, &QAction::triggered, this, &ListSensors::plotSelected);
    }
    menu.exec(event->globalPos());
}

void ListSensors::plotSelected() {
    // The selection is read again here, so the method also works when called without the menu. It
    // does nothing unless exactly one group is selected.
    const auto chosen = selectedRecords();
    if (chosen.size() != 1) {
        return;
    }
    const Record* record = chosen.front();
    Calibration shown;
    const bool fixed = record->plane >= 0 &&
                       record->plane < static_cast<int>(record->planes.size()) &&
                       record->planes[static_cast<std::size_t>(record->plane)].value.fixed;
    // A fixed plane shows its initial calibration even if an adjusted one exists. Otherwise the
    // adjusted one is preferred and the initial one is the fallback.
    if (fixed || !adjustedCalibration(record, shown)) {
        if (!initialCalibration(record, shown)) {
            return;
        }
    }
    if (shown.type != Calibration::frame) {
        return;
    }
    DistortionPlotDialog dialog(this);
    // All fields are set before exec(), because the dialog draws and gathers its data when it is
    // first shown. The calibration comes from the edited record, so changes not yet applied to the
    // chunk are plotted.
    dialog.chunk = chunk_;
    dialog.calibration = shown;
    dialog.sensorKey = record->key;
    dialog.plane = record->plane;
    (void)dialog.exec();
}

void ListSensors::renameSelected() {
    const auto chosen = selectedRecords();
    if (chosen.size() != 1) {
        return;
    }
    bool ok = false;
    const QString label = QInputDialog::getText(
        this, QCoreApplication::translate("CalibrationDialog", "Rename Calibration"),
        QCoreApplication::translate("CalibrationDialog", "Label:"), QLineEdit::Normal,
        QString::fromUtf8(chosen.front()->label), &ok, Qt::WindowCloseButtonHint);
    // Cancelling leaves the label alone. An accepted one changes the record and the list; the
    // sensor gets it in applyToChunk.
    if (ok) {
        chosen.front()->label = label.toUtf8().toStdString();
        updateItems();
    }
}

void ListSensors::mergeSelected() {
    const auto chosen = selectedRecords();
    if (chosen.size() < 2) {
        return;
    }
    // The first selected group keeps its label, antenna and planes; the others give up their
    // cameras and lose their own settings.
    Record* reference = chosen.front();
    const Sensor::Plane& first = reference->planes.front().value;
    // Every group is checked before any camera moves, so a refusal leaves all groups as they were.
    // The resolution is compared on the first plane.
    for (const Record* record : chosen) {
        const Sensor::Plane& plane = record->planes.front().value;
        const char* problem = nullptr;
        if (plane.width != first.width || plane.height != first.height) {
            problem = "Can't merge groups with different resolutions.";
        } else if (record->planes.size() != reference->planes.size()) {
            problem = "Can't merge groups with different number of image planes.";
        }
        if (problem != nullptr) {
            QMessageBox::warning(this, messageBoxTitle(),
                                 QCoreApplication::translate("CalibrationDialog", problem),
                                 QMessageBox::Ok);
            return;
        }
    }
    for (std::size_t i = 1; i < chosen.size(); ++i) {
        reference->cameras.insert(reference->cameras.end(), chosen[i]->cameras.begin(),
                                  chosen[i]->cameras.end());
        chosen[i]->cameras.clear();
    }
    // The later entries of the selection may point at freed records after this call, so nothing
    // below uses them.
    removeEmptyGroups();
    updateItems();
    Q_EMIT currentItemChanged(nullptr, nullptr);
}

void ListSensors::splitSelected() {
    for (Record* record : selectedRecords()) {
        // The first camera stays and each further one gets a group with the same settings. A group
        // of A, B, C becomes A, then new groups for B and C in that order. A group with one camera
        // or none is left alone.
        while (record->cameras.size() >= 2) {
            CameraBase* second = record->cameras[1];
            record->cameras.erase(record->cameras.begin() + 1);
            addGroup(*record)->cameras.push_back(second);
        }
    }
    // Needed although addGroup rebuilds the list: it does so before the camera is added, so the
    // newest group would still show 0 images.
    updateItems();
    Q_EMIT currentItemChanged(nullptr, nullptr);
}

bool ListSensors::initialCalibration(const Record* record, Calibration& calibration) {
    if (record == nullptr) {
        return false;
    }
    // The plane index of the record must be valid here, as it is used unchecked.
    const Sensor::Plane& p = record->planes[static_cast<std::size_t>(record->plane)].value;
    if (calibrationCounts(p.hasUserCalibration, p.userCalibration, p.type)) {
        calibration = p.userCalibration;
        return true;
    }
    // Starts from defaults so that no values left in the caller's object survive.
    calibration = Calibration();
    calibration.type = p.type;
    calibration.width = p.width;
    calibration.height = p.height;
    const double w = static_cast<double>(p.width);
    const double h = static_cast<double>(p.height);
    constexpr double kFullFrameDiagonalSquared = 1872;  // 36 mm x 24 mm
    switch (p.type) {
        case Calibration::ideal:
        case Calibration::frame:
        case Calibration::fisheye:
        case Calibration::equisolid_fisheye:
            // Without other data, a 50 mm lens on a full frame is assumed and scaled by the image
            // diagonal in pixels. For 1000 x 800 this gives 50 * sqrt(1640000 / 1872), about 1480
            // pixels.
            calibration.f = 50 * std::sqrt((w * w + h * h) / kFullFrameDiagonalSquared);
            break;
        case Calibration::spherical:
        case Calibration::cylindrical:
            // The full turn spans the image width, so f is the width over 2 pi: 6283 pixels give
            // about 1000. The transverse types below use the height in the same way.
            calibration.f = w / (2 * std::numbers::pi);
            break;
        case Calibration::transverse_spherical:
        case Calibration::transverse_cylindrical:
            calibration.f = h / (2 * std::numbers::pi);
            break;
        default:
            calibration.f = 0;
    }
    if ((p.type == Calibration::frame || p.type == Calibration::fisheye) && p.focalLength != 0 &&
        p.pixelWidth != 0 && p.pixelHeight != 0) {
        // A known focal length and pixel size replace the estimate. f follows the pixel height,
        // and b1 is the difference for the width: 50 mm with pixels of 0.005 x 0.004 mm gives f =
        // 12500 and b1 = 10000 - 12500 = -2500. Square pixels give b1 = 0, and the zero checks
        // above prevent a division by zero.
        calibration.f = p.focalLength / p.pixelHeight;
        calibration.b1 = p.focalLength / p.pixelWidth - p.focalLength / p.pixelHeight;
    }
    return true;
}

bool ListSensors::adjustedCalibration(const Record* record, Calibration& calibration) {
    if (record == nullptr) {
        return false;
    }
    const Sensor::Plane& p = record->planes[static_cast<std::size_t>(record->plane)].value;
    // On false the output is left untouched, and the caller can go on to initialCalibration.
    if (!calibrationCounts(p.hasAdjustedCalibration, p.adjustedCalibration, p.type)) {
        return false;
    }
    calibration = p.adjustedCalibration;
    return true;
}

// An unreadable archive only loses what the dialog shows of the photo.
std::shared_ptr<Photo> ListSensors::cameraPhoto(const CameraBase* camera, int plane) {
    try {
        const auto chunk = camera->chunk();
        const auto frame = chunk ? chunk->currentFrame() : nullptr;
        // The photo is taken from the camera with the same key in the chunk's current frame. Any
        // missing link on the way gives null.
        const auto frameCamera = frame ? frame->cameraByKey(camera->key) : nullptr;
        return frameCamera ? frameCamera->photo(plane) : nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
}

double ListSensors::photoFocalLength(const Record& record) {
    // The first photo with a nonzero focal length decides, and later ones are not looked at. 0
    // means that none is known.
    for (CameraBase* camera : record.cameras) {
        const auto photo = cameraPhoto(camera, 0);
        if (photo && photo->focalLength() != 0) {
            return photo->focalLength();
        }
    }
    return 0;
}

std::pair<double, double> ListSensors::photoPixelSize(const Record& record) {
    for (CameraBase* camera : record.cameras) {
        const auto photo = cameraPhoto(camera, 0);
        if (photo) {
            const auto size = photo->pixelSize();
            // One nonzero side is enough, so the pair returned may still contain a zero.
            // initialCalibration needs both sides before it uses them.
            if (size.x != 0 || size.y != 0) {
                return {size.x, size.y};
            }
        }
    }
    return {0, 0};
}

}  // namespace orb
