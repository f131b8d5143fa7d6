#include "dialogs/import/internal/warning.h"

#include <QMessageBox>

namespace orb::internal {

void warnRefused(QWidget* dialog, const QString& message) {
    QMessageBox::warning(dialog, QStringLiteral("Kestrin Orbisculp"), message, QMessageBox::Ok);
}

}  // namespace orb::internal
