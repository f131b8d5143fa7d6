#pragma once

// Test support: what a person does in the program's dialogs and message boxes while the code
// under test runs them modally, and the clicks and keys on their widgets.
//
// The watchers look at the active modal window every 10 ms while the caller's event loops run (a
// modal exec() runs one), wait until it is exposed (clicks reach a window only then), and act:
// - WhenShown, while it lives, on each dialog it meets (met once however long it lives; a dialog
//   made later at the same address is a new one);
// - onNextModal once, on the next dialog it meets, giving up after a minute;
// - WarningCatcher, while it lives, answers every message box that has an OK button with OK;
// - answerNextMessageBox once clicks a button of the next message box that has it, giving up
//   after a minute.
// A dialog is met by its object name, by its type (D, and any dialog for QDialog), where its
// header is not at hand by its class name (OfClass; QObject::inherits), or by a rule of the
// test's own (an upload dialog once its bar moves). A dialog that WhenShown met by its type or
// class and that `act` leaves open fails the test and is rejected, so that the test goes on.
// press, pressOk, click, choose, pickEntry, typeKeys and typeInto are the clicks and keys on a
// dialog's widgets. withPopupMenu and withContextMenu act in the pop-up menu a click brings up (a
// menu runs modally too), menuEntry and menuTexts read it.
//
// Threads: the test's main thread. Fails: through gtest (ASSERT_* in the steps, so a missing
// widget ends the step, not the test program).

#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QModelIndex>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

class QAbstractItemView;
class QAction;
class QComboBox;
class QMenu;
class QWidget;

namespace orb::testing {

// The class of the dialogs a watcher meets (QObject::inherits), given by its name.
struct OfClass {
    const char* name;
};

namespace detail {

// Which dialogs a watcher meets, and how a failure names them.
struct DialogMatch {
    std::function<bool(QDialog&)> meets;
    std::string what;
    bool mustClose = false;  // met by type or class: `act` must close it
};
DialogMatch byName(const char* objectName);
DialogMatch byClass(OfClass dialogClass);
template <class D>
DialogMatch byType() {
    return {[](QDialog& d) { return qobject_cast<D*>(&d) != nullptr; },
            D::staticMetaObject.className(), true};
}
DialogMatch byPredicate(std::function<bool(const QDialog&)> meets);
// `match`, of dialogs of type D only.
template <class D>
DialogMatch ofType(DialogMatch match) {
    match.meets = [meets = std::move(match.meets)](QDialog& d) {
        return qobject_cast<D*>(&d) != nullptr && meets(d);
    };
    return match;
}
// `act`, given the dialog as a D (ofType met it).
template <class D>
std::function<void(QDialog&)> actOn(std::function<void(D&)> act) {
    return [act = std::move(act)](QDialog& d) { act(static_cast<D&>(d)); };
}

// The polling behind WhenShown. Of the live watches that meet one dialog, the newest acts on it:
// a test that makes a second watch for the next dialog of a kind is never answered by the first,
// whichever timer fires first.
class DialogWatch {
  public:
    DialogWatch(DialogMatch match, std::function<void(QDialog&)> act);
    ~DialogWatch();
    DialogWatch(const DialogWatch&) = delete;
    DialogWatch& operator=(const DialogWatch&) = delete;
    int seen = 0;  // the dialogs met so far

