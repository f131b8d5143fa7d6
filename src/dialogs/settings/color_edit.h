#pragma once

// ColorEdit: turns a label and a push button of a form into a colour chooser. The label is the
// swatch (its text the colour's #rrggbb name, its background the colour), the button opens the
// platform colour dialog. The preferences dialog makes five of them and listens to modified().
//
// Colour form: an Rgba8 (red, green, blue, alpha). The swatch shows the colour opaque; a held
// alpha other than 255 is kept until the user picks a different colour, which stores alpha 255.
//
// Owns: nothing. Borrows: the swatch and the button, which must outlive it (the dialog that owns
// all three as Qt children). Threads: interface thread only. Fails: never.

#include <QColor>
#include <QObject>

#include <functional>

#include "gui/renderer/renderer.h"

class QAbstractButton;
class QLabel;

namespace orb {

class ColorEdit : public QObject {
    Q_OBJECT

  public:
    // The chooser onSelectColor opens: the initial colour in, the chosen one out (invalid when
    // cancelled). Default: QColorDialog::getColor with no parent, the default title, no options.
    using Chooser = std::function<QColor(const QColor& initial)>;
    static void setChooser(Chooser chooser);

    ColorEdit(QLabel* swatch, QAbstractButton* button, QObject* parent);

    Rgba8 color() const { return rgba_; }
    void setColor(Rgba8 rgba);
    void updateSwatch();

  Q_SIGNALS:
    void modified();

  public Q_SLOTS:
    // Opens the chooser with the held colour made opaque; a cancel or the same colour changes
    // nothing and emits nothing; another colour is stored opaque and modified() is emitted.
    void onSelectColor();

  private:
    QLabel* swatch_;            // borrowed
    QAbstractButton* button_;   // borrowed
    Rgba8 rgba_{0, 0, 0, 255};  // the held colour
};

}  // namespace orb
