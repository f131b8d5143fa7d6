/*
 * Turns a sampled elevation profile into segment lengths and a fitted height axis, draws it as a
 * clipped area, and lets the user pan, zoom and read heights. setProfile does the measuring once;
 * after that the handlers change the visible distances d0_ to d1_ and the drag and hover state,
 * while the height axis stays as fitted. The conversions between pixels and axis values divide by
 * the view's extent or the plot's size, so viewUsable or insideView must accept the view before a
 * converted value is relied on.
 */
#include "dialogs/progress/profile_widget.h"

#include "formats/report/unit_format.h"
#include "gui/models/unit_names.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace orb {

namespace {

constexpr int kLeft = 50;
constexpr int kRight = 10;
constexpr int kTopBottom = 20;
constexpr double kProfileWheelBase = 1.002;
constexpr double kProfileNarrowest = 1e-6;
constexpr double kProfileWidest = 1e6;
// Ends the grid loops even if rounding keeps the added step from changing the value.
constexpr int kProfileMostGridLines = 1000;

struct ProfileStep {
    double step;
    int decimals;
    int power;
};
// Rounds the raw spacing down to 1, 2 or 5 times a power of ten. A range of 100 with 4 ticks gives
// raw 25, p 10 and a step of 20. Decimals are counted after scaling by the unit's power: with a
// power of 3 that step needs 2 of them, with a power of 0 none. The range must be positive for the
// logarithms.
ProfileStep profileStep(double range, int ticks, double half) {
    const double raw = range / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    const double step = raw > 5 * p ? 5 * p : (raw > 2 * p ? 2 * p : p);
    const int power = metricPower(half);
    return {step, std::max(0, static_cast<int>(-std::floor(std::log10(raw) - power))), power};
}

QString lengthText(double value, int decimals, int power) {
    return formatLengthText('f', decimals, power, value);
}

}  // namespace

// The limits start inverted, so viewUsable is false until setProfile has run and an early paint
// draws no more than the frame.
ProfileWidget::ProfileWidget(QWidget* parent)
    : QWidget(parent),
      d0_(std::numeric_limits<double>::max()),
      h0_(std::numeric_limits<double>::max()),
      d1_(-std::numeric_limits<double>::max()),
      h1_(-std::numeric_limits<double>::max()) {
    // Without tracking, moves arrive only while a button is held, and the readout would not follow
    // a free mouse.
    setMouseTracking(true);
}

void ProfileWidget::setProfile(const ElevationProfile& profile) {
    profile_ = profile;
    auto& points = profile_.points;
    double cx = 0;
    double cy = 0;
    for (const auto& p : points) {
        cx += p.x;
        cy += p.y;
    }
    if (!points.empty()) {
        cx /= static_cast<double>(points.size());
        cy /= static_cast<double>(points.size());
    }
    double mx = 1;
    double my = 1;
    try {
        const auto [ux, uy] = profile_.crs.metersPerUnit(vector2<double>(cx, cy));
        // Both scales are taken or neither, so one unusable axis cannot leave x and y measured in
        // different units.
        if (std::isfinite(ux) && ux > 0 && std::isfinite(uy) && uy > 0) {
            mx = ux;
            my = uy;
        }
    } catch (const std::exception&) {
        // A system without a usable scale here: measure in its own units.
    }
    // Holds one entry fewer than the points; heightAt and paintEvent rely on entry i joining
    // points i and i + 1.
    segments_.clear();
    length_ = 0;
    for (size_t i = 1; i < points.size(); ++i) {
        const double dx = (points[i].x - points[i - 1].x) * mx;
        const double dy = (points[i].y - points[i - 1].y) * my;
        segments_.push_back(std::sqrt(dx * dx + dy * dy));
        length_ += segments_.back();
    }
    const double noHeight = profile_.noHeight;
    if (profile_.crs.isProjected()) {
        const double factor = profile_.crs.unit().factor;
        if (factor > 0 && std::isfinite(factor)) {
            for (auto& p : points) {
                // Missing heights are recognised by exact comparison, so scaling the marker would
                // turn a gap into a height.
                if (p.z != noHeight) {
                    p.z *= factor;
                }
            }
        }
    }
    // The bounds start crossed: without a finite height hi stays below lo, and the last branch
    // sets the axis to 0 to 1.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& p : points) {
        if (p.z != noHeight && std::isfinite(p.z)) {
            lo = std::min(lo, p.z);
            hi = std::max(hi, p.z);
        }
    }
    if (hi > lo) {
        // Heights from 10 to 20 give an axis from 9.5 to 20.5.
        h0_ = lo - 0.05 * (hi - lo);
        h1_ = hi + 0.05 * (hi - lo);
    } else if (hi == lo) {
        h0_ = lo - 0.5;  // a flat profile: shown at its height, not clipped into 0..1
        h1_ = hi + 0.5;
    } else {
        h0_ = 0;
        h1_ = 1;
    }
    d0_ = 0;
    // A profile of zero length leaves d1_ equal to d0_, which viewUsable rejects, so nothing is
    // divided by that extent in painting.
    d1_ = length_;
    update();
}

