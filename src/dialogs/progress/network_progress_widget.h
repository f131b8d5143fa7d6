#pragma once

// NetworkProgressWidget: one task of a network batch in three lines: a header with the task's
// title and counters ("Build Dense Cloud (12/40 completed, 3/4 nodes active, 2 failures)"), a
// thin progress bar shown only while the task is in progress, and a footer with the elapsed and
// remaining time ("00:02:05 elapsed, 00:04:50 left", or "Waiting..." for a pending task). The
// desktop program's network progress dialog shows one per task row; the monitor shows the same
// widget as TaskStatusWidget in its batch details dialog.
//
// Conventions: the widget keeps no state between updates. Its texts are translated in the
// context given at construction (the hosting dialog's: "NetworkProgressDialog" in the desktop
// program, "BatchDetailsDialog" in the monitor); the separators are not translated.
//
// Owns: its three children. Threads: the interface thread only. Fails: never; any record is shown.

#include "network/protocol/control_client.h"

#include <QByteArray>
#include <QWidget>

class QLabel;
class QProgressBar;

namespace orb {

class NetworkProgressWidget : public QWidget {
    Q_OBJECT

  public:
    explicit NetworkProgressWidget(QWidget* parent = nullptr,
                                   QByteArray context = "NetworkProgressDialog");

    // Redraws the three lines from `title` (empty: the task's own name) and the task record.
    void setStatus(const QString& title, const ControlClient::TaskProgress& task);

    QString headerText() const;
    QString footerText() const;
    // The bar's value; whether it shows is isBarVisible().
    int barValue() const;
    bool isBarVisible() const;

  private:
    QString translated(const char* text) const;

    QByteArray context_;
    QLabel* header_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* footer_ = nullptr;
};

}  // namespace orb
