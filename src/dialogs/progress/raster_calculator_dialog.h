#pragma once

// RasterCalculatorDialog: the modal dialog in which the user edits a chunk's raster transform: a
// band formula over the bands of the chunk's imagery (B1, B2, ...), and the value range through
// which the formula's value is shown. It works on copies of the chunk's transform and
// calibration and hands the chunk fresh copies on apply, so nothing the chunk holds is ever
// changed in place.
//
//   auto transform = chunk->frameBase()->rasterTransform();  // or a reset ColorTransform
//   RasterCalculatorDialog dialog(window);
//   dialog.transform = transform ? makeColorTransform(*transform) : fresh;
//   dialog.calibration = ...;  dialog.chunk = chunk.get();
//   if (dialog.analyzeBands()) dialog.exec();
//
// Formula editing: the operator buttons insert their text at the cursor (functions as "sqrt()"
// with the cursor between the parentheses), a band activated in the list inserts "B<n>"; the
// status says "Expression valid" or "Expression invalid" as the text changes. Apply stores the
// formula (refusing one that does not parse with "Please enter a valid expression"), the range
// (refusing a minimum not below the maximum, which no palette can span), the interpolation and
// enabled flags; an empty formula removes the chunk's transform. The five most recent formulas
// live in the setting "recentRasterExpressions". Texts in the context "RasterCalculatorDialog".
//
// Owns: its form and its copies. Borrows: the chunk, which outlives the dialog.
// Threads: the interface thread; analyzeBands runs its job behind a progress dialog.
// Fails: analyzeBands false (with the failure shown) for a missing chunk or an aborted analysis.

#include "document/model/color_transform.h"

#include <QDialog>

#include <memory>
#include <set>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTabWidget;

namespace orb {

class Chunk;
class HistogramWidget;
class ProgressCallback;

class RasterCalculatorDialog : public QDialog {
    Q_OBJECT

  public:
    explicit RasterCalculatorDialog(QWidget* parent = nullptr);
    ~RasterCalculatorDialog() override;

    // The working copies, set by the opener before analyzeBands.
    std::shared_ptr<ColorTransform> transform;
    std::shared_ptr<CirCalibration> calibration;
    // The chunk whose transform is edited. Borrowed.
    Chunk* chunk = nullptr;

    // Finds the bands of the chunk's imagery behind a progress dialog; false, with the failure
    // shown, when the dialog must not be shown.
    bool analyzeBands();
    // The job: the band names of every sensor's planes, merged into band sets. Fails: null_chunk.
    void analyzePhotos(const ProgressCallback& progress);
    // Element k holds the names found for band B(k + 1), sorted and unique.
    const std::vector<std::set<std::string>>& bands() const { return bands_; }

    // Stores the edits into the chunk; false (nothing stored) for an invalid formula or range.
    bool apply();
    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void updateExpressionStatus();
    void onExpressionEdited();
    void onBandActivated(QListWidgetItem* item);
    void onModified();

  private:
    void insertText(const QString& text, int cursorBack);
    void fillBandList();

    std::vector<std::set<std::string>> bands_;
    QTabWidget* tabs_ = nullptr;
    QListWidget* listBands_ = nullptr;
    QComboBox* comboExpression_ = nullptr;
    QCheckBox* checkEnable_ = nullptr;
    QCheckBox* checkInterpolate_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    HistogramWidget* histogramValue_ = nullptr;
    QLineEdit* editMin_ = nullptr;
    QLineEdit* editMax_ = nullptr;
    QPushButton* applyButton_ = nullptr;
};

}  // namespace orb
