#include "gui/panes/workspace_action_sets.h"

#include <QCoreApplication>
#include <cstring>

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
        auto* action = new QAction(QString::fromLatin1(text), this);
        action->setObjectName(QString::fromLatin1(text));
        // The catalogue's icon, copied now: an icon registered later does not reach the action.
        if (const ObjectActionRow* row = findObjectAction(name, text)) {
            if (row->icon != nullptr) {
                const QIcon icon = modelIcon(QString::fromLatin1(row->icon) + ".png");
                if (!icon.isNull()) {
                    action->setIcon(icon);
                }
            }
            action->setCheckable(row->checkable);
        }
        actions_.emplace_back(text, action);
    }
}

QAction* WorkspaceActionSet::action(const char* text) const {
    for (const auto& [t, a] : actions_) {
        if (std::strcmp(t, text) == 0) {
            return a;
        }
    }
    logErr() << "no action \"" << text << "\" in " << name_ << std::endl;
    return missing_;
}

void WorkspaceActionSet::retranslate() {
    for (const auto& [text, action] : actions_) {
        const ObjectActionRow* row = findObjectAction(name_, text);
        const char* context = row != nullptr ? row->context : name_;
        action->setText(QCoreApplication::translate(context, text));
        if (row != nullptr) {
            action->setStatusTip(QCoreApplication::translate(context, row->statusTip));
        }
    }
}

}  // namespace orb
