/*
 * Shows the properties of a chunk, a camera or a marker in a two-column tree. For a chunk or a
 * camera the rows are first collected as nested Item values, without touching a widget, and
 * addItems then turns them into tree rows; for a chunk this collecting runs behind a progress
 * dialog. For a marker the rows are built directly and carry hidden data: sort keys that TreeItem
 * compares, and camera keys that onItemActivated uses to open a view. The setters add to the tree
 * without clearing it, so a second call would append to the first.
 */
#include "dialogs/import/information_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>

#include "commands/framework/abstract_command.h"
#include "dialogs/progress/progress_dialog.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/log.h"
#include "gui/panes/workspace_hooks.h"

namespace orb {

namespace {

constexpr double kLongExposure = 0.6;  // seconds: shown as is above this
constexpr float kInchPerMillimetre = 0.03937008f;
constexpr float kCentimetrePerMillimetre = 0.1f;

// Free functions have no tr of their own, so the dialog's translation context is named here.
std::string trInfo(const char* text) {
    return QCoreApplication::translate("InformationDialog", text).toStdString();
}

std::string number(double v) {
    return QString::number(v, 'g', 6).toStdString();
}

// Text that does not parse gives 0, which a caller cannot tell from a true 0. The sensor rows in
// photoRows take 0 to mean that there is nothing to show.
float readMetaFloat(const MetaData& meta, const char* key) {
    bool ok = false;
    const float v = QString::fromStdString(meta.value(key)).trimmed().toFloat(&ok);
    return ok ? v : 0.0f;
}

int readMetaInt(const MetaData& meta, const char* key) {
    bool ok = false;
    const int v = QString::fromStdString(meta.value(key)).trimmed().toInt(&ok);
    return ok ? v : 0;
}

std::vector<InformationDialog::Item> photoRows(const CameraBase& camera, const Photo& photo) {
    std::vector<InformationDialog::Item> rows;
    rows.push_back({trInfo("Path"), photo.path(), {}});
    rows.push_back({trInfo("Resolution"),
                    std::to_string(camera.width(0)) + "x" + std::to_string(camera.height(0)),
                    {}});
    // Path and resolution need no metadata, so a photo without any still gets these two rows.
    const std::shared_ptr<MetaData> metaPtr = photo.meta();
    if (!metaPtr) {
        return rows;
    }
    const MetaData& meta = *metaPtr;
    // The original date is preferred and the other one is a fallback, so there is at most one date
    // row.
    if (meta.contains("Exif/DateTimeOriginal")) {
        rows.push_back({trInfo("Date & time"), meta.value("Exif/DateTimeOriginal"), {}});
    } else if (meta.contains("Exif/DateTime")) {
        rows.push_back({trInfo("Date & time"), meta.value("Exif/DateTime"), {}});
    }
    if (meta.contains("Exif/Make")) {
        rows.push_back({trInfo("Make"), meta.value("Exif/Make"), {}});
    }
    if (meta.contains("Exif/Model")) {
        rows.push_back({trInfo("Model"), meta.value("Exif/Model"), {}});
    }
    if (meta.contains("Exif/FocalLength")) {
        rows.push_back(
            {trInfo("Focal length"), number(readMetaFloat(meta, "Exif/FocalLength")), {}});
    }
    if (meta.contains("Exif/FNumber")) {
        rows.push_back({trInfo("F-stop"), "F/" + number(readMetaFloat(meta, "Exif/FNumber")), {}});
    }
    if (meta.contains("Exif/ISOSpeedRatings")) {
        rows.push_back(
            {trInfo("ISO"), std::to_string(readMetaInt(meta, "Exif/ISOSpeedRatings")), {}});
    }
    if (meta.contains("Exif/ExposureTime")) {
        const float t = readMetaFloat(meta, "Exif/ExposureTime");
        std::string text;
        // A time of 2 is shown as "2" and 0.005 as "1/200". The comparison is made in double,
        // where a float 0.6 is about 0.60000002, so exactly 0.6 already counts as long and is
        // shown as "0.6".
        if (static_cast<double>(t) > kLongExposure) {
            text = number(t);
        } else if (t > 0.0f && std::isfinite(1.0f / t)) {
            text = "1/" + number(1.0f / t);
        } else {
            text = meta.value("Exif/ExposureTime");  // no shutter speed can be derived
        }
        rows.push_back({trInfo("Shutter"), text, {}});
    }
    if (meta.contains("Exif/FocalLengthIn35mmFilm")) {
        rows.push_back(
            {trInfo("35mm focal"), number(readMetaFloat(meta, "Exif/FocalLengthIn35mmFilm")), {}});
    }
    // Exif states the resolution in pixels per unit, with 2 for inch and 3 for centimetre; the
    // factor converts it to pixels per millimetre. With unit 2, a value of 2540 is shown as about
    // 100. For any other unit the number stays as stored.
    const int unit = readMetaInt(meta, "Exif/FocalPlaneResolutionUnit");
    const float factor = unit == 2   ? kInchPerMillimetre
                         : unit == 3 ? kCentimetrePerMillimetre
                                     : 1.0f;
    const float xres = readMetaFloat(meta, "Exif/FocalPlaneXResolution");
    if (xres != 0.0f) {
        rows.push_back({trInfo("Sensor X res"), number(xres * factor), {}});
    }
    const float yres = readMetaFloat(meta, "Exif/FocalPlaneYResolution");
    if (yres != 0.0f) {
        rows.push_back({trInfo("Sensor Y res"), number(yres * factor), {}});
    }
    return rows;
}

bool isIntegral(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Char:
            return true;
        default:
            return false;
    }
}

// The rank of a sort key's type: rows of one rank compare by value, lower ranks first.
int rankOf(const QVariant& v) {
    if (!v.isValid() || v.isNull()) {
        return 3;
    }
    if (isIntegral(v)) {
        return 0;
    }
    if (v.typeId() == QMetaType::Double) {
        // NaN compares false with every number, which would break the ordering a sort relies on,
        // so it is ranked with the missing keys.
        return std::isnan(v.toDouble()) ? 3 : 1;
    }
    return v.typeId() == QMetaType::QString ? 2 : 3;
}

}  // namespace

