/*
 * Turns a counted question into a translated string and a yes-or-no answer; a dialog result other
 * than Yes counts as refusal.
 */
#include "gui/panes/internal/pane_support.h"

#include <QCoreApplication>
#include <QString>

#include "commands/framework/abstract_command.h"

namespace orb {
namespace internal {

bool confirmCount(const char* question, int n) {
    const QString text = QCoreApplication::translate("Confirmations", question, nullptr, n);
    return commandDialogs().ask(text.toStdString(), true) == CommandDialogs::Yes;
}

}  // namespace internal
}  // namespace orb
