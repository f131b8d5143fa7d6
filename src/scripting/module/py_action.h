#pragma once

// Script menu items: PyAction is what a menu entry performs, PyActionInstance the action of an
// item a script added with Application.addMenuItem, and PyMenuRegistry the list of added items
// (entries and separators, in the order added) that the interface's host reads to build its menus.
//
// Ownership: an entry shares ownership of its action, so an action lives as long as the longest
// of the entry and the Application object that added it. A script may drop its own Application
// object while its items stay in the menu; choosing such an item still finds its action.
//
// Owns: a PyActionInstance holds one reference to its callable. Threads: run() and the
// destructor take the interpreter lock themselves (PyGILState), so they may be called from the
// interface thread whether or not it holds the lock; the registry belongs to one thread.
// Fails: an exception raised by the callable is printed to sys.stderr with its traceback and
// cleared, so none is left pending for the next unrelated call; SystemExit raised by a menu item
// is cleared too (a menu item never ends the program).

#include <Python.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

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

// One item of the script menus: an action (empty for a separator) under a label path.
struct PyMenuEntry {
    std::vector<std::string> path;     // the label path split at "/", empty parts dropped
    std::string shortcut;              // key sequence text, empty for none
    std::string icon;                  // icon file path, empty for none
    std::shared_ptr<PyAction> action;  // null for a separator
};

class PyMenuRegistry {
  public:
    // Adds an item; the entry keeps `action` alive. A null action is ignored.
    void addItem(std::shared_ptr<PyAction> action, const std::string& labelPath,
                 const std::string& shortcut, const std::string& icon);
    void addSeparator(const std::string& labelPath);
    const std::vector<PyMenuEntry>& entries() const { return entries_; }
    // Runs the action of entry `index`; false for a separator or an index out of range.
    bool trigger(std::size_t index) const;

  private:
    std::vector<PyMenuEntry> entries_;
};

}  // namespace orb
