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
// Palette: the presets "Heat", "NDVI" and "Gray" (and "Custom" for any other list), a list of
// stops (value as the item's text, colour under Qt::UserRole, a swatch as its icon), kept sorted
// by value; stops are added (black, value 0), removed, edited (values typed; a double click on
// the swatch opens the colour chooser), imported from and exported to Surfer colour spectrum
// files (.clr) through the file chooser (setFileChooser replaces it, for scripted use); an export
// is written under a temporary name renamed into place, and one that would write over a photo or
// the open project's own files is refused, saying so (foundation/output_path_guard.h).
//
// CIR calibration (its tab first, offered only for imagery of exactly three bands): the 3 x 3
// colour matrix applied to (B1, B2, B3) before the formula, output band r being coefficient
// (r, 0) B1 + (r, 1) B2 + (r, 2) B3, edited in the fields editCir00 to editCir22 (row, column).
// Two ratio histograms of `raster`, B3/B1 and B3/B2, computed on a worker at every show, carry
// the red and green cutoffs, which become coefficients (0, 0) and (1, 1); "Auto" puts both
// cutoffs at the ratios' 99.9 % percentiles with -1 in column 2 of rows 0 and 1 (band 3
// subtracted), "Reset" the identity. Apply refuses a matrix field that is no finite number
// ("Please enter numbers in the color matrix"), stores nothing then; an identity matrix removes
// the chunk's calibration. Auto without ratio data keeps the matrix.
//
// Value histogram: at every show and after every apply a worker thread computes the histogram of
// the chunk's stored formula, through the chunk's stored colour matrix, over `raster` (the
// chunk's orthomosaic, when the opener has one; recomputed only when the stored formula or
// matrix changed since the last one) and shows it with "Updating: n%" meanwhile; "Auto" then sets
// the range to its 0.1 % and 99.9 % percentiles. Without data the percentiles coincide and Auto
// keeps the range (an empty range would divide by zero in the palette). The destructor aborts both
// workers and waits for them.
//
// Owns: its form and its copies. Borrows: the chunk, which outlives the dialog.
// Threads: the interface thread; analyzeBands runs its job behind a progress dialog.
// Fails: analyzeBands false (with the failure shown) for a missing chunk or an aborted analysis.

#include "document/model/color_transform.h"
#include "image/processing/histogram.h"

#include <QDialog>

#include <array>
#include <functional>

#include <memory>
#include <mutex>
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
class QThread;
class QToolButton;

namespace orb {

class Chunk;
class HistogramWidget;
class ProgressCallback;
class ProgressWorker;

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
    // The raster the value histogram is taken from; none leaves the histogram empty.
    std::shared_ptr<RasterRegionSource> raster;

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

    // Asks for a file to open (save false) or to write (save true) with the .clr filter; empty
    // when cancelled. The program installs its file dialogs (folder keys "import" and
    // "export").
    using FileChooser = std::function<QString(QWidget* parent, bool save)>;
    // Replaces the chooser of every dialog (empty: the file dialog); returns the old one.
    static FileChooser setFileChooser(FileChooser chooser);
    // The filter of palette files, "Surfer Color Spectrum (*.clr)".
    static QString paletteFileFilter();
    // The palette of the colour list, in list order.
    Palette listPalette() const;
    // The last value histogram computed (a copy, taken under the dialog's lock).
    Histogram valueHistogram() const;
    // Whether the value worker is computing.
    bool isUpdatingHistogram() const;
    // The last ratio histograms, B3/B1 and B3/B2 (copies, under the dialog's lock).
    Histogram redRatioHistogram() const;
    Histogram greenRatioHistogram() const;
    // The ratio job: both ratio histograms of `raster`; false without a chunk or raster.
    bool computeRatioHistograms(const ProgressCallback& progress);

  protected:
    void showEvent(QShowEvent* event) override;

  private Q_SLOTS:
    void updateExpressionStatus();
    void onExpressionEdited();
    void onBandActivated(QListWidgetItem* item);
    void onModified();
    void onColorPresetChanged();
    void onColorPresetEdited();
    void onColorsAdd();
    void onColorsRemove();
    void onColorsImport();
    void onColorsExport();
    void onCurrentItemChanged();
    void onHistogramValueProgress(double percent);
    void onHistogramValueFinished();
    void onColorRangeAuto();
    void onValueRangeEdited();
    void onHistogramRatioProgress(double percent);
    void onHistogramRatioFinished();
    void onRedCutoffChanged(double cutoff);
    void onGreenCutoffChanged(double cutoff);
    void onColorMatrixAuto();
    void onColorMatrixReset();

  private:
    void insertText(const QString& text, int cursorBack);
    void fillBandList();
    void fillColorList(const Palette& palette);
    void selectPresetOf(const Palette& palette);
    bool computeValueHistogram(const ProgressCallback& progress);
    void startValueWorker();
    void buildCirTab();
    void setMatrixFields(const Matrix3x3& m);
    // The nine fields; false when one holds no finite number.
    [[nodiscard]] bool readMatrixFields(Matrix3x3& m) const;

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
    std::vector<std::pair<QString, Palette>> presets_;
    QComboBox* comboPresets_ = nullptr;
    QListWidget* listColors_ = nullptr;
    QToolButton* buttonRemove_ = nullptr;
    QPushButton* buttonRangeAuto_ = nullptr;
    ProgressWorker* valueWorker_ = nullptr;  // owned; lives on valueThread_ while it runs
    QThread* valueThread_ = nullptr;
    QWidget* cirTab_ = nullptr;
    HistogramWidget* histogramRedRatio_ = nullptr;
    HistogramWidget* histogramGreenRatio_ = nullptr;
    std::array<QLineEdit*, 9> editCir_{};  // row-major
    QPushButton* buttonCirAuto_ = nullptr;
    ProgressWorker* ratioWorker_ = nullptr;  // owned; lives on ratioThread_ while it runs
    QThread* ratioThread_ = nullptr;
    mutable std::mutex histogramMutex_;
    Histogram valueHistogram_;
    Histogram redRatio_;
    Histogram greenRatio_;
    // Inputs of the last value histogram (touched by the value job only).
    ColourMatrix cachedMatrix_{};
    std::string cachedFormula_;
};

}  // namespace orb
