#pragma once

// Small building blocks of the dialogs: BrightnessSpinBox (a positive scale factor stepped
// geometrically, by 1.2 per step and rounded to two significant digits), CollapsibleGroupBox with
// CollapsibleGroupBoxStyle (a section whose check box is an expand arrow and hides its contents
// when unchecked), ElidedLabel (its full text shown shortened with an ellipsis when it does not
// fit), IntValidator (integers with group separators inserted while the user types), and
// localeToString, its counterpart for filling such edits (the dialogs read them refusing text
// that is no number).
//
// Conventions: numbers are written and read by the default locale with its group separators
// shown (a comma in the C locale the programs make the default at start-up).
// Owns: a CollapsibleGroupBox owns its style object. Threads: the interface thread; the
// validator's patterns are built once, thread-safely. Fails: never.

#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QProxyStyle>
#include <QString>
#include <QValidator>

#include "document/model/image_brightness.h"  // roundToTwoDigits

class QDialog;
class QDialogButtonBox;
class QVBoxLayout;

namespace orb {

class BrightnessSpinBox : public QDoubleSpinBox {
    Q_OBJECT

  public:
    explicit BrightnessSpinBox(QWidget* parent = nullptr);

    void stepBy(int steps) override;
    double valueFromText(const QString& text) const override;
    QString textFromValue(double value) const override;
    // Both arrows, always (a value of 0 stays 0).
    StepEnabled stepEnabled() const override;
};

// Draws a group box's check box as an expand arrow and, when unchecked, its frame as one line.
class CollapsibleGroupBoxStyle : public QProxyStyle {
    Q_OBJECT

  public:
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
};

class CollapsibleGroupBox : public QGroupBox {
    Q_OBJECT

  public:
    explicit CollapsibleGroupBox(QWidget* parent = nullptr);
    ~CollapsibleGroupBox() override;

  public Q_SLOTS:
    // Shows the contents and restores the size (true) or hides them down to the title line.
    virtual void expand(bool expanded);

  protected:
    void childEvent(QChildEvent* event) override;

  private:
    QSize expandedSize_{-1, -1};
    int expandedMaximumHeight_ = QWIDGETSIZE_MAX;
    CollapsibleGroupBoxStyle* style_ = nullptr;
};

class ElidedLabel : public QLabel {
    Q_OBJECT

  public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    ElidedLabel(const QString& text, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    const QString& fullText() const { return fullText_; }

  public Q_SLOTS:
    void setText(const QString& text);
    void clear();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void refresh();

    QString fullText_;
};

class IntValidator : public QValidator {
    Q_OBJECT

  public:
    explicit IntValidator(bool allowSign, QObject* parent = nullptr);

    State validate(QString& input, int& position) const override;

  private:
    bool allowSign_;
};

// `value` written by the default locale with its group separators.
QString localeToString(int value);

// The title of the program's message boxes: "Kestrin Orbisculp".
QString messageBoxTitle();

// A modal warning (information) box titled with the program's name, with an OK button; its
// object name is "warningBox" ("informationBox"), so that tests can answer it.
void warnUser(QWidget* parent, const QString& text);
void informUser(QWidget* parent, const QString& text);

// Ends a dialog's vertical form: a stretch, then OK and Cancel centred (the box's object name
// "buttonBox") joined to accept and reject. Gives the box (owned by the dialog).
QDialogButtonBox* addCentredOkCancel(QDialog* dialog, QVBoxLayout* layout);

// Sets the window's minimum width to what a window manager's title bar needs to show its whole
// title (the title font's width of windowTitle() and about four lines' height for the bar's
// icon, buttons and margins), so that a narrow dialog's title is never cut ("Magic... ptions").
// Call after setWindowTitle; a window already wider keeps its width.
void keepTitleWhole(QWidget* window);

// Makes none of the box's buttons a default one, and none becomes one by taking the focus: the
// progress dialogs' Return must neither minimise the main window nor pause or cancel a job.
void withoutDefaultButton(QDialogButtonBox* buttons);

}  // namespace orb
