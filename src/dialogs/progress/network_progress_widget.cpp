/*
 * Builds a header, a bar and a footer once, then rewrites all three from the task record passed to
 * setStatus. The accessors read the child widgets back, so they report what is displayed; until
 * the first setStatus call that is the placeholder texts.
 */
#include "dialogs/progress/network_progress_widget.h"

#include "dialogs/progress/format_duration.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace orb {

NetworkProgressWidget::NetworkProgressWidget(QWidget* parent, QByteArray context)
    : QWidget(parent), context_(std::move(context)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    header_ = new QLabel(QStringLiteral("Header"), this);
    bar_ = new QProgressBar(this);
    bar_->setRange(0, 100);
    bar_->setFixedHeight(12);
    footer_ = new QLabel(QStringLiteral("Footer"), this);
    layout->addWidget(header_);
    layout->addWidget(bar_);
    layout->addWidget(footer_);
}

// The text is the lookup key, and the %1 and %2 markers are filled in after translation, so a
// translation may reorder them.
QString NetworkProgressWidget::translated(const char* text) const {
    return QCoreApplication::translate(context_.constData(), text);
}

void NetworkProgressWidget::setStatus(const QString& title, const ControlClient::TaskProgress& t) {
    const QString name = title.isEmpty() ? QString::fromUtf8(t.name) : title;
    // Sums in 64 bits: the counters are the server's, and any int is possible.
    const qint64 nodesAll = qint64(t.nodes_active) + qint64(t.nodes_waiting);
    QString counters = translated("%1/%2 completed").arg(t.items_done).arg(t.items_total) +
                       QStringLiteral(", ") +
                       translated("%1/%2 nodes active").arg(t.nodes_active).arg(nodesAll);
    if (t.nodes_failed != 0) {
        counters += QStringLiteral(", ") + translated("%1 failures").arg(t.nodes_failed);
    }
    header_->setText(name + QStringLiteral(" (") + counters + QStringLiteral(")"));

    // A NaN would pass through clamp unchanged, and converting it to int is undefined, so a value
    // that isn't finite becomes 0, infinity included. Truncating keeps 99.99 at 99: the bar is
    // full only at 100.
    const double p = std::isfinite(t.progress) ? std::clamp(t.progress, 0.0, 100.0) : 0.0;
    bar_->setValue(static_cast<int>(std::trunc(p)));
    bar_->setVisible(t.status == InProgress);

    if (t.status == Pending) {
        footer_->setText(translated("Waiting..."));
        return;
    }
    QString footer = formatDuration(t.time_elapsed) + QLatin1Char(' ') + translated("elapsed");
    // A finished or paused task may still carry a remaining time; it is left out.
    if (t.status == InProgress && t.time_left > 0) {
        footer += QStringLiteral(", ") + formatDuration(t.time_left) + QLatin1Char(' ') +
                  translated("left");
    }
    footer_->setText(footer);
}

QString NetworkProgressWidget::headerText() const {
    return header_->text();
}

QString NetworkProgressWidget::footerText() const {
    return footer_->text();
}

int NetworkProgressWidget::barValue() const {
    return bar_->value();
}

// isHidden() reflects the setVisible() call even while the window itself isn't shown, when
// isVisible() would be false.
bool NetworkProgressWidget::isBarVisible() const {
    return !bar_->isHidden();
}

}  // namespace orb
