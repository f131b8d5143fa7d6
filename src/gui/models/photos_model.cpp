/*
 * Presents the cameras of a chunk's current frame as a flat table or thumbnail list, and keeps its
 * selection in step with the document. keys_ holds the frame's camera keys, rows_ holds indexes
 * into keys_ after filtering and sorting, and rowOfKey_ leads back from a key to its row. Document
 * signals only set dirty flags and start a zero timer; the timer's slot then rebuilds rows or
 * refreshes values once. The selection model works the same way, with a flag that stops its two
 * directions from triggering each other. A change to keys_ must be followed by rebuildRows, and a
 * change to rows_ by rebuildRowMap.
 */
#include "gui/models/photos_model.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <numeric>

#include "document/components/depth_maps.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/document_signals.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "gui/models/icon_set.h"
#include "gui/models/internal/model_support.h"
#include "gui/models/scene.h"
#include "gui/models/sort_value.h"

namespace orb {

namespace {

// One handler serves all models in the process. Being a function's static, it is constructed on
// first use, so setAddPhotoFilesHandler does not depend on the order of static initialization.
// Until it is set it is empty, and dropMimeData refuses drops.
AddPhotoFilesHandler& addPhotoFilesHandler() {
    static AddPhotoFilesHandler handler;
    return handler;
}

// These masks pick the change codes that lead to a full refresh of the rows; codes outside them
// are ignored or, as with depth maps, only refresh values. The workspace mask also serves the
// selection model.
constexpr int kPhotosRowsWorkspaceCodes = kWorkspaceChunks | kWorkspaceActiveChunk;
constexpr int kPhotosRowsChunkCodes =
    kChunkCameras | kChunkMarkers | kChunkCurrentFrame | kChunkMasterChannel;
constexpr int kPhotosRowsFrameCodes = kFramePointCloud | kFrameModel;
constexpr int kPhotosSelectionChunkCodes = kChunkCameras | kChunkCurrentFrame;

// Indexed by column, so the order must match the column numbers in cellValue and metadataCell. The
// macro only marks the texts for extraction; headerData translates them when asked. An entry too
// many fails to compile, while one too few leaves a null pointer at the end.
const char* const kPhotoHeaders[ItemModelPhotos::kColumnCount] = {
    QT_TRANSLATE_NOOP("PhotosPane", "Label"),
    QT_TRANSLATE_NOOP("PhotosPane", "Size"),
    QT_TRANSLATE_NOOP("PhotosPane", "Aligned"),
    QT_TRANSLATE_NOOP("PhotosPane", "Quality"),
    QT_TRANSLATE_NOOP("PhotosPane", "Date & time"),
    QT_TRANSLATE_NOOP("PhotosPane", "Make"),
    QT_TRANSLATE_NOOP("PhotosPane", "Model"),
    QT_TRANSLATE_NOOP("PhotosPane", "Focal length"),
    QT_TRANSLATE_NOOP("PhotosPane", "F-stop"),
    QT_TRANSLATE_NOOP("PhotosPane", "ISO"),
    QT_TRANSLATE_NOOP("PhotosPane", "Shutter"),
    QT_TRANSLATE_NOOP("PhotosPane", "35mm focal"),
    QT_TRANSLATE_NOOP("PhotosPane", "Sensor X res"),
    QT_TRANSLATE_NOOP("PhotosPane", "Sensor Y res"),
};

QString number(double v) {
    return QStringLiteral("%1").arg(v);
}

// The metadata columns 3 to 13 of one photo.
QVariant metadataCell(const MetaData& meta, int column) {
    const auto text = [&](const char* key) { return internal::fromUtf8(meta.value(key)); };
    const auto real = [&](const char* key) { return stringToFloat(meta.value(key)); };
    switch (column) {
        case 3:
            // An absent tag gives an invalid variant rather than zero, so the cell stays blank and
            // a missing value is not mistaken for a measured one.
            return meta.contains("Image/Quality") ? QVariant(real("Image/Quality")) : QVariant();
        case 4:
            return meta.contains("Exif/DateTimeOriginal") ? text("Exif/DateTimeOriginal")
                                                          : text("Exif/DateTime");
        case 5:
            return text("Exif/Make");
        case 6:
            return text("Exif/Model");
        case 7:
            return meta.contains("Exif/FocalLength") ? QVariant(number(real("Exif/FocalLength")))
                                                     : QVariant();
        case 8:
            return meta.contains("Exif/FNumber") ? QVariant("F/" + number(real("Exif/FNumber")))
                                                 : QVariant();
        case 9:
            return meta.contains("Exif/ISOSpeedRatings")
                       ? QVariant(QString::number(stringToInt(meta.value("Exif/ISOSpeedRatings"))))
                       : QVariant();
        case 10: {
            if (!meta.contains("Exif/ExposureTime")) {
                return QVariant();
            }
            const float t = real("Exif/ExposureTime");
            // Short exposures are shown as fractions: 0.004 gives "1/250" and 0.5 gives "1/2",
            // while 0.8 and 2 are printed as they are. The comparison is made in double, where the
            // float nearest to 0.6 lies slightly above 0.6, so an exposure of 0.6 is still printed
            // as a decimal.
            return static_cast<double>(t) > 0.6 ? number(t) : "1/" + number(1.0f / t);
        }
        case 11:
            return meta.contains("Exif/FocalLengthIn35mmFilm")
                       ? QVariant(number(real("Exif/FocalLengthIn35mmFilm")))
                       : QVariant();
        case 12:
        case 13: {
            const char* key =
                column == 12 ? "Exif/FocalPlaneXResolution" : "Exif/FocalPlaneYResolution";
            const float resolution = real(key);
            if (!meta.contains(key) || resolution == 0) {
                return QVariant();
            }
            const int unit = stringToInt(meta.value("Exif/FocalPlaneResolutionUnit"));
            // Exif unit 2 is the inch and 3 the centimetre, so both are brought to pixels per
            // millimetre: 5080 per inch and 2000 per centimetre both come out at about 200. With
            // another unit value the number is shown unscaled.
            const float scale = unit == 2 ? 1.0f / 25.4f : unit == 3 ? 0.1f : 1.0f;
            return number(resolution * scale);
        }
        default:
            return QVariant();
    }
}

}  // namespace

void setAddPhotoFilesHandler(AddPhotoFilesHandler handler) {
    addPhotoFilesHandler() = std::move(handler);
}

ItemModelPhotos::ItemModelPhotos(QObject* parent) : QAbstractItemModel(parent) {
    // Without a scene nothing is connected, and the model changes only through direct calls. The
    // lambdas have this as their context object, so Qt drops the connections when the model is
    // destroyed.
    if (Scene* scene = Scene::instance()) {
        connect(scene, &Scene::cameraEnabled, this, [this](CameraBase*) { markDataDirty(); });
        connect(scene, &Scene::cameraModified, this, [this](CameraBase*, int code) {
            if (code & (kCameraLabel | kCameraTransform)) {
                markDataDirty();
            }
        });
        connect(scene, &Scene::chunkModified, this, [this](Chunk*, int code) {
            if (code & kPhotosRowsChunkCodes) {
                markRowsDirty();
            }
        });
        connect(scene, &Scene::frameModified, this, [this](Frame*, int code) {
            if (code & kPhotosRowsFrameCodes) {
                // Row codes are tested first because a row refresh includes a value refresh. A
                // change of the depth maps alone affects just a status bit, so the rows can stay.
                markRowsDirty();
            } else if (code & kFrameDepthMaps) {
                markDataDirty();
            }
        });
        connect(scene, &Scene::workspaceLoaded, this, [this](Workspace*) { markRowsDirty(); });
        connect(scene, &Scene::workspaceModified, this, [this](Workspace*, int code) {
            if (code & kPhotosRowsWorkspaceCodes) {
                markRowsDirty();
            }
        });
    }
}

ItemModelPhotos::~ItemModelPhotos() = default;

// The model owns the provider: the previous one is deleted, which also ends its connection, and
// the new one becomes a child of the model. Null is accepted and leaves icon mode with the
// placeholder icon.
void ItemModelPhotos::setThumbnailProvider(ThumbnailProvider* provider) {
    delete thumbnails_;
    thumbnails_ = provider;
    if (provider) {
        provider->setParent(this);
        connect(provider, &ThumbnailProvider::thumbnailLoaded, this,
                &ItemModelPhotos::onThumbnailLoaded);
    }
}

QModelIndex ItemModelPhotos::index(int row, int column, const QModelIndex& parent) const {
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= kColumnCount) {
        return QModelIndex();
    }
    return createIndex(row, column);
}

