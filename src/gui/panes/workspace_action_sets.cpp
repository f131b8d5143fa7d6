#include "gui/panes/workspace_action_sets.h"

#include <QCoreApplication>
#include <cstring>

#include "foundation/log.h"

namespace orb {

WorkspaceActionSet::WorkspaceActionSet(const char* name, std::initializer_list<const char*> texts,
                                       QObject* parent)
    : QObject(parent), name_(name), missing_(new QAction(this)) {
    setObjectName(QString::fromLatin1(name));
    missing_->setEnabled(false);
    for (const char* text : texts) {
        auto* action = new QAction(QString::fromLatin1(text), this);
        action->setObjectName(QString::fromLatin1(text));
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
        action->setText(QCoreApplication::translate(name_, text));
    }
}

}  // namespace orb
