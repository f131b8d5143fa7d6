/*
 * Shows a modal warning over the dialog and returns once the user dismisses it.
 */
#include "dialogs/import/internal/warning.h"

#include <QMessageBox>

#include "dialogs/progress/small_widgets.h"

namespace orb::internal {

void warnRefused(QWidget* dialog, const QString& message) {
    QMessageBox::warning(dialog, messageBoxTitle(), message, QMessageBox::Ok);
}

}  // namespace orb::internal
