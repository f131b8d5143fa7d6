/*
 * Builds small in-memory chunks for the export dialog tests and measures whether a dialog's
 * widgets fit. The two helpers share no state: exportChunk turns a ChunkSpec into frames and a
 * transform, while layoutFaults walks a dialog's child widgets and collects the misfits in one
 * string, so a test can compare it with an empty one and see every fault at once.
 */
#include "dialogs/export/testing/export_dialog_test_support.h"

#include <QAbstractButton>
#include <QLabel>

#include "dense/storage/dense_cloud.h"
#include "document/components/mesh_model.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "formats/mesh/testing/mesh_format_fixtures.h"

namespace orb::testing {

std::shared_ptr<Chunk> exportChunk(const ChunkSpec& spec) {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    for (int i = 0; i < spec.frames; ++i) {
        const std::shared_ptr<Frame> frame = chunk->addFrame();
        frame->setModel(spec.textured ? mesh_format_test::texturedGrid(1, {0})
                                      : mesh_format_test::quadGrid(1));
        // Later frames stay without a dense cloud, so the frames of one chunk differ in what they
        // hold.
        if (spec.denseCloud && i == 0) {
            frame->setDenseCloud(std::make_shared<DenseCloud>());
        }
    }
    if (spec.referenced) {
        ChunkTransform t;
        // Only the three flags are set here; no test value is given to the transform itself.
        t.hasTranslation = t.hasRotation = t.hasScale = true;
        chunk->setTransform(t);
    }
    return chunk;
}

QString layoutFaults(QWidget* dialog) {
    // For a person to look at once: ORB_DIALOG_SHOTS names a folder outside the tree.
    if (const QByteArray folder = qgetenv("ORB_DIALOG_SHOTS"); !folder.isEmpty()) {
        (void)dialog->grab().save(QString::fromLocal8Bit(folder) + "/" + dialog->objectName() +
                                  ".png");  // a look, not a check
    }
    QString faults;
    const QRect inside = dialog->rect();
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        // Hidden widgets, such as those on a stack's other pages, may have no laid-out geometry,
        // and child windows are not placed within the dialog.
        if (!w->isVisibleTo(dialog) || w->isWindow()) {
            continue;
        }
        // A widget's own position is relative to its parent, so nested ones are mapped to the
        // dialog before the comparison.
        const QRect r(w->mapTo(dialog, QPoint(0, 0)), w->size());
        if (!inside.contains(r)) {
            faults += w->objectName() + " outside; ";
        }
        QString text;
        int room = w->width();
        // Wrapping labels can continue on another line, and the exact class name leaves out QLabel
        // subclasses, which qobject_cast would accept.
        if (auto* label = qobject_cast<QLabel*>(w);
            label != nullptr && !label->wordWrap() &&
            label->metaObject()->className() == QByteArray("QLabel")) {
            text = label->text();
            room -= 2 * label->margin();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            text = button->text();
            // A button 80 pixels wide leaves 64 for its text, so a text of 70 is reported as cut.
            room -= 16;  // the check mark or the bevel
        }
        if (!text.isEmpty() && w->fontMetrics().horizontalAdvance(text) > room) {
            faults += w->objectName() + " cut (" + text + "); ";
        }
    }
    return faults;
}

}  // namespace orb::testing
