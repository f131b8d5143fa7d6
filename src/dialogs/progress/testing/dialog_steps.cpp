/*
 * Timers poll for the active modal dialog while the code under test blocks in that dialog's event
 * loop, and the helpers send clicks and keys straight to its widgets. A watcher must therefore be
 * set up before the call that opens the dialog. A DialogMatch decides whether a dialog is the
 * wanted one; DialogWatch and onNextModal both find it through modalDialog and hand it to
 * actOnMet. The watches also share one list, ordered by age, which settles who acts when several
 * match. The menu helpers use a single shot instead of polling.
 */
#include "dialogs/progress/testing/dialog_steps.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QWindow>

#include <algorithm>
#include <memory>

#include "gui/models/testing/gui_test_support.h"

namespace orb::testing {

namespace {

constexpr int kPollMs = 10;
constexpr qint64 kGiveUpMs = 60000;  // a cutoff for a dialog that never comes, not a judged time

// The active modal window when it is a dialog whose window is shown and exposed; null before.
QDialog* modalDialog() {
    // Just one modal widget is active at a time, so while a message box stands over a dialog the
    // watchers see the box and not the dialog beneath.
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d == nullptr || !d->isVisible() || d->windowHandle() == nullptr ||
        !d->windowHandle()->isExposed()) {
        return nullptr;
    }
    return d;
}

// Runs `act` on the dialog met, its layout done first so that clicks land where its widgets show.
void actOnMet(const std::function<void(QDialog&)>& act, QDialog& d) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    act(d);
}

}  // namespace

namespace detail {

// With mustClose false, `act` may leave the dialog open, for instance to look at it and let a
// timer close it later.
DialogMatch byName(const char* objectName) {
    const QString name = QString::fromLatin1(objectName);
    return {[name](QDialog& d) { return d.objectName() == name; }, objectName, false};
}

// The name is copied because the match outlives this call. inherits() also accepts classes derived
// from the named one.
DialogMatch byClass(OfClass dialogClass) {
    const QByteArray name(dialogClass.name);
    return {[name](QDialog& d) { return d.inherits(name.constData()); }, dialogClass.name, true};
}

DialogMatch byPredicate(std::function<bool(const QDialog&)> meets) {
    return {[meets = std::move(meets)](QDialog& d) { return meets(d); }, "a dialog", false};
}

namespace {
// The live watches, oldest first (the interface thread's alone).
std::vector<DialogWatch*>& liveWatches() {
    static std::vector<DialogWatch*> live;
    return live;
}
}  // namespace

DialogWatch::DialogWatch(DialogMatch match, std::function<void(QDialog&)> act)
    : match_(std::move(match)), act_(std::move(act)) {
    // Appending keeps the list in order of age, which check() relies on to find newer watches. The
    // list and the timer's lambda both hold `this`, so a watch must stay at its address.
    liveWatches().push_back(this);
    timer_.setInterval(kPollMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
    timer_.start();
}

// Removes the watch wherever it stands in the list, so watches may end in any order. A dialog
// still up then falls to the next older watch that matches.
DialogWatch::~DialogWatch() {
    auto& live = liveWatches();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
}

void DialogWatch::check() {
    QDialog* d = modalDialog();
    // A QPointer of a dialog destroyed since is null: a new dialog at its address is not met.
    if (d == nullptr || !match_.meets(*d) || std::find(met_.begin(), met_.end(), d) != met_.end()) {
        return;
    }
    const auto& live = liveWatches();
    const auto self = std::find(live.begin(), live.end(), this);
    // `self` is always found, since a watch is listed for as long as its timer can fire. With the
    // list {first, second} both matching, first finds second after itself and returns without
    // recording the dialog; its `seen` stays unchanged, and it can still act on this dialog if
    // second goes away.
    if (std::any_of(self + 1, live.end(),
                    [d](DialogWatch* newer) { return newer->match_.meets(*d); })) {
        return;  // a newer watch of this dialog acts on it
    }
    // Recorded before `act` runs, because `act` may destroy the dialog and `d` would then dangle.
    // `act` also finds this dialog already counted in `seen`.
    met_.emplace_back(d);
    ++seen;
    const QPointer<QDialog> shown(d);
    actOnMet(act_, *d);
    // accept() and reject() hide a dialog, so one still visible here was not closed. Rejecting it
    // lets the blocked exec() return; without that the test would hang.
    if (match_.mustClose && shown && shown->isVisible()) {
        ADD_FAILURE() << match_.what << " was left open";
        shown->reject();
    }
}

// Returns at once; the work happens later, on ticks of the event loop. `seen` and whatever `act`
// refers to must stay valid until then. This one-shot is not in the list of live watches, so the
// rule that the newest acts does not order it against a WhenShown or WarningCatcher that matches
// the same dialog.
void onNextModal(DialogMatch match, std::function<void(QDialog&)> act, bool* seen) {
    // Alive until it acted or gave up; deleted by the event loop that ran it.
    auto* timer = new QTimer;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout,
                     [timer, clock, match = std::move(match), act = std::move(act), seen] {
                         QDialog* d = modalDialog();
                         const bool met = d != nullptr && match.meets(*d);
                         // The cutoff is judged only on a tick without a match: a dialog found on
                         // a late tick is still acted on. Giving up is silent and leaves `seen` as
                         // it was.
                         if (!met && clock->elapsed() < kGiveUpMs) {
                             return;
                         }
                         // Stopped before `act`, which may run event loops of its own, so that no
                         // second tick follows. The timer is emitting its signal here, hence
                         // deleteLater and not delete.
                         timer->stop();
                         timer->deleteLater();
                         if (met) {
                             if (seen != nullptr) {
                                 *seen = true;
                             }
                             actOnMet(act, *d);
                         }
                     });
    timer->start(kPollMs);
}

}  // namespace detail

