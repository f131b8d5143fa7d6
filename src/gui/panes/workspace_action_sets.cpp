#include "gui/panes/workspace_action_sets.h"

#include <QCoreApplication>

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
        const ObjectActionRow* row = findObjectAction(name, text);
        add(text, row != nullptr ? row->statusTip : nullptr, row != nullptr ? row->context : name_);
    }
}

void WorkspaceActionSet::addEntry(const std::string& text, const char* statusTip,
                                  const char* context) {
    for (const Entry& entry : actions_) {
        if (entry.text == text) {
            return;
        }
    }
    add(text, statusTip, context);
}

void WorkspaceActionSet::add(const std::string& text, const char* statusTip, const char* context) {
    auto* action = new QAction(QString::fromStdString(text), this);
    action->setObjectName(QString::fromStdString(text));
    // The catalogue's icon, copied now: an icon registered later does not reach the action.
    if (const ObjectActionRow* row = findObjectAction(name_, text.c_str())) {
        if (row->icon != nullptr) {
            const QIcon icon = modelIcon(QString::fromLatin1(row->icon) + ".png");
            if (!icon.isNull()) {
                action->setIcon(icon);
            }
        }
        action->setCheckable(row->checkable);
    }
    actions_.push_back({text, statusTip, context, action});
}

QAction* WorkspaceActionSet::action(const std::string& text) const {
    for (const Entry& entry : actions_) {
        if (entry.text == text) {
            return entry.action;
        }
    }
    logErr() << "no action \"" << text << "\" in " << name_ << std::endl;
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
