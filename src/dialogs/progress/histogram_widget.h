#pragma once

// HistogramWidget: a value histogram drawn as a filled curve over a grid with value labels, on
// which the user picks one cut-off value (mode 1) or a value range (mode 2) with the left button,
// pans the value axis with the right button and zooms it with the wheel. The raster calculator
// embeds three (two cut-offs for the colour calibration, one range for the formula's values).
//
// Conventions: values are in the units of the histogram's value axis, the vertical axis is the bin
// count. The plot area is inset 8 pixels left and right and 16 at top and bottom; a value v lies
// at column 8 + (v - x0) x pw / (x1 - x0). The count axis is fitted by setHistogram and never
// panned or zoomed. Zoom is bounded: the value range stays at least a millionth of the
// histogram's range (and far above the rounding step of its values) and at most a million times
// it, so the grid always has a finite number of lines.
//
// Owns: a copy of the histogram. Threads: the interface thread. Fails: never; a histogram without
// bins draws the frame and grid only, and any value pair is accepted as a selection.

#include "image/processing/histogram.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace orb {

class HistogramWidget : public QWidget {
    Q_OBJECT

  public:
    explicit HistogramWidget(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {256, 192}; }
    QSize minimumSizeHint() const override { return {128, 64}; }

    // Copies the histogram, fits the view to its non-empty bins and repaints.
    void setHistogram(const Histogram& histogram);
    // 0 no selection, 1 one cut-off value, 2 a value range. Does not repaint.
    void setSelectionMode(int mode);
    int selectionMode() const { return mode_; }
    void setFillColor(const QColor& color) { fill_ = color; }
    void setLineColor(const QColor& color) { line_ = color; }
    // The status text drawn in the plot's top-left corner; repaints.
    void setText(const QString& text);
    // Sets the selection (in mode 1 only `first` counts) and repaints; nothing in mode 0. Never
    // emits selectionChanged.
    void setSelection(double first, double second);

    // The shown value range.
    double viewMinimum() const { return x0_; }
    double viewMaximum() const { return x1_; }
    bool hasSelection() const { return selectionValid_; }
    double firstValue() const { return first_; }
    double secondValue() const { return second_; }

  Q_SIGNALS:
    // The lower and upper value (both the cut-off in mode 1), after a press or drag changed them.
    void selectionChanged(double lower, double upper);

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
    double valueAt(double px) const;
    double countAt(double py) const;
    double columnOf(double value) const;
    double rowOf(double count) const;
    bool insideView(double value, double count) const;
    double curveValue(double value) const;
    int edgeAt(double value) const;
    void emitSelection();
    void drawMarker(class QPainter& painter, double value) const;

    QColor fill_;
    QColor line_;
    Histogram histogram_;
    QString text_;
    double x0_;
    double y0_;
    double x1_;
    double y1_;
    bool panning_ = false;
    double panAnchor_ = 0;
    bool hoverValid_ = false;
    double hoverValue_ = 0;
    int mode_ = 0;
    bool selectionValid_ = false;
    double first_ = 0;
    double second_ = 0;
    int draggedEdge_ = 0;
    bool ownCursor_ = false;
};

}  // namespace orb
