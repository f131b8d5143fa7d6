#pragma once

// ProfileWidget: the elevation profile along a shape: height over distance, drawn as a filled
// area under the height line with metric axes, and the height under the mouse in a small box.
// The shape measurement dialog hands it the profile it sampled from the elevation model; the
// user drags the distance axis with the left button and zooms it with the wheel.
//
// Conventions: distances are metres along the polyline, from the system's local scale at the
// profile's centre (metersPerUnit); heights are converted to metres for projected systems and
// taken as they are otherwise. A sample whose z equals noHeight has no height: the area bridges
// it and the readout is hidden over a segment touching it. The height axis is fitted once per
// profile: 5 % beyond the lowest and highest heights; equal heights get a range of one unit
// centred on them, so a flat profile is drawn at its height rather than clipped; no heights give
// 0 to 1. Zoom is bounded (a millionth to a million times the profile's length), so the grid
// always ends. The plot is inset 50 pixels left, 10 right, 20 at top and bottom.
//
// Owns: a copy of the profile. Threads: the interface thread. Fails: never; a system whose scale
// cannot be computed measures one metre per unit.

#include "crs/coordinate_system.h"
#include "foundation/vector.h"

#include <QBrush>
#include <QPen>
#include <QWidget>

#include <limits>
#include <vector>

namespace orb {

// Heights sampled along a shape.
struct ElevationProfile {
    // The elevation model's system; x and y of the points are in its coordinates.
    CoordinateSystem crs;
    // Samples in order along the shape: x, y and the height z (noHeight: none).
    std::vector<vector3<double>> points;
    // The shape is closed (its last point returns to the first).
    bool closed = false;
    // The z of a sample without height.
    double noHeight = std::numeric_limits<double>::max();
};

class ProfileWidget : public QWidget {
    Q_OBJECT

  public:
    explicit ProfileWidget(QWidget* parent = nullptr);

    // Takes a new profile, fits the view to its whole length and heights, and repaints.
    void setProfile(const ElevationProfile& profile);
    // The profile's height (metres for projected systems) at `distance` metres along it;
    // noHeight before the start, past the end, over a segment touching a sample without height,
    // and for fewer than two points (0 without points).
    double heightAt(double distance) const;
    // Total length in metres.
    double length() const { return length_; }

    double viewDistanceMinimum() const { return d0_; }
    double viewDistanceMaximum() const { return d1_; }
    double viewHeightMinimum() const { return h0_; }
    double viewHeightMaximum() const { return h1_; }
    // The readout shown, and the height it shows.
    bool isReadoutShown() const { return hoverValid_; }
    double readoutHeight() const { return hoverHeight_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool plotEmpty() const;
    bool viewUsable() const;
    double distanceAt(double px) const;
    double heightAtRow(double py) const;
    double columnOf(double distance) const;
    double rowOf(double height) const;
    bool insideView(double distance, double height) const;

    ElevationProfile profile_;
    std::vector<double> segments_;  // length of segment i (from point i to i + 1), metres
    double length_ = 0;
    double d0_;
    double h0_;
    double d1_;
    double h1_;
    bool panning_ = false;
    double panAnchor_ = 0;
    bool hoverValid_ = false;
    double hoverDistance_ = 0;
    double hoverHeight_ = 0;
    QBrush areaBrush_{Qt::yellow, Qt::SolidPattern};
    QPen areaPen_{Qt::black, 1};
};

}  // namespace orb
