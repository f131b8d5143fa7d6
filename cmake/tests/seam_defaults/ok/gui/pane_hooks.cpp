/*
 * Gives the hooks defaults that do nothing or answer false or null, and lets setters replace the
 * functions kept in slots.
 */
#include "gui/pane_hooks.h"

PaneHooks::~PaneHooks() = default;
void PaneHooks::openView(int) {}
bool PaneHooks::editOptions(int&) {
    return false;
}
QAction* PaneHooks::extraAction() {
    return nullptr;
}

void setDropHandler(DropHandler handler) {
    dropSlot() = std::move(handler);
}
void PaneView::setQuestion(Question question) {
    questionSlot() = std::move(question);
}
