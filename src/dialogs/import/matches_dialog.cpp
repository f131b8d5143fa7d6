/*
 * Counts the tie points a reference photo shares with the other photos of a frame, lists them, and
 * paints the matches of one chosen pair. Showing the dialog or changing the combo box runs
 * updateReference, which fills the list through countMatches and then calls updateMatches. That
 * call, also made when the list selection changes, hands the reference and the current row's
 * camera to MatchesWnd::setCameras, which loads pictures and pairs points. Painting happens later
 * from those stored members alone, so paintEvent reads no point cloud.
 */
#include "dialogs/import/matches_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QPainter>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "document/components/point_cloud.h"
#include "document/components/thumbnails.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/log.h"
#include "foundation/utf8.h"
#include "gui/models/scene.h"
#include "image/core/image.h"

namespace orb {

namespace {

constexpr int kMatchesWidth = 655;
constexpr int kMatchesHeight = 458;
// The gap is taken on both sides of the middle row: with the middle at 149, the upper area ends at
// row 146 and the lower one starts at 152.
constexpr int kAreaGap = 3;     // rows between the half-way line and each picture
constexpr int kAreaIndent = 6;  // columns left free at the left edge

QImage toImage(const typed_image<unsigned char>& image) {
    // Only three-channel images with data pass, because the row copy below assumes three bytes per
    // pixel. Everything else becomes a null QImage, which callers treat as "no picture".
    if (image.width == 0 || image.height == 0 || image.channels != 3 || !image.data) {
        return {};
    }
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height),
               QImage::Format_RGB888);
    for (std::size_t y = 0; y < image.height; ++y) {
        // Rows are copied one at a time because the two strides can differ: QImage pads each scan
        // line to a multiple of four bytes, so a row of 5 pixels holds 15 bytes but occupies 16.
        // The source stride is counted in bytes.
        std::copy_n(reinterpret_cast<const uchar*>(image.data) + y * image.stride, image.width * 3,
                    out.scanLine(static_cast<int>(y)));
    }
    return out;
}

void drawPicture(QPainter& painter, const QRect& rect, const QImage& image) {
    if (image.isNull()) {
        painter.fillRect(rect, QColor(255, 255, 255));
        painter.setPen(QColor(0, 0, 0));
        // QRect's right and bottom are the last pixels inside it, so the outline stays within the
        // rectangle.
        painter.drawLine(rect.topLeft(), rect.topRight());
        painter.drawLine(rect.topRight(), rect.bottomRight());
        painter.drawLine(rect.bottomRight(), rect.bottomLeft());
        painter.drawLine(rect.bottomLeft(), rect.topLeft());
        return;
    }
    // The image is scaled to the rectangle, so a small thumbnail fills the same space as the full
    // photo. The proportions come from the rectangle, which paintEvent derives from the sensor
    // size.
    painter.drawImage(rect, image);
}

}  // namespace

