#pragma once

// Test support of the export dialogs: chunks with frames of models (textured or not, referenced
// or not; the panorama's stations are tasks/export/testing/panorama_scene.h), the dialog's widgets
// by object name, and its layout checked. The test program's application (ensureApplication,
// ApplicationFirst) is gui/models/testing/gui_test_support.h's, which this header brings in. What
// a person does in the dialogs is dialogs/progress/testing/dialog_steps.h.

#include <QString>
#include <QWidget>

#include <memory>

#include "gui/models/testing/gui_test_support.h"

namespace orb {
class Chunk;
}

namespace orb::testing {

struct ChunkSpec {
    int frames = 1;           // frames, each with a small model
    bool textured = false;    // the models carry a texture
    bool referenced = false;  // the transform has translation, rotation and scale
    bool denseCloud = false;  // the first frame holds an (empty) dense cloud
};
std::shared_ptr<Chunk> exportChunk(const ChunkSpec& spec);

// The child of `dialog` named `name`, of type W; fails the test (and gives null) without one.
template <class W>
W* child(QWidget* dialog, const char* name) {
    return dialog->findChild<W*>(QString::fromLatin1(name));
}

// Widgets of `dialog` (shown) lying outside it, and labels or buttons whose text does not fit
// their width: their object names and texts, empty when all is well.
QString layoutFaults(QWidget* dialog);

}  // namespace orb::testing