void collectCameraInfo(const std::shared_ptr<CameraBase>& camera,
                       std::vector<InformationDialog::Item>& items) {
    if (!camera) {
        return;
    }
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    if (!chunk) {
        return;
    }
    const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
    // The camera may have a different photo in each frame, so it is looked up by key frame by
    // frame. Path and metadata come from that photo, the resolution from the camera passed in.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const std::shared_ptr<Camera> frameCamera =
            frames[i] ? frames[i]->cameraByKey(camera->key) : nullptr;
        const std::shared_ptr<Photo> photo = frameCamera ? frameCamera->photo(0) : nullptr;
        if (!photo) {
            continue;
        }
        // The number is the frame's position, not a count of the rows: photos in frames 1 and 3
        // only give "Frame 1" and "Frame 3".
        items.push_back({trInfo("Frame") + " " + std::to_string(i + 1), std::string(),
                         photoRows(*camera, *photo)});
    }
}

InformationDialog::TreeItem::~TreeItem() = default;

bool InformationDialog::TreeItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    // A row that is not in a tree has no sort column, so column 0 is used.
    const int column = tree ? tree->sortColumn() : 0;
    const QVariant a = data(column, Qt::UserRole);
    const QVariant b = other.data(column, Qt::UserRole);
    const int ra = rankOf(a);
    const int rb = rankOf(b);
    // Values are compared only within one rank. This keeps the order consistent when a column
    // mixes numbers, text and rows without a key.
    if (ra != rb) {
        return ra < rb;
    }
    switch (ra) {
        case 0:
            return a.toLongLong() < b.toLongLong();
        case 1:
            return a.toDouble() < b.toDouble();
        case 2:
            return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
        default:
            return false;  // rows without a key are all equivalent
    }
}