QModelIndex ItemModelPhotos::parent(const QModelIndex&) const {
    return QModelIndex();
}

int ItemModelPhotos::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ItemModelPhotos::columnCount(const QModelIndex&) const {
    return kColumnCount;
}

std::shared_ptr<Chunk> ItemModelPhotos::ownerChunk() const {
    const auto f = frame();
    return f ? f->chunk() : nullptr;
}

// Goes from the view row through rows_ to the key. Outside the rows it returns the key type's
// value of -1, so callers check the row themselves or look the key up and handle a missing camera.
EntityKey ItemModelPhotos::cameraKeyAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return static_cast<EntityKey>(-1);
    }
    return keys_[rows_[row]];
}

QVariant ItemModelPhotos::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return QVariant();
    }
    const int row = index.row();
    if (row < 0 || row >= static_cast<int>(rows_.size())) {
        return QVariant();
    }
    // Views call this from inside Qt's event handling, which exceptions must not cross, so a
    // failed read of the document is printed and leaves the cell empty.
    try {
        return cellValue(keys_[rows_[row]], index.column(), role, false);
    } catch (const std::exception& e) {
        internal::printError(e);
        return QVariant();
    }
}

// Builds the status bits of one camera by going over the frame's markers, so the cost grows with
// cameras times markers when applySort calls it for each row. Bits from several markers add up: a
// camera can be pinned for one marker and placed for another. An unknown key gives 0.
int ItemModelPhotos::cameraStatus(EntityKey key) const {
    const auto f = frame();
    const auto camera = f ? f->cameraByKey(key) : nullptr;
    if (!camera) {
        return 0;
    }
    const auto base = camera->base();
    int status = 0;
    try {
        // Loading the depth maps may fail (an unreadable archive): that bit is left unset.
        const auto maps = f->depthMaps();
        if (maps && maps->containsCamera(*camera)) {
            status |= kStatusDepthMap;
        }
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    const bool aligned = base->hasTransform(0);
    for (const auto& marker : f->markers()) {
        // With an active marker filter only the listed markers count, so an empty active filter
        // leaves all marker bits unset.
        if (markerFilterActive_ && markerFilter_.count(marker->key) == 0) {
            continue;
        }
        try {
            // A marker with a projection on this camera sets pinned or placed and never the
            // projecting bit. That bit is for markers that merely should be visible, and
            // estimating it needs the camera's transform.
            if (marker->hasProjection(*camera, 0)) {
                status |= marker->projection(*camera, 0).pinned ? kStatusMarkerPinned
                                                                : kStatusMarkerPlaced;
            } else if (aligned) {
                if (marker->hasPosition()) {
                    const vector4<double> x = marker->position();
                    // Converts the homogeneous position to a plain point: (2, 4, 6, 2) becomes (1,
                    // 2, 3). When w is 0 there is nothing to divide by, and the first three
                    // components are used as they stand.
                    const vector3<double> p = x.w != 0
                                                  ? vector3<double>{x.x / x.w, x.y / x.w, x.z / x.w}
                                                  : vector3<double>{x.x, x.y, x.z};
                    if (base->projectVisible(p, 0)) {
                        status |= kStatusMarkerProjects;
                    }
                } else if (marker->hasSingleView()) {
                    KeySet keys;
                    const KeySet projected = marker->projections();
                    // For a marker seen in a single view, only cameras that are both aligned and
                    // hold a projection of it are kept. The marker counts for this camera only if
                    // the first of those belongs to the same, non-null camera group; the position
                    // is then passed on in homogeneous form.
                    for (EntityKey k : f->alignedCameraKeys()) {
                        if (projected.count(k)) {
                            keys.insert(k);
                        }
                    }
                    const auto views = f->camerasByKeys(keys);
                    const auto group = base->group();
                    if (!views.empty() && group && views.front()->base()->group() == group &&
                        base->projectHomogeneous(marker->position(), 0)) {
                        status |= kStatusMarkerProjects;
                    }
                }
            }
        } catch (const std::exception&) {
            // A marker whose projection cannot be estimated is skipped.
        }
    }
    if (!base->enabled()) {
        status |= kStatusDisabled;
    }
    if (aligned) {
        status |= kStatusAligned;
    }
    return status;
}

// Single source of cell contents for both the views and the sorting. It takes a key instead of an
// index, so applySort can call it while working out a new order. The key may belong to a camera
// that no longer exists, hence the null checks in each role that reads the camera.
QVariant ItemModelPhotos::cellValue(EntityKey key, int column, int role, bool sortMode) const {
    const auto f = frame();
    const auto camera = f ? f->cameraByKey(key) : nullptr;
    switch (role) {
        case CameraKeyRole:
            return QVariant::fromValue(static_cast<uint>(key));
        case CameraStatusRole:
            return cameraStatus(key);
        case Qt::DisplayRole: {
            if (!camera) {
                return QString();
            }
            const auto base = camera->base();
            if (column == 0) {
                return internal::fromUtf8(base->label());
            }
            if (column == 2) {
                // The aligned state is drawn as a tick through the decoration role, so the
                // displayed text is empty. Sorting reads the display role and gets the actual flag
                // instead, as it would otherwise have equal values to compare.
                return sortMode ? QVariant(base->hasTransform(0)) : QVariant(QString());
            }
            const auto photo = camera->photo(0);
            const auto meta = photo ? photo->meta() : nullptr;
            // The size in column 1 comes from the camera, yet it is blank too when the photo has
            // no metadata, because this check precedes it.
            if (!meta) {
                return QString();
            }
            if (column == 1) {
                return QStringLiteral("%1x%2")
                    .arg(static_cast<qulonglong>(base->width(0)))
                    .arg(static_cast<qulonglong>(base->height(0)));
            }
            return metadataCell(*meta, column);
        }
        case Qt::DecorationRole: {
            if (!camera) {
                return QIcon();
            }
            const auto base = camera->base();
            if (column == 2) {
                return base->hasTransform(0) ? QVariant(modelIcon("tick.png")) : QVariant();
            }
            if (column != 0) {
                return QVariant();
            }
            if (!iconMode_) {
                return modelIcon(base->enabled() ? "photo_enabled.png" : "photo_disabled.png");
            }
            const QPixmap pixmap = !thumbnails_ ? QPixmap()
                                   : showMasks_ ? thumbnails_->mask(key, f->key)
                                                : thumbnails_->thumbnail(key, f->key);
            // A null pixmap means that no picture is at hand, so the placeholder icon is shown.
            // When the provider reports one, onThumbnailLoaded announces the cell as changed and
            // the view asks again.
            return pixmap.isNull() ? QVariant(modelIcon("empty.png")) : QVariant(pixmap);
        }
        case Qt::EditRole:
            if (!camera) {
                return QString();
            }
            return column == 0 ? QVariant(internal::fromUtf8(camera->base()->label())) : QVariant();
        default:
            return QVariant();
    }
}

bool ItemModelPhotos::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid()) {
        return false;
    }
    if (role == Qt::EditRole) {
        const auto f = frame();
        const EntityKey key = cameraKeyAt(index.row());
        const auto camera = f && index.row() < rowCount() ? f->cameraByKey(key) : nullptr;
        if (camera) {
            // The new label goes to the document and no change is announced here. The cells are
            // refreshed when the scene reports kCameraLabel, which the constructor turns into a
            // data update.
            camera->base()->setLabel(internal::toUtf8(value.toString()));
        }
    }
    return true;
}

