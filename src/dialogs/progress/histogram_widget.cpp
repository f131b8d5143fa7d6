/*
 * Draws a histogram as a filled curve and lets the mouse select values, pan and zoom. All of it
 * rests on one view, x0_..x1_ for values and y0_..y1_ for counts: setHistogram fits it, panning
 * and the wheel change its value axis, and four small functions convert between it and pixels. The
 * event handlers update this state and ask for a repaint, and paintEvent draws everything anew
 * from it. The conversions divide by the view's or the plot's size, so their results count only
 * while viewUsable holds. first_ and second_ are kept in the order they were dragged and are
 * sorted when emitted or drawn as a band.
 */
#include "dialogs/progress/histogram_widget.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orb {

namespace {

// plotEmpty repeats these margins as plain numbers, so change both together.
constexpr int kMarginX = 8;
constexpr int kMarginY = 16;
constexpr double kEdgePixels = 5;
// Zoom factor for one unit of wheel delta: a notch of 120 scales the range by 1.002^-120, about
// 0.787.
constexpr double kWheelBase = 1.002;
// Bounds of the value range against the histogram's own range.
constexpr double kNarrowest = 1e-6;
constexpr double kWidest = 1e6;
// Grid lines drawn at most, whatever the view: a guard for views no zoom should reach.
constexpr int kMostGridLines = 1000;

// The grid step and label decimals for a range shown over `ticks` cells.
struct AxisStep {
    double step;
    int decimals;
};
// Rounds the raw cell size down to 1, 2 or 5 times a power of ten, so there are at least about
// `ticks` cells. A range of 4 over 3 ticks gives raw 1.33, step 1 and no decimals; 0.4 over 3
// gives step 0.1 and one decimal. `range` must be positive for the logarithm.
AxisStep axisStep(double range, int ticks) {
    const double raw = range / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw > 5 * p ? 5 * p : (raw > 2 * p ? 2 * p : p);
    return {step, std::max(0, static_cast<int>(-std::floor(std::log10(raw))))};
}

// Draws `text` centred on `column`, kept inside the widget's width, with its baseline at `y`.
void drawClampedLabel(QPainter& painter, const QString& text, double column, int y, int width) {
    const int w = painter.fontMetrics().horizontalAdvance(text);
    int left = static_cast<int>(column - w / 2.0);
    // The lower bound is applied last, so a text wider than the widget starts at 0 and is cut at
    // its right end.
    left = std::max(0, std::min(left, width - w));
    painter.drawText(left, y, text);
}

}  // namespace

// The view starts inverted (minimum above maximum), which keeps viewUsable false until
// setHistogram is called. Mouse tracking delivers moves without a pressed button, which the hover
// line and the edge cursor need.
HistogramWidget::HistogramWidget(QWidget* parent)
    : QWidget(parent),
      x0_(std::numeric_limits<double>::max()),
      y0_(std::numeric_limits<double>::max()),
      x1_(-std::numeric_limits<double>::max()),
      y1_(-std::numeric_limits<double>::max()) {
    setMouseTracking(true);
}

void HistogramWidget::setHistogram(const Histogram& histogram) {
    histogram_ = histogram;
    const auto& bins = histogram_.bins;
    double peak = 0;
    for (double c : bins) {
        if (std::isfinite(c)) {
            peak = std::max(peak, c);
        }
    }
    // Leaves a tenth of headroom above the peak: 100 gives a count axis up to 110. Without any
    // positive count the axis becomes 0..1, so its height is never zero.
    peak *= 1.1;
    if (bins.empty() || !(peak > 0)) {
        peak = 1;
    }
    x0_ = histogram_.min;
    x1_ = histogram_.max;
    y0_ = 0;
    y1_ = peak;
    const auto first = std::find_if(bins.begin(), bins.end(), [](double c) { return c != 0; });
    if (first != bins.end()) {
        const auto last = std::find_if(bins.rbegin(), bins.rend(), [](double c) { return c != 0; });
        const double w = (histogram_.max - histogram_.min) / static_cast<double>(bins.size());
        const auto f = static_cast<double>(first - bins.begin());
        const auto l = static_cast<double>(bins.rend() - last - 1);
        // Two bin widths below the first non-empty bin's left edge and one beyond the last one's
        // right edge. With only bin 5 filled, of 10 over 0..10, the view is 3..7; the curve, which
        // reaches zero at the neighbouring centres 4.5 and 6.5, fits inside.
        x0_ = histogram_.min + (f - 2) * w;
        x1_ = histogram_.min + (l + 2) * w;
    }
    update();
}

// Leaves the stored selection as it is; only its use by the mouse and by painting depends on the
// mode.
void HistogramWidget::setSelectionMode(int mode) {
    mode_ = mode;
}

