#pragma once

// AddPhotosDialog and AddFramesDialog: the choosers of a data layout when adding photos (or
// frames) fits several layouts. The operation fills `items` (a bold title, a one-line
// description and a 32-pixel icon per layout), sets `selected` to 0, runs the dialog and, when
// it is accepted, applies the layout at `selected` (-1: none). Rows are 52 pixels high.
//
//   AddPhotosDialog dialog(mainWindow);
//   for (const auto& layout : layouts) dialog.items.push_back({title, describe(...), icon});
//   if (dialog.exec() == QDialog::Accepted && dialog.selected >= 0) apply(dialog.selected);
//
// describePhotoLayout composes an add-photos item's description from the layout's counts
// ("add 3 chunks, 10 - 12 cameras"). Texts in the context of each class.
//
// installAddPhotosChooser plugs AddPhotosDialog into the layout step of Add Photos and Add
// Folder (commands/framework/photo_layout_application.h): a row per proposal with its label,
// description and icon, modal over the active window; OK gives the current row, Cancel none.
//
// Owns: its items and widgets. Threads: the interface thread. Fails: never.

#include <QDialog>
#include <QPixmap>
#include <QString>

#include <vector>

#include "commands/framework/photo_layout_application.h"

class QListWidget;

namespace orb {

class LayoutChooserDialog : public QDialog {
    Q_OBJECT

  public:
    struct Item {
        QString text;         // the layout's title, shown in bold
        QString description;  // what the layout adds
        QPixmap icon;         // 32 pixels, at the left of the row
    };

    std::vector<Item> items;
    // The chosen row: 0 to start, the current row after OK (-1 when none is current).
    int selected = 0;

    void accept() override;

  protected:
    // `context` names the class for its texts and object name; `title` is its window title.
    LayoutChooserDialog(QWidget* parent, const char* context, const char* title);
    void showEvent(QShowEvent* event) override;

  private:
    QListWidget* listItems_ = nullptr;
};

class AddPhotosDialog : public LayoutChooserDialog {
    Q_OBJECT

  public:
    explicit AddPhotosDialog(QWidget* parent = nullptr);
};

class AddFramesDialog : public LayoutChooserDialog {
    Q_OBJECT

  public:
    explicit AddFramesDialog(QWidget* parent = nullptr);
};

// The description of an add-photos layout: `groupCameras` holds the camera count of each group
// (future chunk); `intoCurrentChunk` when a chunk is current and the layout is one unnamed group.
QString describePhotoLayout(const std::vector<int>& groupCameras, bool multiframe,
                            bool intoCurrentChunk);

// The chooser above for the layout step; returns the one it replaced.
PhotoLayoutChooser installAddPhotosChooser();

}  // namespace orb