QVariant ItemModelPhotos::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return QVariant();
    }
    if (role == Qt::DisplayRole) {
        return section >= 0 && section < kColumnCount
                   ? QVariant(QCoreApplication::translate("PhotosPane", kPhotoHeaders[section]))
                   : QVariant();
    }
    if (role == Qt::TextAlignmentRole) {
        return QVariant::fromValue(int(Qt::AlignLeft));
    }
    return QVariant();
}

Qt::ItemFlags ItemModelPhotos::flags(const QModelIndex& index) const {
    // Drops are enabled for the invalid index too, so files can be dropped on the empty area of
    // the view or on a model without rows.
    Qt::ItemFlags f = QAbstractItemModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid() && index.row() < rowCount() && index.column() == 0) {
        f |= Qt::ItemIsEditable;
    }
    return f;
}

void ItemModelPhotos::sort(int column, Qt::SortOrder order) {
    sortColumn_ = column;
    sortOrder_ = order;
    applySort();
}

// Reorders rows_ by the remembered column and order, as a layout change that keeps selections and
// current items on their cameras. With a column out of range it returns at once, so rows stay in
// frame order and the marker groups have no effect either.
void ItemModelPhotos::applySort() {
    if (sortColumn_ < 0 || sortColumn_ >= kColumnCount) {
        return;
    }
    struct Record {
        int group = 0;
        SortValue value;
    };
    // Everything that reads the document (and may fail) runs before the layout change is
    // announced; cellValue and cameraStatus catch their own failures.
    std::vector<Record> records(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const EntityKey key = keys_[rows_[i]];
        Record& r = records[i];
        if (markerFilterActive_) {
            const int s = cameraStatus(key);
            // Under a marker filter, cameras with a placed or pinned marker come first, then those
            // where one should be visible, then the rest. The groups are compared before the
            // values and ignore the sort direction, so descending order reverses only the rows
            // inside a group.
            r.group = (s & (kStatusMarkerPlaced | kStatusMarkerPinned)) ? 0
                      : (s & kStatusMarkerProjects)                     ? 1
                                                                        : 2;
        }
        QVariant v;
        try {
            v = cellValue(key, sortColumn_, Qt::DisplayRole, true);
        } catch (const std::exception& e) {
            internal::printError(e);
        }
        r.value = SortValue::fromVariant(v);
    }
    std::vector<int> order(rows_.size());
    std::iota(order.begin(), order.end(), 0);
    const bool descending = sortOrder_ == Qt::DescendingOrder;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        if (records[a].group != records[b].group) {
            return records[a].group < records[b].group;
        }
        // Descending order swaps the operands instead of negating the result: equal values must
        // compare as not less both ways, or std::sort has undefined behaviour.
        return descending ? sortValueLess(records[b].value, records[a].value)
                          : sortValueLess(records[a].value, records[b].value);
    });
    Q_EMIT layoutAboutToBeChanged();
    std::vector<int> newRowOf(order.size());
    std::vector<int> sorted(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        // order maps new rows to old ones and newRowOf is its inverse, needed to move persistent
        // indexes. With rows_ {0, 2, 5} and order {2, 0, 1}, rows_ becomes {5, 0, 2} and newRowOf
        // {1, 2, 0}, so an index on old row 0 moves to row 1.
        newRowOf[order[i]] = static_cast<int>(i);
        sorted[i] = rows_[order[i]];
    }
    rows_.swap(sorted);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex& index : before) {
        after << (index.row() < static_cast<int>(newRowOf.size())
                      ? createIndex(newRowOf[index.row()], index.column())
                      : QModelIndex());
    }
    // Qt requires persistent indexes to be updated between the two layout signals. The key map is
    // rebuilt before the second one, so that slots reacting to it already find the new rows.
    changePersistentIndexList(before, after);
    rebuildRowMap();
    Q_EMIT layoutChanged();
}