std::vector<MatchCount> countMatches(const Frame& frame, const PointCloud& cloud,
                                     const Camera& reference) {
    std::vector<MatchCount> rows;
    if (!cloud.hasProjectionsOfCamera(reference, 0)) {
        return rows;
    }
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud.tracks();
    // Valid track ids run from 0 to trackCount - 1; the id checks below keep every index into
    // marks within that range.
    const std::size_t trackCount = tracks ? tracks->elements.size() : 0;
    if (trackCount == 0) {
        return rows;
    }
    // One byte per track: bit 1 means the reference sees the track, bit 2 that a valid point
    // exists for it as well. With 5 tracks, reference ids 1, 2, 3, 99 and valid points on 1 and 3,
    // marks becomes 0, 3, 1, 3, 0, and id 99 is skipped.
    std::vector<std::uint8_t> marks(trackCount, 0);
    if (const auto own = cloud.projectionsOfCamera(reference, 0)) {
        for (const PointCloud::Projection& p : own->elements) {
            if (p.track_id < trackCount) {
                marks[p.track_id] |= 1;
            }
        }
    }
    if (const auto points = cloud.points()) {
        for (const PointCloud::Point& p : points->elements) {
            // Bit 2 is set only on tracks already marked by the reference, so this pass must
            // follow the one above. A nonzero mark then still means "seen by the reference", which
            // the counting loop relies on.
            if (p.valid() && p.track_id < trackCount && marks[p.track_id] != 0) {
                marks[p.track_id] |= 2;
            }
        }
    }
    KeySet candidates;
    for (const auto& [key, plane] : cloud.projectionKeys()) {
        // Other planes are left out so that the counts compare plane 0 with plane 0, and the
        // reference is left out because it would match itself on all its tracks.
        if (plane == 0 && key != reference.key) {
            candidates.insert(key);
        }
    }
    for (const std::shared_ptr<Camera>& camera : frame.camerasByKeys(candidates)) {
        const auto projections = camera ? cloud.projectionsOfCamera(*camera, 0) : nullptr;
        if (!projections) {
            continue;
        }
        MatchCount row;
        for (const PointCloud::Projection& p : projections->elements) {
            // With the marks 0, 3, 1, 3, 0, a photo holding tracks 0, 1, 2, 3 gets total 3 and
            // valid 2: track 0 is unmarked and track 2 lacks bit 2.
            if (p.track_id < trackCount && marks[p.track_id] != 0) {
                ++row.total;
                row.valid += (marks[p.track_id] & 2) ? 1 : 0;
            }
        }
        if (row.total > 0) {
            row.camera = camera->key;
            row.label = camera->base() ? camera->base()->label() : std::string();
            rows.push_back(row);
        }
    }
    return rows;
}

QRect fitMatchesRect(const QRect& area, int imageWidth, int imageHeight, int mode) {
    // 64-bit values keep the products of image and area sizes below from overflowing int.
    const std::int64_t W = area.width();
    const std::int64_t H = area.height();
    if (W <= 0 || H <= 0) {
        return area;
    }
    if (imageWidth <= 0 || imageHeight <= 0) {
        return {};
    }
    const std::int64_t iw = imageWidth;
    const std::int64_t ih = imageHeight;
    std::int64_t w = 0;
    std::int64_t h = 0;
    // Cross-multiplied test of whether the image is at least as wide in proportion as the area,
    // without division. If so the width is the limit, otherwise the height. For 4000x3000 in
    // 300x200, 900000 <= 800000 fails, so w = 4000 * 200 / 3000 = 266 and h = 3000 * 266 / 4000 =
    // 199.
    if (ih * W <= iw * H) {
        // The minimum with the image's own height prevents enlargement: 100x50 in 300x200 could
        // grow to 150 rows but stays at 50, and the width follows as 100.
        h = std::min(ih, ih * W / iw);
        w = iw * h / ih;
    } else {
        w = std::min(iw, iw * H / ih);
        h = ih * w / iw;
    }
    // The centre column is (left + right) / 2 with an inclusive right edge, so an area of 300
    // columns from 0 has its centre at 149, and a picture 100 wide starts at 99.
    const int left = (area.left() + area.right()) / 2 - static_cast<int>(w / 2);
    int top = 0;
    if (mode == 0) {
        // For an area ending at row 199 and h = 50, top is 149 and the last row 198, which is
        // still 50 rows.
        top = area.bottom() - static_cast<int>(h);
        // The picture ends one row above the area's bottom.
        return QRect(QPoint(left, top), QPoint(left + static_cast<int>(w) - 1, area.bottom() - 1));
    }
    top = mode == 1 ? area.top() : (area.top() + area.bottom()) / 2 - static_cast<int>(h / 2);
    return QRect(left, top, static_cast<int>(w), static_cast<int>(h));
}

// --- MatchesWnd ---

MatchesWnd::MatchesWnd(QWidget* parent) : QWidget(parent) {}

QSize MatchesWnd::sizeHint() const {
    return {200, 100};
}

