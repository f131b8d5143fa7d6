/*
 * Draws one list item in steps whose order matters: paint has the item model fetch the thumbnail,
 * the base class draws the item through initStyleOption, and the status icons go on last so that
 * the thumbnail cannot cover them.
 */
#include "gui/panes/photos_pane_delegate.h"

#include <QPainter>

#include "gui/models/icon_set.h"
#include "gui/models/photos_model.h"

namespace orb {

ListPhotosDelegate::ListPhotosDelegate(QObject* parent)
    : QStyledItemDelegate(parent),
      disabledIcon_(modelIcon("disable.png")),
      alignedIcon_(modelIcon("tick.png")),
      depthMapIcon_(modelIcon("depth_map.png")),
      markerIcon_(modelIcon("marker.png")),
      markerPinnedIcon_(modelIcon("marker_pinned.png")),
      markerProjectionIcon_(modelIcon("marker_inactive.png")) {}

void ListPhotosDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The cast gives null for a model of another class; the item is then painted without asking
    // for a thumbnail.
    auto* photos =
        index.isValid()
            ? qobject_cast<ItemModelPhotos*>(const_cast<QAbstractItemModel*>(index.model()))
            : nullptr;
    if (photos != nullptr) {
        photos->requestThumbnail(index);
    }
    QStyledItemDelegate::paint(painter, option, index);
    if (!index.isValid() || index.model() == nullptr) {
        return;
    }
    const int flags = index.data(ItemModelPhotos::CameraStatusRole).toInt();
    // A QRect built from two points includes both, so left + 2 to left + 17 is 16 pixels wide. The
    // box moves up by 16 only after an icon has been drawn.
    QRect box(QPoint(option.rect.left() + 2, option.rect.bottom() - 17),
              QPoint(option.rect.left() + 17, option.rect.bottom() - 2));
    const std::pair<int, const QIcon*> column[] = {
        {ItemModelPhotos::kStatusAligned, &alignedIcon_},
        {ItemModelPhotos::kStatusDisabled, &disabledIcon_},
        {ItemModelPhotos::kStatusDepthMap, &depthMapIcon_},
        {ItemModelPhotos::kStatusMarkerPinned, &markerPinnedIcon_},
        {ItemModelPhotos::kStatusMarkerPlaced, &markerIcon_},
        {ItemModelPhotos::kStatusMarkerProjects, &markerProjectionIcon_},
    };
    for (const auto& [bit, icon] : column) {
        if ((flags & bit) != 0) {
            icon->paint(painter, box, Qt::AlignCenter, QIcon::Normal, QIcon::Off);
            box.translate(0, -16);
        }
    }
}

QSize ListPhotosDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    return QStyledItemDelegate::sizeHint(option, index);
}

void ListPhotosDelegate::initStyleOption(QStyleOptionViewItem* option,
                                         const QModelIndex& index) const {
    // The base call overwrites decorationSize with the size of the item's own icon or pixmap.
    // Saving it before and putting it back after keeps an item's layout independent of its
    // thumbnail's shape.
    const QSize decorationSize = option->decorationSize;
    QStyledItemDelegate::initStyleOption(option, index);
    option->decorationSize = decorationSize;
}

}  // namespace orb