InformationDialog::InformationDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setWindowTitle(tr("Information"));
    auto* layout = new QVBoxLayout(this);
    treeInfo = new QTreeWidget(this);
    treeInfo->setColumnCount(2);
    treeInfo->setHeaderLabels({tr("Property"), tr("Value")});
    treeInfo->setRootIsDecorated(false);
    layout->addWidget(treeInfo);
    // Close has the reject role, so the button ends the dialog through reject.
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &InformationDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &InformationDialog::reject);
    connect(treeInfo, &QTreeWidget::itemActivated, this, &InformationDialog::onItemActivated);
}

InformationDialog::~InformationDialog() = default;

bool InformationDialog::setChunk(const std::shared_ptr<Chunk>& chunk) {
    std::shared_ptr<Frame> frame;
    try {
        // Getting the current frame may throw, so it has a try block of its own and the job is not
        // started after a failure. A null chunk leaves the frame null and returns false below
        // without a message.
        frame = chunk ? chunk->currentFrame() : nullptr;
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);  // the frame cannot be loaded
        return false;
    }
    if (!frame) {
        return false;
    }
    std::vector<Item> items;
    try {
        // The job holds the frame for its lifetime; the list is read only after it ended.
        runWithProgressDialog(parentWidget(), [frame, &items](const ProgressCallback& progress) {
            collectChunkInfo(frame, items, progress);
        });
    } catch (const std::exception& e) {
        commandDialogs().showFailure(e);
        return false;
    }
    // Reached only after the collecting has succeeded; a failed call leaves title and tree
    // untouched. The chunk cannot be null here, because the frame came from it.
    setWindowTitle(QString::fromStdString(chunk->label()));
    addItems(items, nullptr);
    return true;
}

void InformationDialog::setCamera(const std::shared_ptr<CameraBase>& camera) {
    std::vector<Item> items;
    collectCameraInfo(camera, items);
    // A null camera, a camera without a chunk and one without photos all end here, so `camera` is
    // not null below.
    if (items.empty()) {
        return;
    }
    setWindowTitle(QString::fromStdString(camera->label()));
    addItems(items, nullptr);
}