void onNextModal(const char* objectName, std::function<void(QDialog&)> act, bool* seen) {
    detail::onNextModal(detail::byName(objectName), std::move(act), seen);
}

void onNextModal(std::function<bool(const QDialog&)> meets, std::function<void(QDialog&)> act,
                 bool* seen) {
    detail::onNextModal(detail::byPredicate(std::move(meets)), std::move(act), seen);
}

namespace {

// Matching on the button keeps answerers apart: a question with Yes and No has no OK button, so a
// WarningCatcher passes it by.
detail::DialogMatch messageBoxWith(QMessageBox::StandardButton button) {
    return {[button](QDialog& d) {
                auto* box = qobject_cast<QMessageBox*>(&d);
                return box != nullptr && box->button(button) != nullptr;
            },
            "a message box", false};
}

}  // namespace

// The lambda writes to `texts` and `titles`, which are declared before watch_ and so exist before
// it starts and until it is gone. The cast needs no check, as the match met only message boxes.
WarningCatcher::WarningCatcher()
    : watch_(messageBoxWith(QMessageBox::Ok), [this](QDialog& d) {
          auto& box = static_cast<QMessageBox&>(d);
          texts << box.text();
          titles << box.windowTitle();
          QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
      }) {}

std::vector<std::string> WarningCatcher::take() {
    std::vector<std::string> out;
    for (const QString& t : texts) {
        out.push_back(t.toStdString());
    }
    texts.clear();
    titles.clear();
    return out;
}

void answerNextMessageBox(QMessageBox::StandardButton button, QString* text) {
    detail::onNextModal(
        messageBoxWith(button),
        [button, text](QDialog& d) {
            auto& box = static_cast<QMessageBox&>(d);
            if (text != nullptr) {
                *text = box.text();
            }
            QTest::mouseClick(box.button(button), Qt::LeftButton);
        },
        nullptr);
}

// The named box comes first because a widget inside the dialog may hold a button box of its own.
// The click is delivered synchronously, so the slots it triggers have run by the time this
// returns.
void press(QWidget& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (box == nullptr) {
        box = dialog.findChild<QDialogButtonBox*>();
    }
    const std::string named = dialog.metaObject()->className();
    ASSERT_NE(box, nullptr) << named;
    ASSERT_NE(box->button(which), nullptr) << named;
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

QString pressOk(QWidget& dialog) {
    // A refusal's message box runs its own event loop inside the click: the catcher, alive only
    // for this call, answers it there.
    WarningCatcher boxes;
    // This catcher is newer than a WarningCatcher the test may hold, so the refusal is kept here
    // and does not reach the outer one.
    press(dialog, QDialogButtonBox::Ok);
    return boxes.texts.value(0);
}

namespace {

// Where a person aims at the widget: a check box's or radio button's mark, else the middle.
QPoint aimAt(QWidget& widget) {
    // A check box 400 pixels wide has its middle at x = 199, past both mark and text when the
    // label is short, and a click there would not toggle it.
    const bool radio = qobject_cast<QRadioButton*>(&widget) != nullptr;
    if (!radio && qobject_cast<QCheckBox*>(&widget) == nullptr) {
        return widget.rect().center();
    }
    QStyleOptionButton option;
    option.initFrom(&widget);
    return widget.style()
        ->subElementRect(radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator,
                         &option, &widget)
        .center();
}

}  // namespace

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    // A disabled widget ignores the click, so the step fails here instead of appearing to have
    // worked.
    ASSERT_TRUE(widget->isEnabled()) << widget->objectName().toStdString();
    QTest::mouseClick(widget, Qt::LeftButton, {}, aimAt(*widget));
}