void ItemModelPhotos::rebuildRowMap() {
    rowOfKey_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        rowOfKey_[keys_[rows_[i]]] = static_cast<int>(i);
    }
}

void ItemModelPhotos::rebuildRows() {
    // The row count changes: announced as a reset rather than a layout change, which must keep
    // the rows.
    beginResetModel();
    rows_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (!cameraFilterActive_ || cameraFilter_.count(keys_[i]) != 0) {
            rows_.push_back(static_cast<int>(i));
        }
    }
    rebuildRowMap();
    endResetModel();
    applySort();
}

// Follows the chunk's current frame. A different frame empties the model first; after that the
// keys are compared one by one, and the rows are rebuilt only if a camera was added, removed or
// moved. An unchanged list therefore causes no reset, which would lose the view's selection and
// scroll position.
void ItemModelPhotos::setChunk(const std::shared_ptr<Chunk>& chunk) {
    const auto f = chunk ? chunk->currentFrame() : nullptr;
    const std::size_t count = f ? f->cameraCount() : 0;
    if (f != frame_.lock()) {
        beginResetModel();
        keys_.clear();
        rows_.clear();
        rowOfKey_.clear();
        frame_ = f;
        endResetModel();
    }
    // If the shown frame has been destroyed and there is no new one, both pointers above are null
    // and that branch is skipped. The leftover keys then differ from the count of 0, which still
    // leads to a rebuild and an empty model.
    bool same = count == keys_.size();
    for (std::size_t i = 0; same && i < count; ++i) {
        const auto camera = f->cameraAt(i);
        same = camera && camera->key == keys_[i];
    }
    if (same) {
        return;
    }
    std::vector<EntityKey> keys;
    if (f) {
        for (const auto& camera : f->cameras()) {
            keys.push_back(camera->key);
        }
    }
    keys_.swap(keys);
    rebuildRows();
}

