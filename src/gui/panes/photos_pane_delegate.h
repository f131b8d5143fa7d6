#pragma once

// ListPhotosDelegate: paints one photo of the Photos pane's icon view. Painting an item asks the
// Photos item model to load its thumbnail (so the items on screen are the ones loaded, and every
// paint renews the entry in the thumbnail cache), lets the standard painting draw the thumbnail
// and the label, then stacks 16 x 16 status icons upwards from the item's bottom-left corner
// (2 pixels in from the left and the bottom): aligned ("tick.png"), disabled ("disable.png"),
// depth map ("depth_map.png"), pinned marker ("marker_pinned.png"), marker ("marker.png") and
// marker projection ("marker_inactive.png"), each only when its status bit is set, without gaps.
// The decoration is laid out at the view's icon size, not at the pixmap's own size.
//
// Owns: copies of the six icons (the shared icon set, taken at construction). Threads: interface
// thread only. Fails: never; an index without a model paints the standard item alone.

#include <QIcon>
#include <QStyledItemDelegate>

namespace orb {

class ListPhotosDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    explicit ListPhotosDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

  private:
    QIcon disabledIcon_;
    QIcon alignedIcon_;
    QIcon depthMapIcon_;
    QIcon markerIcon_;
    QIcon markerPinnedIcon_;
    QIcon markerProjectionIcon_;
};

}  // namespace orb