void click(QWidget& parent, const char* name) {
    auto* button = parent.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    click(button);
}

void choose(QWidget& parent, const char* name, const QString& text) {
    auto* combo = parent.findChild<QComboBox*>(QString::fromLatin1(name));
    ASSERT_NE(combo, nullptr) << name;
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << name << ": " << text.toStdString();
    combo->setCurrentIndex(index);
}

void pickEntry(QComboBox* combo, const QString& text) {
    ASSERT_NE(combo, nullptr);
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString() << " is not offered";
    ASSERT_GE(combo->count(), 2) << "no entry beside " << text.toStdString() << " to step from";
    combo->setFocus();
    // Of High, Medium, Low, picking Low (index 2) sets Medium and presses Down; picking High
    // (index 0) also sets Medium but presses Up. Handlers of currentIndexChanged therefore see the
    // neighbour too.
    combo->setCurrentIndex(index > 0 ? index - 1 : index + 1);
    QTest::keyClick(combo, index > 0 ? Qt::Key_Down : Qt::Key_Up);
    ASSERT_EQ(combo->currentText(), text);
}

void typeKeys(QWidget* target, const QString& text) {
    for (const QChar c : text) {
        if (c == u'\n') {
            QTest::keyClick(target, Qt::Key_Return);
        } else if (c.unicode() < 128) {
            QTest::keyClicks(target, QString(c));
        } else {
            // sendEvent delivers before it returns, so the events can live on the stack. The key
            // code is 0: the field takes the character from the event's text.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &release);
        }
    }
}

void typeInto(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->setFocus();
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->selectAll();
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(field)) {
        spin->selectAll();
    } else {
        FAIL() << field->objectName().toStdString() << " is no line edit or spin box";
    }
    // A separate Delete is needed for an empty `text`, where no typed character would replace the
    // selection.
    QTest::keyClick(field, Qt::Key_Delete);
    typeKeys(field, text);
}

void typeInto(QWidget& parent, const char* name, const QString& text) {
    auto* field = parent.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(field, nullptr) << name;
    typeInto(field, text);
}

// The single shot is queued before `open`, which blocks until the menu closes. It looks once: if
// no pop-up is active at that moment, `inMenu` never runs and the result is false.
bool withPopupMenu(const std::function<void()>& open, const std::function<void(QMenu&)>& inMenu) {
    bool seen = false;
    // The menu runs modally inside the event that opens it: it is met from its own event loop.
    QTimer::singleShot(0, [&] {
        QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) {
            return;
        }
        seen = true;
        inMenu(*menu);
        // `inMenu` may have led to the menu's destruction, which the QPointer shows as null.
        // Otherwise closing it ends its event loop and lets `open` return.
        if (menu != nullptr) {
            menu->close();
        }
    });
    open();
    drainEvents();
    return seen;
}

bool withContextMenu(QWidget& widget, QPoint at, const std::function<void(QMenu&)>& inMenu) {
    return withPopupMenu(
        [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget.mapToGlobal(at));
            QCoreApplication::sendEvent(&widget, &event);
        },
        inMenu);
}

bool withContextMenu(QAbstractItemView& view, const QModelIndex& row,
                     const std::function<void(QMenu&)>& inMenu) {
    QPoint at(5, view.viewport()->height() - 5);
    if (row.isValid()) {
        // Scrolling comes first, since visualRect gives viewport coordinates that change with it.
        // For the same reason the event goes to the viewport, not the view.
        view.scrollTo(row);
        at = view.visualRect(row).center();
    }
    return withContextMenu(*view.viewport(), at, inMenu);
}

QAction* menuEntry(QMenu& menu, const QStringList& path) {
    QMenu* current = &menu;
    for (int i = 0; i < path.size() && current != nullptr; ++i) {
        QAction* found = nullptr;
        for (QAction* a : current->actions()) {
            if (a->text() == path[i]) {
                found = a;
                break;
            }
        }
        // For the path {"Sort", "Name"}, "Sort" is found at i = 0 and its submenu entered; "Name"
        // at i = 1 is the last step and is returned. An entry without a submenu in mid-path ends
        // the loop with null, as does an empty path.
        if (found == nullptr || i + 1 == path.size()) {
            return found;
        }
        current = found->menu();
    }
    return nullptr;
}

QStringList menuTexts(QMenu& menu) {
    QStringList out;
    for (QAction* a : menu.actions()) {
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    }
    return out;
}

}  // namespace orb::testing