QImage MatchesWnd::makeImage(const Camera& camera) {
    // Counts attempts, not successes: the increment comes before anything that can return early or
    // throw.
    ++imageLoads;
    try {
        const std::shared_ptr<Frame> frame = camera.frame();
        // A camera without a photo in plane 0 gets no picture at all; the thumbnail is not tried
        // for it.
        if (!frame || !camera.photo(0)) {
            return {};
        }
        QImage image =
            toImage(camera.imageOfAnySize(ChannelLayout(ChannelLayout::kRGB), true, true));
        // The thumbnail stands in only when the photo yields a null image. If loading throws,
        // control goes to the handler below and the thumbnail is skipped.
        if (image.isNull()) {
            if (const auto thumbnails = frame->thumbnails()) {
                image = toImage(thumbnails->image(camera.key, ChannelLayout(ChannelLayout::kRGB)));
            }
        }
        return image;
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        return {};
    }
}

void MatchesWnd::setCameras(const std::shared_ptr<Camera>& reference,
                            const std::shared_ptr<Camera>& other) {
    // update() only schedules a repaint, so asking for it first is harmless: paintEvent runs after
    // this method has stored the new state.
    update();
    if (!reference || !other) {
        return;
    }
    // Pictures are reloaded only when the camera object changes, so stepping through the list
    // reloads just the lower one. The comparison needs the old members and must stay ahead of the
    // assignments below. A picture that failed to load is not tried again while its camera stays
    // the same.
    if (reference != referenceCamera) {
        referenceImage = makeImage(*reference);
    }
    if (other != otherCamera) {
        otherImage = makeImage(*other);
    }
    // The old matches go before the cloud is read, so any early return below leaves pictures
    // without lines rather than lines of another pair.
    referencePoints.clear();
    otherPoints.clear();
    validFlags.clear();
    referenceCamera = reference;
    otherCamera = other;
    try {
        const std::shared_ptr<Frame> frame = reference->frame();
        const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
        if (!cloud || !cloud->hasProjectionsOfCamera(*reference, 0) ||
            !cloud->hasProjectionsOfCamera(*other, 0)) {
            return;
        }
        const auto a = cloud->projectionsOfCamera(*reference, 0);
        const auto b = cloud->projectionsOfCamera(*other, 0);
        if (!a || !b) {
            return;
        }
        // Both lists are ordered by track id: one merge pairs them.
        std::vector<std::uint32_t> matched;
        std::size_t j = 0;
        for (const PointCloud::Projection& pa : a->elements) {
            // j only moves forward, so pairing costs one pass over both lists. Tracks 1, 2, 3
            // against 0, 1, 2, 3 skip the 0 and then pair at each step.
            while (j < b->elements.size() && b->elements[j].track_id < pa.track_id) {
                ++j;
            }
            if (j == b->elements.size()) {
                break;
            }
            const PointCloud::Projection& pb = b->elements[j];
            if (pb.track_id == pa.track_id) {
                referencePoints.emplace_back(pa.coord[0], pa.coord[1]);
                otherPoints.emplace_back(pb.coord[0], pb.coord[1]);
                matched.push_back(pa.track_id);
            }
        }
        // Each match starts as invalid. If the cloud has no points, the flags stay 0 and all lines
        // are drawn red.
        validFlags.assign(matched.size(), 0);
        const auto points = cloud->points();
        if (!points) {
            return;
        }
        std::size_t p = 0;
        for (std::size_t i = 0; i < matched.size(); ++i) {
            // A second merge, this time of the matched ids with the points, which relies on the
            // points also being in ascending track order. Matches 1, 2, 3 with valid points on 1
            // and 3 only give the flags 1, 0, 1.
            while (p < points->elements.size() && points->elements[p].track_id < matched[i]) {
                ++p;
            }
            if (p == points->elements.size()) {
                break;
            }
            if (points->elements[p].track_id == matched[i] && points->elements[p].valid()) {
                validFlags[i] = 1;
            }
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        // An exception may strike between the appends, so all three lists are emptied together to
        // keep them of equal length.
        referencePoints.clear();
        otherPoints.clear();
        validFlags.clear();
    }
}

void MatchesWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, QApplication::palette().color(QPalette::Window));
    if (!referenceCamera || !otherCamera) {
        return;
    }
    const int mid = (all.top() + all.bottom()) / 2;
    const QRect upper(QPoint(all.left() + kAreaIndent, all.top()),
                      QPoint(all.right(), mid - kAreaGap));
    const QRect lower(QPoint(all.left() + kAreaIndent, mid + kAreaGap),
                      QPoint(all.right(), all.bottom()));
    const auto sizeOf = [](const Camera& camera) {
        const auto& base = camera.base();
        // Sizes are clamped to the int range before the cast. A camera without a base gets
        // QSize(), which is -1 by -1, and fitMatchesRect answers that with a null rectangle.
        return base ? QSize(static_cast<int>(std::min<std::uint64_t>(base->width(0), INT32_MAX)),
                            static_cast<int>(std::min<std::uint64_t>(base->height(0), INT32_MAX)))
                    : QSize();
    };
    const QSize rs = sizeOf(*referenceCamera);
    const QSize os = sizeOf(*otherCamera);
    const QRect r = fitMatchesRect(upper, rs.width(), rs.height(), 0);
    const QRect o = fitMatchesRect(lower, os.width(), os.height(), 1);
    const bool fitted = !r.isNull() && !o.isNull();
    // Without a fitted rectangle the whole half is drawn as an empty picture, even if an image was
    // loaded, since its proportions are unknown.
    drawPicture(painter, r.isNull() ? upper : r, r.isNull() ? QImage() : referenceImage);
    drawPicture(painter, o.isNull() ? lower : o, o.isNull() ? QImage() : otherImage);
    if (!fitted) {
        return;  // no sensor size: nothing to place the lines by
    }
    const std::size_t n = std::min({referencePoints.size(), otherPoints.size(), validFlags.size()});
    for (std::size_t i = 0; i < n; ++i) {
        painter.setPen(validFlags[i] ? QColor(0, 0, 255) : QColor(255, 0, 0));
        const auto end = [](const QRect& box, const QSize& size, const QPointF& p) {
            // Maps sensor pixels into the drawn rectangle in proportion. For a 100x100 sensor
            // drawn 100 wide from column 152, x = 25 lands on 152 + 100 * 25 / 100 = 177. The
            // division needs nonzero sizes, which the fitted check above ensures.
            return QPoint(
                static_cast<int>(static_cast<float>(box.left()) +
                                 static_cast<float>(box.width()) * static_cast<float>(p.x()) /
                                     static_cast<float>(size.width())),
                static_cast<int>(static_cast<float>(box.top()) +
                                 static_cast<float>(box.height()) * static_cast<float>(p.y()) /
                                     static_cast<float>(size.height())));
        };
        painter.drawLine(end(r, rs, referencePoints[i]), end(o, os, otherPoints[i]));
    }
}

