/*
 * Keeps menu items in the order they were added, with a null action marking a separator; that is
 * why addItem drops a null action and trigger refuses an entry without one.
 */
#include "scripting/host/testing/menu_registry.h"

#include <utility>

#include "scripting/module/py_handler.h"

namespace orb::testing {

void PyMenuRegistry::addItem(std::shared_ptr<PyAction> action, const std::string& labelPath,
                             const std::string& shortcut, const std::string& icon) {
    if (action == nullptr) {
        return;
    }
    entries_.push_back({splitMenuPath(labelPath), shortcut, icon, std::move(action)});
}

void PyMenuRegistry::addSeparator(const std::string& labelPath) {
    entries_.push_back({splitMenuPath(labelPath), {}, {}, nullptr});
}

bool PyMenuRegistry::trigger(std::size_t index) const {
    // The range is tested first, so an entry is read only when it exists.
    if (index >= entries_.size() || entries_[index].action == nullptr) {
        return false;
    }
    // A copy, so an action that changes the registry while it runs stays alive.
    const std::shared_ptr<PyAction> action = entries_[index].action;
    action->run();
    return true;
}

}  // namespace orb::testing