  private:
    void check();
    DialogMatch match_;
    std::function<void(QDialog&)> act_;
    std::vector<QPointer<QDialog>> met_;
    QTimer timer_;
};

void onNextModal(DialogMatch match, std::function<void(QDialog&)> act, bool* seen);

}  // namespace detail

// While it lives, runs `act` on each modal dialog of type D it meets; `seen` counts them.
template <class D = QDialog>
class WhenShown : public detail::DialogWatch {
  public:
    using Act = std::type_identity_t<std::function<void(D&)>>;
    // The dialogs of type D.
    explicit WhenShown(Act act)
        : DialogWatch(detail::byType<D>(), detail::actOn<D>(std::move(act))) {}
    // The dialogs of that object name.
    WhenShown(const char* objectName, Act act)
        : DialogWatch(detail::ofType<D>(detail::byName(objectName)),
                      detail::actOn<D>(std::move(act))) {}
    // The dialogs of that class.
    WhenShown(OfClass dialogClass, Act act)
        : DialogWatch(detail::ofType<D>(detail::byClass(dialogClass)),
                      detail::actOn<D>(std::move(act))) {}
    // The dialogs for which `meets` holds.
    WhenShown(std::function<bool(const QDialog&)> meets, Act act)
        : DialogWatch(detail::ofType<D>(detail::byPredicate(std::move(meets))),
                      detail::actOn<D>(std::move(act))) {}
};

// Runs `act` once on the next modal dialog of type D (any dialog by default), of that object
// name, or for which `meets` holds; `seen`, when given, is set once it ran. Gives up after a
// minute.
template <class D = QDialog>
void onNextModal(std::type_identity_t<std::function<void(D&)>> act, bool* seen = nullptr) {
    detail::onNextModal(detail::byType<D>(), detail::actOn<D>(std::move(act)), seen);
}
void onNextModal(const char* objectName, std::function<void(QDialog&)> act, bool* seen = nullptr);
void onNextModal(std::function<bool(const QDialog&)> meets, std::function<void(QDialog&)> act,
                 bool* seen = nullptr);

// While it lives, answers every message box that has an OK button with OK, keeping its text and
// title.
class WarningCatcher {
  public:
    WarningCatcher();
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;
    QStringList texts;
    QStringList titles;
    // The texts kept since the last call (and since made), forgotten with their titles.
    std::vector<std::string> take();

  private:
    detail::DialogWatch watch_;
};

// Once a message box with `button` is up, keeps its text in `text` (when given) and clicks
// `button`. Gives up after a minute.
void answerNextMessageBox(QMessageBox::StandardButton button, QString* text = nullptr);

// Clicks the button of the widget's button box (the one named "buttonBox" where there is one).
void press(QWidget& dialog, QDialogButtonBox::StandardButton which);
// Presses OK; a message box it brings up is answered with OK. The text of the first one, empty
// when none came.
QString pressOk(QWidget& dialog);
// Clicks the enabled widget as a person does: a check box or radio button on its mark (a button
// stretched over a wide cell takes clicks only on its mark and its text), any other widget in its
// middle.
void click(QWidget* widget);
// Clicks the visible button of that object name (as above).
void click(QWidget& parent, const char* name);
// Picks the entry of that text in the combo box of that object name.
void choose(QWidget& parent, const char* name, const QString& text);
// Picks the entry `text` of the combo box as a person does with the keyboard (the entry beside it
// current, then one step onto it), so that the combo reports the pick (`activated`), which
// `choose` does not; fails the test without such an entry or one beside it.
void pickEntry(QComboBox* combo, const QString& text);
// Types `text` into the widget as a keyboard would: a line break as Return, a character beyond
// ASCII (which QTest's keys do not reach) as a key event carrying its text.
void typeKeys(QWidget* target, const QString& text);
// Replaces the text of the line edit or spin box as a person does: focused, all selected and
// deleted, then typed (typeKeys).
void typeInto(QWidget* field, const QString& text);
// The same for the line edit or spin box of that object name.
void typeInto(QWidget& parent, const char* name, const QString& text);

// Acts in a pop-up menu as a person does: `open` brings it up (a right click, a click on a
// button's arrow); while the menu runs, `inMenu` gets it, and it is closed afterwards (clicking an
// entry closes it already); then the events it posted run. False when no menu came up.
bool withPopupMenu(const std::function<void()>& open, const std::function<void(QMenu&)>& inMenu);
// The same for the context menu a right click at `at` (the widget's coordinates) brings up.
bool withContextMenu(QWidget& widget, QPoint at, const std::function<void(QMenu&)>& inMenu);
// The same for a right click on the row of the view, scrolled into sight (on the empty space
// below the rows for an invalid index).
bool withContextMenu(QAbstractItemView& view, const QModelIndex& row,
                     const std::function<void(QMenu&)>& inMenu);
// The entry reached through the texts of `path` (submenu titles, then the entry); null when a
// step is missing.
QAction* menuEntry(QMenu& menu, const QStringList& path);
// The texts of the menu's entries in order, "-" for a separator.
QStringList menuTexts(QMenu& menu);

}  // namespace orb::testing