void InformationDialog::setMarker(const std::shared_ptr<MarkerBase>& marker) {
    if (!marker) {
        return;
    }
    // The title is set before the lookups, so it changes even when the marker is not found in the
    // current frame and no rows are added.
    setWindowTitle(QString::fromStdString(marker->label()));
    const std::shared_ptr<Chunk> markerChunk = marker->chunk();
    const std::shared_ptr<Frame> frame = markerChunk ? markerChunk->currentFrame() : nullptr;
    // The projections and the position belong to the marker of the current frame, which is found
    // through the shared key.
    const std::shared_ptr<Marker> frameMarker = frame ? frame->markerByKey(marker->key) : nullptr;
    if (!frameMarker) {
        return;
    }
    const std::vector<std::shared_ptr<Camera>> cameras =
        frame->camerasByKeys(frameMarker->projections());
    QTreeWidgetItem* errors = addGroupItem(nullptr, tr("Errors"));
    bool positioned = false;
    vector4<double> position;
    // A position that cannot be computed is logged and not passed on: the cameras are still
    // listed, but without errors and without a total.
    try {
        if (frameMarker->hasPosition() || frameMarker->hasSingleView()) {
            position = frameMarker->position();
            positioned = true;
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    }
    int count = 0;
    double sum = 0;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<CameraBase>& base = camera->base();
        QString text;
        double e2 = 0;
        // Without a marker position, a camera base or a camera transform there is no error to
        // compute. The row then keeps an empty value and is left out of the total.
        if (positioned && base && base->hasTransform(0)) {
            const vector2<float> pixel = frameMarker->projection(*camera, 0).coord;
            const vector2<double> error =
                base->error(position, vector2<double>(pixel.x, pixel.y), 0);
            // The squared length is kept for the sum. An error of (3, 4) gives 25 here and is
            // shown as "5.000 pix".
            e2 = error.x * error.x + error.y * error.y;
            text = tr("%1 pix").arg(std::sqrt(e2), 0, 'f', 3);
            ++count;
            sum += e2;
        }
        const QString label = QString::fromStdString(base ? base->label() : std::string());
        QTreeWidgetItem* row = addValueItem(errors, label, text);
        row->setData(0, Qt::UserRole, label);
        // Squared errors sort in the same order as the errors themselves. A camera without an
        // error has the key 0 and sorts as the smallest.
        row->setData(1, Qt::UserRole, e2);
        // A second role holds the camera's key, apart from the sort key, for onItemActivated.
        row->setData(0, Qt::UserRole + 1, static_cast<uint>(camera->key));
    }
    if (count > 0) {
        // The total is the root mean square, not the mean: errors of 3 and 4 pixels give sqrt(25 /
        // 2), shown as "3.536 pix". The row gets no sort key, so in ascending order it stays below
        // the cameras.
        addValueItem(errors, tr("Total"), tr("%1 pix").arg(std::sqrt(sum / count), 0, 'f', 3));
    }
    // Sorting is switched on after the last row is in, so rows do not move while the tree is being
    // filled.
    treeInfo->sortByColumn(0, Qt::AscendingOrder);
    treeInfo->setSortingEnabled(true);
    // onItemActivated looks the cameras up in this chunk. Rows made by addItems carry no camera
    // key and do nothing when activated.
    chunk = markerChunk;
}

void InformationDialog::onItemActivated(QTreeWidgetItem* item, int) {
    const QVariant key = item ? item->data(0, Qt::UserRole + 1) : QVariant();
    // Group rows and the total have no camera key and stop here.
    if (!key.isValid() || !chunk) {
        return;
    }
    if (const std::shared_ptr<CameraBase> camera = chunk->cameraByKey(key.toUInt())) {
        workspaceHooks().openCameraView(camera);
    }
}

void InformationDialog::addItems(const std::vector<Item>& items, QTreeWidgetItem* parent) {
    for (const Item& item : items) {
        // An item with children becomes a group, and its own value is not shown. The recursion
        // passes the new group row on as the parent.
        if (!item.children.empty()) {
            addItems(item.children, addGroupItem(parent, QString::fromStdString(item.name)));
        } else {
            addValueItem(parent, QString::fromStdString(item.name),
                         QString::fromStdString(item.value));
        }
    }
    // Only the outermost call resizes the column, once all nested rows exist.
    if (!parent) {
        treeInfo->resizeColumnToContents(0);
    }
}

QTreeWidgetItem* InformationDialog::addGroupItem(QTreeWidgetItem* parent, const QString& name) {
    auto* row = new TreeItem;
    row->setText(0, name);
    if (parent) {
        parent->addChild(row);
    } else {
        treeInfo->addTopLevelItem(row);
    }
    QFont font = row->font(0);
    font.setBold(true);
    row->setFont(0, font);
    // A row can be expanded only once it belongs to a tree, so this follows the insertion above.
    row->setExpanded(true);
    return row;
}

QTreeWidgetItem* InformationDialog::addValueItem(QTreeWidgetItem* parent, const QString& name,
                                                 const QString& value) {
    // A TreeItem and not a plain QTreeWidgetItem, since sorting depends on its operator<. The
    // parent row or the tree takes ownership; the returned pointer only serves to add more data.
    auto* row = new TreeItem;
    row->setText(0, name);
    row->setText(1, value);
    if (parent) {
        parent->addChild(row);
    } else {
        treeInfo->addTopLevelItem(row);
    }
    return row;
}

}  // namespace orb
