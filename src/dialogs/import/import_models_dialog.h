#pragma once

// ImportModelsDialog: assigns files to the frames of a chunk of several frames, at most one file
// per frame, for the model and texture import commands. setFiles proposes the assignment from the
// file names (a frame number at the end of the name's stem wins; the others fill the free frames
// in natural order); the user moves files between frames with the up and down buttons; OK leaves
// the frame index to file map in `assignments`. No settings. Texts in the context
// "ImportModelsDialog"; the caller may replace the window title ("Import Textures").
//
// Numbers: the stem is the file name up to its first "."; its trailing decimal digits n name
// frame n (1-based) when 1 <= n <= frame count and that frame is still free. Every file is
// matched by number before the others fill the free frames, so a file whose number fits is never
// dropped for a surplus one; files beyond the frames left over after both passes are dropped.
//
// Threads: the interface thread. Fails: never; frames without a file are absent from
// `assignments`.

#include <QDialog>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class QToolButton;
class QTreeWidget;

namespace orb {

class ImportModelsDialog : public QDialog {
    Q_OBJECT

  public:
    struct Entry {
        std::string path;  // as given (UTF-8); empty: the slot holds no file
        std::string name;  // shown: the last component, backslashes read as slashes
    };

    explicit ImportModelsDialog(QWidget* parent = nullptr);
    ~ImportModelsDialog() override;

    // Once, before the modal run: one slot per frame filled from `files`.
    void setFiles(const std::vector<std::string>& files, std::size_t frameCount);

    std::vector<Entry> entries;                      // slot i is frame index i
    std::map<std::size_t, std::string> assignments;  // out: frame index to path

    QTreeWidget* treeFrames = nullptr;
    QToolButton* buttonMoveUp = nullptr;
    QToolButton* buttonMoveDown = nullptr;

  protected Q_SLOTS:
    void updateControls();
    void onMoveUp();
    void onMoveDown();

  protected:
    void showEvent(QShowEvent* event) override;
    void accept() override;

  private:
    void fillTree();
    void move(int step);
};

}  // namespace orb