void HistogramWidget::setText(const QString& text) {
    text_ = text;
    update();
}

void HistogramWidget::setSelection(double first, double second) {
    if (mode_ == 0) {
        return;
    }
    first_ = first;
    second_ = second;
    selectionValid_ = true;
    update();
}

// 17 and 33 are twice the margin plus one, so a plot that is not empty has at least one pixel each
// way and the conversions do not divide by zero.
bool HistogramWidget::plotEmpty() const {
    return width() < 17 || height() < 33;
}

bool HistogramWidget::viewUsable() const {
    return !plotEmpty() && x1_ > x0_ && y1_ > y0_ && std::isfinite(x1_ - x0_) &&
           std::isfinite(y1_ - y0_);
}

// For a width of 256 and the view 3..7, column 128 gives 3 + 120 x 4 / 240 = 5. Columns outside
// the plot extrapolate beyond the view.
double HistogramWidget::valueAt(double px) const {
    return x0_ + (px - kMarginX) * (x1_ - x0_) / (width() - 2 * kMarginX);
}

// Rows grow downwards and counts upwards, hence the distance from the plot's bottom row.
double HistogramWidget::countAt(double py) const {
    const double bottom = height() - kMarginY - 1;
    return y0_ + (bottom - py) * (y1_ - y0_) / (height() - 2 * kMarginY);
}

double HistogramWidget::columnOf(double value) const {
    return kMarginX + (value - x0_) * (width() - 2 * kMarginX) / (x1_ - x0_);
}

double HistogramWidget::rowOf(double count) const {
    return kMarginY + (y1_ - count) * (height() - 2 * kMarginY) / (y1_ - y0_);
}

// Checks viewUsable first, so callers may pass values converted through an unusable view. The
// view's borders count as inside.
bool HistogramWidget::insideView(double value, double count) const {
    return viewUsable() && value >= x0_ && value <= x1_ && count >= y0_ && count <= y1_;
}

// The height of the drawn curve: linear between bin centres, with zero for bins outside the
// histogram. With 100 in bin 5 of 10 over 0..10, the value 5 gives t = 4.5 and so half of bin 4
// plus half of bin 5, which is 50.
double HistogramWidget::curveValue(double value) const {
    const auto& bins = histogram_.bins;
    if (bins.empty()) {
        return 0;
    }
    const double w = (histogram_.max - histogram_.min) / static_cast<double>(bins.size());
    if (!(w != 0) || !std::isfinite(w)) {
        return 0;
    }
    const double t = (value - histogram_.min) / w - 0.5;
    if (!std::isfinite(t)) {
        return 0;
    }
    const double i = std::floor(t);
    const auto count = [&](double k) {
        // The range is tested on the double, because converting a negative or too large one to
        // size_t is undefined.
        return k >= 0 && k < static_cast<double>(bins.size()) ? bins[static_cast<size_t>(k)] : 0.0;
    };
    return (1 - (t - i)) * count(i) + (t - i) * count(i + 1);
}

// Gives 1 for first_, 2 for second_ and 0 for neither, measured in pixels so that the grip is
// equally wide at every zoom. At 60 pixels per unit, 0.05 away is 3 pixels and hits; 0.1 is 6 and
// misses. When both are equally near, second_ wins.
int HistogramWidget::edgeAt(double value) const {
    if (mode_ == 0 || !viewUsable()) {
        return 0;
    }
    const double scale = (width() - 2 * kMarginX) / (x1_ - x0_);
    const double d1 = std::abs(value - first_) * scale;
    if (mode_ == 1) {
        return d1 < kEdgePixels ? 1 : 0;
    }
    const double d2 = std::abs(value - second_) * scale;
    if (d2 <= d1) {
        return d2 < kEdgePixels ? 2 : 0;
    }
    return d1 < kEdgePixels ? 1 : 0;
}

// Mode 1 sends first_ twice, because second_ does not follow a dragged cut-off.
void HistogramWidget::emitSelection() {
    if (mode_ == 1) {
        Q_EMIT selectionChanged(first_, first_);
    } else {
        Q_EMIT selectionChanged(std::min(first_, second_), std::max(first_, second_));
    }
}

void HistogramWidget::mousePressEvent(QMouseEvent* event) {
    const double v = valueAt(event->position().x());
    const double c = countAt(event->position().y());
    if (!insideView(v, c)) {
        return;
    }
    if (event->button() == Qt::RightButton) {
        panning_ = true;
        // The value that stays under the pointer for the whole pan.
        panAnchor_ = v;
    } else if (event->button() == Qt::LeftButton && mode_ != 0) {
        const int edge = edgeAt(v);
        if (edge == 0) {
            first_ = v;
            second_ = v;
            selectionValid_ = true;
            // In mode 2 the drag moves second_ while first_ stays at the press, so the range can
            // grow to either side.
            draggedEdge_ = mode_ == 1 ? 1 : 2;
        } else {
            (edge == 1 ? first_ : second_) = v;
            draggedEdge_ = edge;
        }
        emitSelection();
    }
    update();
}

void HistogramWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!viewUsable()) {
        return;
    }
    double v = valueAt(event->position().x());
    const double c = countAt(event->position().y());
    if (panning_) {
        // Shifts the view until the anchor is under the pointer again. With anchor 5 and a pointer
        // now reading 4.5, the view 3..7 becomes 3.5..7.5. `v` was read through the old view, so
        // it is set to the anchor.
        const double shift = panAnchor_ - v;
        x0_ += shift;
        x1_ += shift;
        v = panAnchor_;
    }
    hoverValid_ = insideView(v, c);
    hoverValue_ = v;
    // The value is not clamped: dragging beyond the plot's side selects values outside the view.
    if (draggedEdge_ != 0) {
        (draggedEdge_ == 1 ? first_ : second_) = v;
        emitSelection();
    }
    const bool onEdge = edgeAt(v) != 0;
    // ownCursor_ limits cursor calls to actual changes, and it also hides the hover line in
    // paintEvent.
    if (onEdge && !ownCursor_) {
        setCursor(Qt::SplitHCursor);
        ownCursor_ = true;
    } else if (!onEdge && ownCursor_) {
        unsetCursor();
        ownCursor_ = false;
    }
    update();
}

// Has no position check, so a drag or pan also ends when the button is released outside the plot.
void HistogramWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        panning_ = false;
    } else if (event->button() == Qt::LeftButton) {
        draggedEdge_ = 0;
    }
}

void HistogramWidget::wheelEvent(QWheelEvent* event) {
    const double v = valueAt(event->position().x());
    const double c = countAt(event->position().y());
    if (!insideView(v, c)) {
        return;
    }
    const double factor = std::pow(kWheelBase, -event->angleDelta().y());
    // Bounded zoom: too narrow a range makes the grid step vanish below the values' rounding step
    // (the grid loop would never end); too wide a one overflows.
    const double span = std::abs(histogram_.max - histogram_.min) > 0
                            ? std::abs(histogram_.max - histogram_.min)
                            : 1.0;
    const double ulpFloor = 1e6 * std::numeric_limits<double>::epsilon() *
                            std::max({std::abs(x0_), std::abs(x1_), std::abs(v)});
    const double narrowest = std::max(kNarrowest * span, ulpFloor);
    const double widest = kWidest * span;
    const double width = x1_ - x0_;
    const double target = std::clamp(width * factor, narrowest, widest);
    // The factor left after clamping; both sides are scaled by it, so the value under the pointer
    // keeps its column. Halving 3..7 around 4 gives 3.5..5.5.
    const double applied = target / width;
    x0_ = v - (v - x0_) * applied;
    x1_ = v + (x1_ - v) * applied;
    update();
}

void HistogramWidget::leaveEvent(QEvent*) {
    hoverValid_ = false;
    update();
}

void HistogramWidget::drawMarker(QPainter& painter, double value) const {
    if (value < x0_ || value > x1_) {
        return;
    }
    const int top = kMarginY;
    const int bottom = height() - kMarginY - 1;
    const double x = columnOf(value);
    QPen pen(QColor(204, 128, 128, 192), 2);
    // The default square cap would carry the 2-pixel line past the plot's top and bottom.
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(QPointF(x, bottom), QPointF(x, top));
    painter.setPen(Qt::black);
    // Labels resolve about a hundredth of the view: for a range of 4, log10(0.04) rounds down to
    // -2, which gives two decimals.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10((x1_ - x0_) / 100))));
    drawClampedLabel(painter, QString::number(value, 'f', decimals), x, top - 2, width());
}

void HistogramWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (plotEmpty()) {
        return;
    }
    const int left = kMarginX;
    const int top = kMarginY;
    const int right = width() - kMarginX - 1;
    const int bottom = height() - kMarginY - 1;
    const int pw = width() - 2 * kMarginX;
    const int ph = height() - 2 * kMarginY;
    painter.setPen(Qt::black);
    // The frame comes before the viewUsable check, so it appears even before a histogram is set.
    painter.drawRect(left, top, right - left, bottom - top);
    if (!viewUsable()) {
        return;
    }

    // Aims at one cell per 80 pixels and at least two: 240 pixels give 3, so the view 3..7 gets
    // step 1 with lines at 3, 4, 5 and 6.
    const AxisStep axis = axisStep(x1_ - x0_, std::max(2, pw / 80));
    QPen gridPen(QColor(192, 192, 192));
    gridPen.setStyle(Qt::DashLine);
    const int ascent = painter.fontMetrics().ascent();
    int lines = 0;
    for (double t = std::ceil(x0_ / axis.step) * axis.step; t < x1_ && lines < kMostGridLines;
         t += axis.step, ++lines) {
        const double x = columnOf(t);
        painter.setPen(gridPen);
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        painter.setPen(Qt::black);
        drawClampedLabel(painter, QString::number(t, 'f', axis.decimals), x, bottom + 2 + ascent,
                         width());
    }
    // Horizontal lines reuse the vertical lines' pixel spacing, counted from the bottom, so the
    // cells are square and the lines do not mark round counts.
    const double cell = pw * axis.step / (x1_ - x0_);
    painter.setPen(gridPen);
    lines = 0;
    for (double offset = cell; offset < ph && lines < kMostGridLines; offset += cell, ++lines) {
        painter.drawLine(QPointF(left, bottom - offset), QPointF(right, bottom - offset));
    }

    painter.setRenderHint(QPainter::Antialiasing, true);
    const auto& bins = histogram_.bins;
    const auto firstIt = std::find_if(bins.begin(), bins.end(), [](double c) { return c != 0; });
    if (firstIt != bins.end()) {
        const auto lastIt =
            std::find_if(bins.rbegin(), bins.rend(), [](double c) { return c != 0; });
        const long f = firstIt - bins.begin();
        const long l = static_cast<long>(bins.size()) - 1 - (lastIt - bins.rbegin());
        const double w = (histogram_.max - histogram_.min) / static_cast<double>(bins.size());
        const auto centre = [&](long i) { return histogram_.min + (i + 0.5) * w; };
        const auto count = [&](long i) {
            return i >= 0 && i < static_cast<long>(bins.size()) ? bins[static_cast<size_t>(i)]
                                                                : 0.0;
        };
        // The curve's ends, one bin centre beyond the non-empty bins where it is zero, or the
        // view's borders if these come first.
        const double L = std::max(x0_, centre(f - 1));
        const double R = std::min(x1_, centre(l + 1));
        QPolygonF polygon;
        const auto point = [&](double v, double c) { return QPointF(columnOf(v), rowOf(c)); };
        // The outline runs from the right end down to the baseline, along it to the left end, then
        // through the bin centres back to the right. A corner at curve height is added where the
        // view cuts the curve off, since centres outside the view are skipped below.
        if (curveValue(R) != 0) {
            polygon << point(R, curveValue(R));
        }
        polygon << point(R, 0) << point(L, 0);
        if (curveValue(L) != 0) {
            polygon << point(L, curveValue(L));
        }
        for (long i = f - 1; i <= l + 1; ++i) {
            const double c = centre(i);
            if (c >= x0_ && c <= x1_) {
                polygon << point(c, count(i));
            }
        }
        QPainterPath path;
        path.setFillRule(Qt::OddEvenFill);
        path.addPolygon(polygon);
        path.closeSubpath();
        painter.save();
        // Keeps the outline's pen within the plot; restore then drops the clip, so marker labels
        // can be drawn in the margin.
        painter.setClipRect(QRect(left, top, pw, ph));
        painter.setPen(QPen(line_.isValid() ? line_ : QColor(Qt::black), 1));
        painter.setBrush(fill_.isValid() ? fill_ : QColor(Qt::gray));
        painter.drawPath(path);
        painter.restore();
    }

    if (selectionValid_) {
        if (mode_ == 1) {
            drawMarker(painter, first_);
        } else if (mode_ == 2) {
            const double lo = std::min(first_, second_);
            const double hi = std::max(first_, second_);
            // The band is drawn only if it overlaps the view, and is cut to it; drawMarker leaves
            // out an end that lies outside.
            if (!(hi < x0_ || lo > x1_)) {
                const double a = columnOf(std::max(x0_, lo));
                const double b = columnOf(std::min(x1_, hi));
                painter.fillRect(QRectF(a, top, b - a, ph), QColor(176, 128, 128, 128));
                drawMarker(painter, first_);
                drawMarker(painter, second_);
            }
        }
    }
    // The range is tested again because a wheel turn or a new histogram can move the view after
    // hoverValue_ was stored.
    if (!ownCursor_ && hoverValid_ && hoverValue_ >= x0_ && hoverValue_ <= x1_) {
        QPen pen(QColor(204, 128, 128, 128), 2);
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        const double x = columnOf(hoverValue_);
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
    }
    // Drawn last, so the curve and the band do not cover it.
    if (!text_.isEmpty()) {
        painter.setPen(Qt::black);
        painter.drawText(left + 5, top + 16, text_);
    }
}

}  // namespace orb