double ProfileWidget::heightAt(double distance) const {
    const auto& points = profile_.points;
    if (points.empty()) {
        return 0;
    }
    if (distance < 0 || points.size() < 2) {
        return profile_.noHeight;
    }
    // What is left of the distance after the segments already passed. With 25 m segments, 30 m
    // leaves 5 m in the second one.
    double r = distance;
    for (size_t i = 0; i < segments_.size(); ++i) {
        const double len = segments_[i];
        // The strict comparison skips segments of zero length, which would divide by zero below,
        // and gives a shared boundary to the segment after it.
        if (len > r) {
            const double a = points[i].z;
            const double b = points[i + 1].z;
            if (a == profile_.noHeight || b == profile_.noHeight) {
                return profile_.noHeight;
            }
            return (1 - r / len) * a + (r / len) * b;
        }
        r -= len;
    }
    return profile_.noHeight;
}

bool ProfileWidget::plotEmpty() const {
    // The insets take 50 + 10 columns and 20 + 20 rows; one more of each is the smallest plot.
    return width() < 61 || height() < 41;
}

bool ProfileWidget::viewUsable() const {
    return !plotEmpty() && d1_ > d0_ && h1_ > h0_ && std::isfinite(d1_ - d0_) &&
           std::isfinite(h1_ - h0_);
}

double ProfileWidget::distanceAt(double px) const {
    return d0_ + (px - kLeft) * (d1_ - d0_) / (width() - kLeft - kRight);
}

double ProfileWidget::heightAtRow(double py) const {
    const double bottom = height() - kTopBottom - 1;
    return h0_ + (bottom - py) * (h1_ - h0_) / (height() - 2 * kTopBottom);
}

// Inverse of distanceAt. In a widget 400 wide showing 0 to 100 m, the plot has 340 columns and 50
// m falls on 50 + 170 = 220.
double ProfileWidget::columnOf(double distance) const {
    return kLeft + (distance - d0_) * (width() - kLeft - kRight) / (d1_ - d0_);
}

double ProfileWidget::rowOf(double h) const {
    return kTopBottom + (h1_ - h) * (height() - 2 * kTopBottom) / (h1_ - h0_);
}

bool ProfileWidget::insideView(double distance, double h) const {
    // viewUsable comes first because callers convert the mouse position before asking; values
    // computed from an unusable view are dropped here.
    return viewUsable() && distance >= d0_ && distance <= d1_ && h >= h0_ && h <= h1_;
}

void ProfileWidget::mousePressEvent(QMouseEvent* event) {
    const double d = distanceAt(event->position().x());
    const double h = heightAtRow(event->position().y());
    if (event->button() == Qt::LeftButton && insideView(d, h)) {
        panning_ = true;
        // The distance grabbed, which mouseMoveEvent keeps under the cursor until release.
        panAnchor_ = d;
    }
}

void ProfileWidget::mouseMoveEvent(QMouseEvent* event) {
    if (!viewUsable()) {
        return;
    }
    double d = distanceAt(event->position().x());
    const double h = heightAtRow(event->position().y());
    if (panning_) {
        // Pressing at 50 m and moving to where the view reads 60 m shifts by -10, so 0 to 100
        // becomes -10 to 90.
        const double shift = panAnchor_ - d;
        d0_ += shift;
        d1_ += shift;
        // d was read in the view before the shift; in the new one the cursor is at the anchor
        // again.
        d = panAnchor_;
    }
    if (!insideView(d, h)) {
        hoverValid_ = false;
    } else {
        hoverDistance_ = d;
        hoverHeight_ = heightAt(d);
        hoverValid_ = hoverHeight_ != profile_.noHeight;
    }
    update();
}

void ProfileWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        panning_ = false;
    }
}

void ProfileWidget::wheelEvent(QWheelEvent* event) {
    const double d = distanceAt(event->position().x());
    const double h = heightAtRow(event->position().y());
    if (!insideView(d, h)) {
        return;
    }
    // A positive delta narrows the view: 120 gives 1.002 to the power -120, about 0.79 of the
    // width.
    const double factor = std::pow(kProfileWheelBase, -event->angleDelta().y());
    // Bounded as the histogram's: the grid step must stay above the distances' rounding step.
    const double span = length_ > 0 ? length_ : 1.0;
    // Neighbouring doubles near a distance differ by about epsilon times its size; this keeps
    // around a million such steps in the view.
    const double ulpFloor = 1e6 * std::numeric_limits<double>::epsilon() *
                            std::max({std::abs(d0_), std::abs(d1_), std::abs(d)});
    const double width = d1_ - d0_;
    const double target = std::clamp(width * factor, std::max(kProfileNarrowest * span, ulpFloor),
                                     kProfileWidest * span);
    // Recomputed from the clamped width, so at a limit the view stops zooming instead of drifting.
    // Scaling both sides about d keeps it under the cursor: 0 to 100 with d at 40 and 0.5 applied
    // becomes 20 to 70.
    const double applied = target / width;
    d0_ = d - (d - d0_) * applied;
    d1_ = d + (d1_ - d) * applied;
    update();
}