void ItemModelPhotos::refresh() {
    try {
        Scene* scene = Scene::instance();
        setChunk(scene ? scene->activeChunk() : nullptr);
        refreshValues();
    } catch (const std::exception& e) {
        internal::printError(e);  // the rows stay as they were
    }
}

void ItemModelPhotos::refreshValues() {
    applySort();
    if (!rows_.empty()) {
        Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 0));
    }
}

void ItemModelPhotos::markRowsDirty() {
    rowsDirty_ = true;
    scheduleUpdate();
}

void ItemModelPhotos::markDataDirty() {
    dataDirty_ = true;
    scheduleUpdate();
}

// Gathers a burst of document signals into one update: the first starts a zero timer, and later
// ones only set their flag until control is back in the event loop. The timer is bound to this and
// does not fire after the model is destroyed.
void ItemModelPhotos::scheduleUpdate() {
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    QTimer::singleShot(0, this, &ItemModelPhotos::onUpdateUI);
}

void ItemModelPhotos::onUpdateUI() {
    // The flags are cleared whatever happens, so that the next document signal refreshes again.
    try {
        // refresh ends with refreshValues, so when both flags are set the row branch covers the
        // data as well.
        if (rowsDirty_) {
            refresh();
        } else if (dataDirty_) {
            refreshValues();
        }
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    rowsDirty_ = false;
    dataDirty_ = false;
    updatePending_ = false;
}

void ItemModelPhotos::onThumbnailLoaded(EntityKey camera, EntityKey) {
    const auto it = rowOfKey_.find(camera);
    // A picture may arrive after its camera was filtered out or the frame changed; the key then
    // has no row and is ignored.
    if (it != rowOfKey_.end()) {
        Q_EMIT dataChanged(index(it->second, 0), index(it->second, 0));
    }
}

void ItemModelPhotos::setIconMode(bool iconMode) {
    if (iconMode == iconMode_) {
        return;
    }
    iconMode_ = iconMode;
    if (!rows_.empty()) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
    }
}

