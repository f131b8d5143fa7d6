#pragma once

// Test support of the export dialogs: the test program's application, chunks with frames of
// models (textured or not, referenced or not; the panorama's stations are
// tasks/export/testing/panorama_scene.h), the dialog's widgets by object name, and its layout
// checked. What a person does in the dialogs is dialogs/progress/testing/dialog_steps.h.

#include <QString>
#include <QWidget>

#include <memory>

namespace orb {
class Chunk;
}

namespace orb::testing {

// Creates the QApplication of the test program once (offscreen unless a platform is set).
void ensureExportApplication();
// A member placed before a fixture's widgets so the application exists when they are built.
struct ApplicationFirst {
    ApplicationFirst() { ensureExportApplication(); }
};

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