void ProfileWidget::leaveEvent(QEvent*) {
    hoverValid_ = false;
    update();
}

void ProfileWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (plotEmpty()) {
        return;
    }
    const int left = kLeft;
    const int top = kTopBottom;
    const int right = width() - kRight - 1;
    const int bottom = height() - kTopBottom - 1;
    const int pw = width() - kLeft - kRight;
    const int ph = height() - 2 * kTopBottom;
    painter.setPen(Qt::black);
    painter.drawRect(left, top, right - left, bottom - top);
    if (!viewUsable()) {
        return;
    }
    QPen gridPen(QColor(192, 192, 192));
    gridPen.setStyle(Qt::DashLine);
    const int ascent = painter.fontMetrics().ascent();

    // Aims at one grid line per 80 pixels, and no fewer than two ticks. Half the upper limit
    // selects the unit for all labels of the axis.
    const ProfileStep ds = profileStep(d1_ - d0_, std::max(2, pw / 80), d1_ / 2);
    int lines = 0;
    // Starts at the first multiple of the step inside the view, so lines stay on round values
    // while panning: from -10 with a step of 20 the first is 0.
    for (double t = std::ceil(d0_ / ds.step) * ds.step; t < d1_ && lines < kProfileMostGridLines;
         t += ds.step, ++lines) {
        const double x = columnOf(t);
        painter.setPen(gridPen);
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        painter.setPen(Qt::black);
        const QString label = lengthText(t, ds.decimals, ds.power);
        painter.drawText(static_cast<int>(x - painter.fontMetrics().horizontalAdvance(label) / 2.0),
                         bottom + 2 + ascent, label);
    }
    const ProfileStep hs = profileStep(h1_ - h0_, std::max(2, ph / 80), h1_ / 2);
    lines = 0;
    for (double t = std::ceil(h0_ / hs.step) * hs.step; t < h1_ && lines < kProfileMostGridLines;
         t += hs.step, ++lines) {
        const double y = bottom - (t - h0_) * ph / (h1_ - h0_);
        painter.setPen(gridPen);
        painter.drawLine(QPointF(left, y), QPointF(right, y));
        painter.setPen(Qt::black);
        const QString label = lengthText(t, hs.decimals, hs.power);
        painter.drawText(left - painter.fontMetrics().horizontalAdvance(label) - 2,
                         static_cast<int>(y + ascent / 2.0), label);
    }

    // The area: every sample with a height at its own distance, closed down to the bottom row.
    QPolygonF polygon;
    double distance = 0;
    double lastDistance = 0;
    const auto& points = profile_.points;
    for (size_t i = 0; i < points.size(); ++i) {
        if (i > 0) {
            // Advances for samples without height too, so the next one with a height still lands
            // at its true distance.
            distance += segments_[i - 1];
        }
        if (points[i].z == profile_.noHeight) {
            continue;
        }
        if (polygon.isEmpty()) {
            polygon << QPointF(columnOf(distance), bottom);
        }
        polygon << QPointF(columnOf(distance), rowOf(points[i].z));
        lastDistance = distance;
    }
    if (!polygon.isEmpty()) {
        // Closes under the last sample that had a height, not under the profile's end.
        polygon << QPointF(columnOf(lastDistance), bottom);
        QPainterPath area;
        area.setFillRule(Qt::OddEvenFill);
        area.addPolygon(polygon);
        area.closeSubpath();
        QPainterPath plot;
        plot.addRect(QRectF(left, top, pw, ph));
        painter.setPen(areaPen_);
        painter.setBrush(areaBrush_);
        // Zooming and panning put parts of the polygon outside the plot; the intersection keeps
        // them off the labels.
        painter.drawPath(area.intersected(plot));
    }

    // Checked again because a wheel turn moves the view without updating the hover position.
    if (hoverValid_ && hoverDistance_ >= d0_ && hoverDistance_ <= d1_ && hoverHeight_ >= h0_ &&
        hoverHeight_ <= h1_) {
        QPen pen(QColor(204, 128, 128, 128), 2);
        pen.setStyle(Qt::DashLine);
        painter.setPen(pen);
        const double x = columnOf(hoverDistance_);
        painter.drawLine(QPointF(x, top), QPointF(x, bottom));
        // Precision follows the distance zoom: a view 100 m wide gives no decimals, one 5 m wide
        // gives two.
        const int decimals =
            std::max(0, static_cast<int>(-std::floor(std::log10((d1_ - d0_) / 100))));
        const QString text = lengthText(hoverHeight_, decimals, metricPower(hoverHeight_ / 2));
        const QPoint anchor(static_cast<int>(x) + 4, static_cast<int>(rowOf(hoverHeight_)) - 4);
        QRect box = painter.fontMetrics().boundingRect(text);
        box.moveBottomLeft(anchor);
        painter.setPen(Qt::black);
        painter.setBrush(QColor(255, 255, 220));
        painter.drawRect(box.adjusted(-2, -2, 2, 2));
        painter.drawText(box, Qt::AlignLeft | Qt::AlignBottom | Qt::TextSingleLine, text);
    }
}

}  // namespace orb