void ItemModelPhotos::setShowMasks(bool showMasks) {
    if (showMasks == showMasks_) {
        return;
    }
    showMasks_ = showMasks;
    if (!rows_.empty()) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, 0));
    }
}

// An active filter with an empty set hides all cameras, which differs from resetCameraFilter,
// where all are shown. Setting the same active filter again is skipped to spare the view a reset.
void ItemModelPhotos::setCameraFilter(const KeySet& cameras) {
    if (cameraFilterActive_ && cameras == cameraFilter_) {
        return;
    }
    cameraFilter_ = cameras;
    cameraFilterActive_ = true;
    rebuildRows();
}

void ItemModelPhotos::resetCameraFilter() {
    cameraFilter_.clear();
    cameraFilterActive_ = false;
    rebuildRows();
}

// Hides no rows: the filter limits which markers cameraStatus considers and turns on the grouping
// in applySort, which rebuildRows calls at its end.
void ItemModelPhotos::setMarkerFilter(const KeySet& markers) {
    if (markerFilterActive_ && markers == markerFilter_) {
        return;
    }
    markerFilter_ = markers;
    markerFilterActive_ = true;
    rebuildRows();
}

void ItemModelPhotos::resetMarkerFilter() {
    markerFilter_.clear();
    markerFilterActive_ = false;
    rebuildRows();
}

void ItemModelPhotos::requestThumbnail(const QModelIndex& index) {
    const auto f = frame();
    if (!thumbnails_ || !f || !index.isValid() || index.row() >= rowCount()) {
        return;
    }
    thumbnails_->request(cameraKeyAt(index.row()), f->key);
}

void ItemModelPhotos::clearPlaceholders() {
    if (thumbnails_) {
        thumbnails_->clearPlaceholders();
    }
}

QStringList ItemModelPhotos::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

// The drop position is ignored, since new photos go to the chunk and not to a row. The chunk
// passed on is null when no frame is shown.
bool ItemModelPhotos::dropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                   const QModelIndex&) {
    if (!data || !data->hasUrls() || !addPhotoFilesHandler()) {
        return false;
    }
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls()) {
        paths.push_back(internal::toUtf8(url.toLocalFile()));
    }
    try {
        (void)addPhotoFilesHandler()(ownerChunk(), paths, 0);  // the operation reports itself
    } catch (const std::exception& e) {
        internal::printError(e);
    }
    return true;
}

