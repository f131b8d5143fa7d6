/*
 * Builds a named set of QActions and finds them by source text. addEntry looks up each text's tip,
 * context and icon once and keeps them in an Entry, from which retranslate later sets the shown
 * text; lookups go by the stored text and so do not depend on the language.
 */
#include "gui/panes/workspace_action_sets.h"

#include <QCoreApplication>

#include "commands/framework/command_rows.h"
#include "foundation/log.h"
#include "gui/models/icon_set.h"
#include "gui/models/object_actions.h"

namespace orb {

WorkspaceActionSet::WorkspaceActionSet(const char* name, std::initializer_list<const char*> texts,
                                       QObject* parent)
    : QObject(parent), name_(name), missing_(new QAction(this)) {
    setObjectName(QString::fromLatin1(name));
    missing_->setEnabled(false);
    for (const char* text : texts) {
        addEntry(text);
    }
}

void WorkspaceActionSet::addEntry(const std::string& text) {
    for (const Entry& entry : actions_) {
        if (entry.text == text) {
            return;
        }
    }
    auto* action = new QAction(QString::fromStdString(text), this);
    action->setObjectName(QString::fromStdString(text));
    const char* statusTip = nullptr;
    const char* context = name_;
    const char* icon = nullptr;
    // The object action catalogue is asked first, and the command rows only if it has no match.
    // With neither, the set's name stays as the context.
    if (const ObjectActionRow* row = findObjectAction(name_, text.c_str())) {
        statusTip = row->statusTip;
        context = row->context;
        icon = row->icon;
        action->setCheckable(row->checkable);
    } else if (const TreeEntryOfRow found = findTreeEntry(name_, text); found.entry != nullptr) {
        statusTip = found.entry->shownTip(*found.row);
        context = found.entry->translation;
        icon = found.entry->icon;
    }
    // The icon as the set has it now: one registered later does not reach the action.
    if (icon != nullptr) {
        const QIcon shown = modelIcon(QString::fromLatin1(icon) + ".png");
        if (!shown.isNull()) {
            action->setIcon(shown);
        }
    }
    // Tip and context are kept as pointers, so their strings must outlive the set. The action
    // shows its source text until retranslate runs.
    actions_.push_back({text, statusTip, context, action});
}

QAction* WorkspaceActionSet::action(const std::string& text) const {
    for (const Entry& entry : actions_) {
        if (entry.text == text) {
            return entry.action;
        }
    }
    logErr() << "no action \"" << text << "\" in " << name_ << std::endl;
    // Never null, so callers can use the result directly; being shared, changes made to it show
    // for every unknown text.
    return missing_;
}

void WorkspaceActionSet::retranslate() {
    for (const Entry& entry : actions_) {
        entry.action->setText(QCoreApplication::translate(entry.context, entry.text.c_str()));
        if (entry.statusTip != nullptr) {
            entry.action->setStatusTip(QCoreApplication::translate(entry.context, entry.statusTip));
        }
    }
}

}  // namespace orb
