/*
 * Two watchers poll the active modal window, since the code that opened a dialog is held in that
 * dialog's event loop and timers tick only while a loop runs. WhenShown hands a matching dialog to
 * the test's callback, which can use the step functions on it. DialogBoxes has its own timer, so
 * it can answer a box that such a step opens before the step returns.
 */
#include "app/testing/dialog_steps.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

#include "app/testing/window_fixture.h"

namespace orb::testing {

WhenShown::WhenShown(const char* objectName, std::function<void(QDialog&)> act)
    : name_(QString::fromLatin1(objectName)), byClass_(false), act_(std::move(act)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { check(); });
    timer_.start();
}

WhenShown::WhenShown(OfClass dialogClass, std::function<void(QDialog&)> act)
    : WhenShown(dialogClass.name, std::move(act)) {
    // Set after the delegated constructor started the timer; no tick can come between, as ticks
    // need the event loop.
    byClass_ = true;
}

void WhenShown::check() {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (d == nullptr) {
        return;
    }
    // `inherits` accepts subclasses too: OfClass{"QDialog"} would meet message boxes as well,
    // while an object name must be equal.
    const bool matches =
        byClass_ ? d->inherits(name_.toLatin1().constData()) : d->objectName() == name_;
    // A QPointer of a dialog destroyed since is null: a new dialog at its address is not met.
    if (!matches || std::find(met_.begin(), met_.end(), d) != met_.end()) {
        return;
    }
    // Noted before `act` runs, so a later tick that finds this dialog still open does not act on
    // it again.
    met_.emplace_back(d);
    ++seen;
    // `act` may delete the dialog; the pointer is then null and the check below does not touch it.
    const QPointer<QDialog> shown(d);
    act_(*d);
    if (byClass_ && shown && shown->isVisible()) {
        ADD_FAILURE() << name_.toStdString() << " was left open";
        shown->reject();
    }
}

DialogBoxes::DialogBoxes() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            texts_.push_back(box->text().toStdString());
            box->accept();
        }
    });
    timer_.start();
}

std::vector<std::string> DialogBoxes::take() {
    return std::exchange(texts_, {});
}

void press(QDialog& dialog, QDialogButtonBox::StandardButton which) {
    auto* box = dialog.findChild<QDialogButtonBox*>("buttonBox");
    if (box == nullptr) {
        box = dialog.findChild<QDialogButtonBox*>();
    }
    const std::string named = dialog.metaObject()->className();
    // A failed ASSERT returns from this step alone; the caller goes on.
    ASSERT_NE(box, nullptr) << named;
    ASSERT_NE(box->button(which), nullptr) << named;
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

void click(QWidget& parent, const char* name) {
    auto* button = parent.findChild<QAbstractButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    ASSERT_TRUE(button->isVisible()) << name;
    // A check box 400 wide and 20 high is clicked at (8, 10), not at its middle, where a click
    // could miss its mark and text.
    const QPoint where = qobject_cast<QPushButton*>(button) != nullptr ||
                                 qobject_cast<QToolButton*>(button) != nullptr
                             ? button->rect().center()
                             : QPoint(8, button->height() / 2);
    QTest::mouseClick(button, Qt::LeftButton, {}, where);
}

void typeInto(QWidget& parent, const char* name, const QString& text) {
    auto* edit = parent.findChild<QLineEdit*>(QString::fromLatin1(name));
    ASSERT_NE(edit, nullptr) << name;
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, text);
}

void clickToolbar(QToolBar& bar, QAction* action) {
    ASSERT_NE(action, nullptr);
    QWidget* button = bar.widgetForAction(action);
    // Null when the action is not on this bar.
    ASSERT_NE(button, nullptr) << action->text().toStdString();
    ASSERT_TRUE(action->isEnabled()) << action->text().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    drainEvents();
}

}  // namespace orb::testing
