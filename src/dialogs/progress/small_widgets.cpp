/*
 * Extends Qt's own controls by overriding a few of their methods, and adds helpers that dress
 * dialogs and message boxes. Qt events drive the widgets: a toggled group box runs expand, which
 * hides or shows the children and swaps the height limit, and a resized label cuts its text anew
 * from the stored full text. What has to come back later is saved in the widget before the display
 * changes. The validator keeps nothing between keystrokes and regroups the whole text at each
 * call.
 */
#include "dialogs/progress/small_widgets.h"
#include "foundation/product_title.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QRegularExpression>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <limits>

namespace orb {

namespace {

// The room a title bar takes beside its text, in lines of the title font: the window's icon,
// its close (and other) buttons and the margins between them.
constexpr int kTitleBarAllowanceLines = 4;

// The C locale omits group separators by default, so the option is cleared here; otherwise
// localeToString(1234567) would give 1234567 under that locale.
QLocale groupedLocale() {
    QLocale locale;
    locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
    return locale;
}

}  // namespace

BrightnessSpinBox::BrightnessSpinBox(QWidget* parent) : QDoubleSpinBox(parent) {
    setDecimals(12);
    setRange(0, std::numeric_limits<double>::max());
}

// The rounding comes once, after the power, so a jump of several steps can differ from the same
// number of single ones: ten steps at once from 1 give 6.19, shown as 6.2, while ten single steps
// end at 6.0.
void BrightnessSpinBox::stepBy(int steps) {
    setValue(roundToTwoDigits(value() * std::pow(1.2, steps)));
}

QAbstractSpinBox::StepEnabled BrightnessSpinBox::stepEnabled() const {
    return StepUpEnabled | StepDownEnabled;
}

double BrightnessSpinBox::valueFromText(const QString& text) const {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

QString BrightnessSpinBox::textFromValue(double value) const {
    return QString::number(value, 'g', 6);
}

void CollapsibleGroupBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                             QPainter* painter, const QWidget* widget) const {
    const auto* box = qobject_cast<const QGroupBox*>(widget);
    if (box != nullptr && element == PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(
            box->isChecked() ? PE_IndicatorArrowDown : PE_IndicatorArrowRight, option, painter,
            widget);
        return;
    }
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    if (box != nullptr && frame != nullptr && element == PE_FrameGroupBox) {
        const QRect r = option->rect;
        if (box->isChecked()) {
            qDrawShadeRect(painter, r, option->palette, true, frame->lineWidth,
                           frame->midLineWidth);
        } else {
            qDrawShadeLine(painter, r.left(), r.top() + 1, r.right() + 1, r.top() + 1,
                           option->palette, true, frame->lineWidth, frame->midLineWidth);
        }
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

CollapsibleGroupBox::CollapsibleGroupBox(QWidget* parent) : QGroupBox(parent) {
    setCheckable(true);
    setChecked(true);
    connect(this, &QGroupBox::toggled, this, &CollapsibleGroupBox::expand);
    expandedMaximumHeight_ = maximumHeight();
    style_ = new CollapsibleGroupBoxStyle;
    setStyle(style_);
}

CollapsibleGroupBox::~CollapsibleGroupBox() {
    setStyle(nullptr);  // the style must outlive its use by this widget
    delete style_;
}

// Calls must alternate, as toggled makes them by firing just on a change: a second collapse in a
// row would save the collapsed size and the limit of 16 as the expanded ones.
void CollapsibleGroupBox::expand(bool expanded) {
    if (!expanded) {
        expandedSize_ = size();
    }
    for (QObject* child : children()) {
        if (auto* w = qobject_cast<QWidget*>(child)) {
            w->setVisible(expanded);
        }
    }
    if (expanded) {
        // The limit rises before the resize, because resize is held to the maximum height: in the
        // other order a box saved at 120 would stay 16 high.
        setMaximumHeight(expandedMaximumHeight_);
        if (expandedSize_.isValid()) {
            resize(expandedSize_);
        }
    } else {
        expandedMaximumHeight_ = maximumHeight();
        setMaximumHeight(16);
    }
}

void CollapsibleGroupBox::childEvent(QChildEvent* event) {
    // The child's own constructor may still be running at this point, so nothing beyond its
    // QWidget part is used. The explicit hide also keeps it hidden when the box itself is shown
    // later.
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType()) {
        static_cast<QWidget*>(event->child())->setVisible(isChecked());
    }
    QGroupBox::childEvent(event);
}

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : ElidedLabel(parent) {
    setText(text);
}

QSize ElidedLabel::minimumSizeHint() const {
    // A width of -1 sets no minimum, so a layout may squeeze the label below its text's width and
    // make it shorten.
    return {-1, QLabel::minimumSizeHint().height()};
}

// QLabel::setText is not virtual: a call through a QLabel pointer skips fullText_, and the next
// resize puts the old text back.
void ElidedLabel::setText(const QString& text) {
    fullText_ = text;
    refresh();
}

void ElidedLabel::clear() {
    fullText_.clear();
    QLabel::clear();
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refresh();
}

void ElidedLabel::refresh() {
    const QFontMetrics metrics(font());
    // The base method is named explicitly, since the label's own setText would store the shortened
    // text as the full one and call refresh again without end.
    QLabel::setText(metrics.horizontalAdvance(fullText_) > width()
                        ? metrics.elidedText(fullText_, Qt::ElideRight, width())
                        : fullText_);
}

IntValidator::IntValidator(bool allowSign, QObject* parent)
    : QValidator(parent), allowSign_(allowSign) {}

QValidator::State IntValidator::validate(QString& input, int& position) const {
    static const QRegularExpression kSigned(QRegularExpression::anchoredPattern("[\\+\\-]?\\d*"));
    static const QRegularExpression kUnsigned(QRegularExpression::anchoredPattern("\\d*"));
    const QLocale loc = locale();
    QString text = input.trimmed();
    text.remove(loc.groupSeparator());
    if (!(allowSign_ ? kSigned : kUnsigned).match(text).hasMatch()) {
        if (text.size() == 1) {
            input = loc.toString(0);
            return Acceptable;
        }
        return Invalid;
    }
    if (text.isEmpty() || text == loc.negativeSign() || text == loc.positiveSign()) {
        input = text;
        return Acceptable;
    }
    const int s = text.at(0).isDigit() ? 0 : 1;
    // Working from the right keeps the remaining indices valid. Retyping 1,2345 first strips to
    // 12345, then gets a separator at 2, giving 12,345. Stopping above s leaves no separator
    // straight after a sign.
    for (qsizetype at = text.size() - 3; at > s; at -= 3) {
        text.insert(at, loc.groupSeparator());
    }
    const int d = static_cast<int>(text.size() - input.size());
    // When one separator was added exactly at the cursor, the cursor stays before it: typing 1 in
    // front of 234 gives 1,234 with the position still 1, not 2. Otherwise the cursor moves by the
    // change in length.
    const bool onSeparator =
        position >= 0 && position < text.size() &&
        text.mid(position, loc.groupSeparator().size()) == loc.groupSeparator();
    if (!(onSeparator && d == 1)) {
        position = std::clamp(position + d, s, static_cast<int>(text.size()));
    }
    input = text;
    return Acceptable;
}

QString localeToString(int value) {
    return groupedLocale().toString(value);
}

void warnUser(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, messageBoxTitle(), text, QMessageBox::Ok, parent);
    box.setObjectName("warningBox");
    box.exec();
}

QString messageBoxTitle() {
    return QString::fromUtf8(kProductTitle);
}

QDialogButtonBox* addCentredOkCancel(QDialog* dialog, QVBoxLayout* layout) {
    layout->addStretch();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    layout->addWidget(buttons);
    // Both targets are virtual, so a dialog that overrides accept or reject gets the click.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

void keepTitleWhole(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    const QFontMetrics title(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    // A title 200 pixels wide in a font 20 high needs 200 + 4 * 20 = 280; a minimum of 250 rises
    // to that, one of 300 stays.
    const int needed =
        title.horizontalAdvance(window->windowTitle()) + kTitleBarAllowanceLines * title.height();
    window->setMinimumWidth(std::max(window->minimumWidth(), needed));
}

void withoutDefaultButton(QDialogButtonBox* buttons) {
    for (QAbstractButton* b : buttons->buttons()) {
        // Buttons are treated as they stand at the call, so one added to the box later keeps its
        // own flags.
        if (auto* push = qobject_cast<QPushButton*>(b)) {
            push->setAutoDefault(false);
            push->setDefault(false);
        }
    }
}

void informUser(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, messageBoxTitle(), text, QMessageBox::Ok, parent);
    box.setObjectName("informationBox");
    box.exec();
}

}  // namespace orb
