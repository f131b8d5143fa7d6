#pragma once

// The read-only dialog of a model's measured area and volume ("Measure Area and Volume"): two
// rows "Area (m^2):" and "Volume (m^3):" with the values in six significant digits ('g' form),
// and a Close button. The program installs it as the measurement's viewer
// (installMeshMetricsViewer). Texts in the context "MeshMetricsDialog".
//
// Borrows: nothing; the values are copied. Threads: the interface thread. Fails: never.

#include <QDialog>

#include "mesh/kernels/mesh_metrics.h"

class QLineEdit;

namespace orb {

class MeshMetricsDialog : public QDialog {
  public:
    MeshMetricsDialog(const MeshMetrics& metrics, QWidget* parent = nullptr);

    QLineEdit* areaEdit = nullptr;
    QLineEdit* volumeEdit = nullptr;
};

}  // namespace orb