// --- TreeMatchesItem ---

bool TreeMatchesItem::operator<(const QTreeWidgetItem& other) const {
    const QTreeWidget* tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    // Natural order places IMG2 before IMG10. The other columns hold integers, which the base
    // class compares as numbers, so 10 ranks above 9.
    if (column == 0) {
        return naturalCompare(text(0).toStdString().c_str(), other.text(0).toStdString().c_str()) <
               0;
    }
    return QTreeWidgetItem::operator<(other);
}

// --- MatchesDialog ---

MatchesDialog::MatchesDialog(QWidget* parent, std::shared_ptr<Chunk> chunk)
    : QDialog(parent, Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      chunk_(std::move(chunk)) {
    resize(kMatchesWidth, kMatchesHeight);
    setWindowTitle(tr("Matches"));
    splitter = new QSplitter(Qt::Horizontal, this);
    auto* side = new QWidget(splitter);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    cameraCombo = new QComboBox(side);
    matchList = new QTreeWidget(side);
    sideLayout->addWidget(cameraCombo);
    sideLayout->addWidget(matchList);
    matchesView = new MatchesWnd(splitter);
    // addWidget fixes the order, list at index 0 and view at index 1, which the stretch factors
    // refer to: extra width goes to the view.
    splitter->addWidget(side);
    splitter->addWidget(matchesView);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    if (!chunk_ && Scene::instance()) {
        try {
            chunk_ = Scene::instance()->activeChunk();
        } catch (const std::exception& e) {
            logErr() << "Error: " << e.what() << std::endl;
        }
    }
    if (!chunk_) {
        return;
    }
    for (const std::shared_ptr<CameraBase>& camera : chunk_->cameras()) {
        // The key is stored as uint, the same type selectCamera searches for and the update slots
        // read back.
        cameraCombo->addItem(QString::fromStdString(camera->label()),
                             static_cast<uint>(camera->key));
    }
    // The combo box has no connections yet, so filling it and choosing an entry does not trigger a
    // count; showEvent does the first one.
    cameraCombo->setCurrentIndex(0);
    matchList->setHeaderLabels({tr("Photo"), tr("Total"), tr("Valid"), tr("Invalid")});
    matchList->setRootIsDecorated(false);
    matchList->setSortingEnabled(true);
    matchList->sortByColumn(1, Qt::DescendingOrder);
}

MatchesDialog::~MatchesDialog() = default;

void MatchesDialog::selectCamera(EntityKey key) {
    // Before the first show this only sets the index. Afterwards a changed index emits
    // currentIndexChanged and the list is rebuilt.
    const int index = cameraCombo->findData(static_cast<uint>(key));
    if (index >= 0) {
        cameraCombo->setCurrentIndex(index);
    }
}

std::shared_ptr<Frame> MatchesDialog::currentFrame() const {
    return chunk_ ? chunk_->currentFrame() : nullptr;
}

void MatchesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown repeatedly; the flag keeps the slots from being connected twice, which
    // would run each update twice. The list itself is refreshed on every show.
    if (!connected_) {
        connected_ = true;
        connect(cameraCombo, &QComboBox::currentIndexChanged, this,
                &MatchesDialog::updateReference);
        connect(matchList, &QTreeWidget::itemSelectionChanged, this, &MatchesDialog::updateMatches);
    }
    updateReference();
    for (int i = 0; i < 4; ++i) {
        matchList->resizeColumnToContents(i);
    }
}