// --- Selection ---

SelectionModelPhotos::SelectionModelPhotos(ItemModelPhotos* model, QObject* parent)
    : QItemSelectionModel(model, parent), photos_(model) {
    if (Scene* scene = Scene::instance()) {
        // Changes made by onSelectionChanged itself come back through this signal; the flag keeps
        // them from scheduling a needless pass in the other direction.
        connect(scene, &Scene::cameraSelected, this, [this](CameraBase*) {
            if (!mirroring_) {
                scheduleUpdate();
            }
        });
        connect(scene, &Scene::chunkModified, this, [this](Chunk*, int code) {
            if (code & kPhotosSelectionChunkCodes) {
                scheduleUpdate();
            }
        });
        connect(scene, &Scene::workspaceLoaded, this, [this](Workspace*) { scheduleUpdate(); });
        connect(scene, &Scene::workspaceModified, this, [this](Workspace*, int code) {
            if (code & kPhotosRowsWorkspaceCodes) {
                scheduleUpdate();
            }
        });
    }
    connect(this, &QItemSelectionModel::selectionChanged, this,
            &SelectionModelPhotos::onSelectionChanged);
}

// Forces whole rows whatever the caller passes, so ranges built from column 0 alone, as in
// selectFromChunk, still cover the full row.
void SelectionModelPhotos::select(const QItemSelection& selection,
                                  QItemSelectionModel::SelectionFlags command) {
    QItemSelectionModel::select(selection, command | QItemSelectionModel::Rows);
}

void SelectionModelPhotos::selectFromChunk() {
    if (mirroring_) {
        return;
    }
    QItemSelection selection;
    const auto f = photos_->frame();
    if (f) {
        const KeySet keys = f->selectedCameraKeys();
        const int count = photos_->rowCount();
        int start = -1;
        // Joins neighbouring selected rows into ranges, and runs one step past the last row so
        // that a range reaching the end is closed too. With 5 rows and rows 1, 2 and 4 selected,
        // it adds 1 to 2 at row 3 and 4 to 4 at row 5.
        for (int row = 0; row <= count; ++row) {
            const bool in = row < count && keys.count(photos_->cameraKeyAt(row)) != 0;
            if (in && start < 0) {
                start = row;
            } else if (!in && start >= 0) {
                selection.select(photos_->index(start, 0), photos_->index(row - 1, 0));
                start = -1;
            }
        }
    }
    // The selection comes from the document here, so onSelectionChanged must not write it back
    // while the flag is set.
    mirroring_ = true;
    select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    mirroring_ = false;
}

KeySet SelectionModelPhotos::selectedCameraKeys() const {
    KeySet keys;
    for (const QItemSelectionRange& range : selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (row >= 0 && row < photos_->rowCount()) {
                keys.insert(photos_->cameraKeyAt(row));
            }
        }
    }
    return keys;
}

// Writes the user's selection to the cameras, touching only the rows that changed. Cameras hidden
// by a filter have no row and keep their selected state.
void SelectionModelPhotos::onSelectionChanged(const QItemSelection& selected,
                                              const QItemSelection& deselected) {
    if (mirroring_) {
        return;
    }
    mirroring_ = true;
    const auto f = photos_->frame();
    if (f) {
        const auto apply = [&](const QItemSelection& ranges, bool value) {
            for (const QItemSelectionRange& range : ranges) {
                for (int row = range.top(); row <= range.bottom(); ++row) {
                    if (row < 0 || row >= photos_->rowCount()) {
                        continue;
                    }
                    if (const auto camera = f->cameraByKey(photos_->cameraKeyAt(row))) {
                        camera->base()->setSelected(value);
                    }
                }
            }
        };
        apply(selected, true);
        apply(deselected, false);
    }
    mirroring_ = false;
}

void SelectionModelPhotos::scheduleUpdate() {
    if (updatePending_) {
        return;
    }
    updatePending_ = true;
    QTimer::singleShot(0, this, &SelectionModelPhotos::onUpdateSelection);
}

// The pending flag is cleared last, so requests arriving during the selection do not start another
// pass.
void SelectionModelPhotos::onUpdateSelection() {
    selectFromChunk();
    updatePending_ = false;
}

}  // namespace orb
