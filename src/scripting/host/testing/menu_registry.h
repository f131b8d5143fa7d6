#pragma once

// Test support: the menu items a script added, kept by a test's host (entries and separators,
// in the order added), as the interface's host would put them in its menus. An entry shares
// ownership of its action, as a menu entry does.
//
// Threads: the test's thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "scripting/module/py_action.h"

namespace orb::testing {

// One item: an action (empty for a separator) under a label path.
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

}  // namespace orb::testing