void MatchesDialog::updateReference() {
    matchList->clear();
    std::vector<MatchCount> rows;
    try {
        const std::shared_ptr<Frame> frame = currentFrame();
        const std::shared_ptr<Camera> reference =
            frame && cameraCombo->currentIndex() >= 0
                ? frame->cameraByKey(cameraCombo->currentData().toUInt())
                : nullptr;
        // A null cloud here covers a missing frame, an unselected or unknown camera and a frame
        // without a point cloud; in each case the list stays empty.
        const std::shared_ptr<PointCloud> cloud = reference ? frame->pointCloud() : nullptr;
        if (!cloud) {
            return;
        }
        // Everything that may throw while reading the project is done before the first list item
        // is allocated.
        rows = countMatches(*frame, *cloud, *reference);
        if (rows.empty() && !cloud->hasProjectionsOfCamera(*reference, 0)) {
            return;
        }
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
        return;
    }
    QList<QTreeWidgetItem*> items;
    for (const MatchCount& row : rows) {
        auto* item = new TreeMatchesItem;
        item->setText(0, QString::fromStdString(row.label));
        item->setData(0, Qt::UserRole, static_cast<uint>(row.camera));
        // Counts are set as int under DisplayRole rather than as text, which is what makes the
        // columns sort numerically.
        item->setData(1, Qt::DisplayRole, row.total);
        item->setData(2, Qt::DisplayRole, row.valid);
        item->setData(3, Qt::DisplayRole, row.total - row.valid);
        items.append(item);
    }
    // The tree takes ownership of the items here and places them by the current sort column.
    matchList->addTopLevelItems(items);
    updateMatches();
}

void MatchesDialog::updateMatches() {
    try {
        const std::shared_ptr<Frame> frame = currentFrame();
        if (!frame) {
            return;
        }
        const std::shared_ptr<Camera> reference =
            cameraCombo->currentIndex() >= 0
                ? frame->cameraByKey(cameraCombo->currentData().toUInt())
                : nullptr;
        // With no current row, other is null and setCameras leaves the view as it was.
        const QTreeWidgetItem* current = matchList->currentItem();
        const std::shared_ptr<Camera> other =
            current ? frame->cameraByKey(current->data(0, Qt::UserRole).toUInt()) : nullptr;
        matchesView->setCameras(reference, other);
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    }
}

}  // namespace orb
