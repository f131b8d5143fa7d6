/*
 * Builds the text and icon of a chunk's row and makes a group box fold away its contents. The
 * functions keep no state and do not depend on one another; the row text is read from the chunk at
 * the time of the call.
 */
#include "dialogs/processing/internal/dialog_support.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QWidget>
#include <limits>

#include "commands/processing/classify_ground_points_command.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb::internal {

QString chunkRowText(const Chunk& chunk, const char* context) {
    QString text = QString::fromStdString(chunk.label()) + " (" +
                   QCoreApplication::translate(context, "%n cameras", nullptr,
                                               static_cast<int>(chunk.cameraCount()));
    if (chunk.markerCount() != 0) {
        text += ", " + QCoreApplication::translate(context, "%n markers", nullptr,
                                                   static_cast<int>(chunk.markerCount()));
    }
    // One frame is the normal case and is left out: a chunk "A" with 12 cameras, no markers and 3
    // frames gives "A (12 cameras, 3 frames)".
    if (chunk.frameCount() != 1) {
        text += ", " + QCoreApplication::translate(context, "%n frames", nullptr,
                                                   static_cast<int>(chunk.frameCount()));
    }
    text += ")";
    const ChunkTransform t = chunk.frameBase()->transform();
    // The complete transform is tested first, so a chunk that also has a scale shows [R] alone.
    if (hasCompleteTransform(&chunk)) {
        text += " [R]";
    } else if (t.hasScale) {
        text += " [S]";
    }
    return text;
}

QIcon chunkIcon(bool enabled) {
    return QIcon(enabled ? ":/images/icon16_chunk_enabled.png"
                         : ":/images/icon16_chunk_disabled.png");
}

void makeCollapsible(QGroupBox* box) {
    box->setCheckable(true);
    QObject::connect(box, &QGroupBox::toggled, box, [box](bool expanded) {
        // Direct children are enough, since deeper widgets are hidden and shown with their
        // parents.
        for (QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            child->setVisible(expanded);
        }
        box->setMaximumHeight(expanded ? QWIDGETSIZE_MAX : 16);
    });
}

}  // namespace orb::internal
