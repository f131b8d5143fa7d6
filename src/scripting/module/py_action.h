#pragma once

// Script menu items: PyAction is what a menu entry performs, PyActionInstance the action of an
// item a script added with Application.addMenuItem, which the interface's host puts in its menus
// (app/py_handler_windowed.cpp).
//
// Ownership: a menu entry shares ownership of its action, so an action lives as long as the
// longest of the entry and the Application object that added it. A script may drop its own
// Application object while its items stay in the menu; choosing such an item still finds its
// action.
//
// Owns: a PyActionInstance holds one reference to its callable. Threads: run() and the
// destructor take the interpreter lock themselves (PyGILState), so they may be called from the
// interface thread whether or not it holds the lock.
// Fails: an exception raised by the callable is printed to sys.stderr with its traceback and
// cleared, so none is left pending for the next unrelated call; SystemExit raised by a menu item
// is cleared too (a menu item never ends the program).

#include <Python.h>

namespace orb {

class PyAction {
  public:
    virtual ~PyAction();
    // Performs the menu item.
    virtual void run() = 0;
};

class PyActionInstance : public PyAction {
  public:
    // Takes a new reference to `callable`; call with the interpreter lock held.
    explicit PyActionInstance(PyObject* callable);
    ~PyActionInstance() override;
    PyActionInstance(const PyActionInstance&) = delete;
    PyActionInstance& operator=(const PyActionInstance&) = delete;

    // Calls the callable with no arguments and drops its result; reports and clears what it
    // raises.
    void run() override;
    // True when the last run() completed without an exception.
    bool lastRunSucceeded() const { return lastRunSucceeded_; }

  private:
    PyObject* callable_;
    bool lastRunSucceeded_ = true;
};

}  // namespace orb
