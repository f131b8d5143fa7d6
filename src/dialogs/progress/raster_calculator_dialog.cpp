/*
 * Edits a band formula, a colour palette with its value range and a 3 x 3 colour matrix, and
 * stores them in the chunk. analyzeBands has to run before the dialog is shown, because showEvent
 * builds the band list and decides on the matrix tab from its result. showEvent fills the fields
 * from the working copies transform and calibration; edits change only the widgets and enable
 * Apply, and apply checks them, updates the working copies and hands the chunk new objects. Two
 * worker threads compute the histograms and pass results to the window through members guarded by
 * histogramMutex_, so a worker must have stopped before it is restarted or deleted.
 */
#include "dialogs/progress/raster_calculator_dialog.h"

#include "dialogs/progress/histogram_widget.h"
#include "dialogs/progress/progress_dialog.h"
#include "dialogs/progress/progress_worker.h"
#include "dialogs/progress/small_widgets.h"
#include "dialogs/progress/typed_number.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/band_math.h"
#include "foundation/exceptions.h"
#include "foundation/output_path_guard.h"
#include "foundation/staged_file.h"
#include "foundation/utf8_stream.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace orb {

namespace {

// Serves two purposes: apply trims the saved list to this length, and showEvent offers the default
// formula while fewer than this many are saved.
constexpr int kRecentFormulas = 5;
// With more bands than this, fillBandList returns early and leaves the list widget as it is.
constexpr size_t kMostListedBands = 1024;
const char* const kDefaultFormula = "(B3 - B1) / (B3 + B1)";

// Looks text up under the dialog's own translation context, so the delegate, which is a separate
// class, shares the same translations.
QString calculatorText(const char* text) {
    return QCoreApplication::translate("RasterCalculatorDialog", text);
}

// Six significant digits: 0.123456789 becomes "0.123457" and 1234567 becomes "1.23457e+06". The
// range and matrix fields are filled through this, and apply reads the fields back, so what it
// stores is the rounded number.
QString numberText(double v) {
    return QString::number(v, 'g', 6);
}

// Lenient reading for the live histogram selection: text that is not a number yet, such as "-" or
// "1e" while typing, counts as 0. apply does not use it; there a typo has to be refused instead of
// becoming 0.
double numberOf(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

// Process-wide replacement for the file dialogs, shared by all instances. It starts out empty, and
// while it is empty import and export use Qt's own dialogs.
RasterCalculatorDialog::FileChooser& fileChooser() {
    static RasterCalculatorDialog::FileChooser current;
    return current;
}

const QString kClrFilter = QStringLiteral("Surfer Color Spectrum (*.clr)");

}  // namespace

// A w x h swatch of `color` inside a one-pixel black border.
QPixmap makeColorSwatch(int w, int h, const QColor& color) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(Qt::black);
    // The inner loops stop one pixel short of each edge: for 32 x 16 they paint x 1 to 30 and y 1
    // to 14. A width or height of 2 or less leaves the image entirely black.
    for (int y = 1; y + 1 < h; ++y) {
        for (int x = 1; x + 1 < w; ++x) {
            image.setPixelColor(x, y, color);
        }
    }
    return QPixmap::fromImage(image);
}

// The colour list's delegate: values edited as plain text, a double click on the swatch opens
// the colour chooser.
class ColorTransformDelegate : public QStyledItemDelegate {
  public:
    explicit ColorTransformDelegate(QWidget* dialog)
        : QStyledItemDelegate(dialog), dialog_(dialog) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(3, 4);
    }
    // Replaces the spin box Qt would create for a double, which would limit the decimals. The
    // inherited setEditorData still fills the line edit, through its text property.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                          const QModelIndex& index) const override {
        return index.isValid() ? new QLineEdit(parent) : nullptr;
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override {
        auto* edit = qobject_cast<QLineEdit*>(editor);
        if (edit == nullptr) {
            return;
        }
        // A stop's value is stored as a float; a typo once became a stop at 0.
        double value = 0;
        // Receives the reason for a refusal. The delayed lambda below copies it, since this local
        // is gone by the time the box opens.
        QString why;
        if (!readTypedNumber(edit, calculatorText("Palette value"), kAnyFiniteFloat, value, why)) {
            // Said once the editor has closed: a modal box inside the commit would reenter it.
            QTimer::singleShot(0, dialog_, [dialog = dialog_, why] {
                // Using the dialog as the timer's context means the message is dropped if the
                // dialog is destroyed before the event loop gets to it.
                QMessageBox::warning(dialog, messageBoxTitle(), why, QMessageBox::Ok);
            });
            return;  // the stop keeps its value
        }
        // Stored as a double, not as the typed text, so that the sorted list compares numbers. The
        // change also raises itemChanged, which switches the preset to Custom and enables Apply.
        model->setData(index, value, Qt::DisplayRole);
    }
    // Splits a double click by position. Returning false leaves the event to the view, which may
    // then open the value editor; returning true stops it there. With the row starting at x = 10,
    // a click at x = 30 is 20 pixels in and opens the colour chooser, while one at x = 50 is 40
    // pixels in and goes to the value.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        if (event->type() != QEvent::MouseButtonDblClick) {
            return false;
        }
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // 32 is the width of the swatch icon, set by setIconSize and makeColorSwatch. The three
        // numbers have to change together, or clicks near the swatch's edge go to the wrong
        // editor.
        if (mouse->position().x() - option.rect.left() >= 32) {
            return false;  // on the value: the value editor opens
        }
        const QColor chosen =
            QColorDialog::getColor(index.data(Qt::UserRole).value<QColor>(), dialog_);
        if (!chosen.isValid()) {
            return false;
        }
        // The colour in UserRole is what listPalette reads back; the swatch is just its picture.
        // Both roles must be set together, or the list would show one colour and apply another.
        model->setData(index, chosen, Qt::UserRole);
        model->setData(index, makeColorSwatch(32, 16, chosen), Qt::DecorationRole);
        return true;
    }

  private:
    QWidget* dialog_;  // borrowed: parent of the colour chooser
};

// Hands back the previous chooser, so a caller that replaces it for a while can put it back.
// Passing an empty one restores Qt's dialogs.
RasterCalculatorDialog::FileChooser RasterCalculatorDialog::setFileChooser(FileChooser chooser) {
    FileChooser old = std::move(fileChooser());
    fileChooser() = std::move(chooser);
    return old;
}

QString RasterCalculatorDialog::paletteFileFilter() {
    return kClrFilter;
}

RasterCalculatorDialog::RasterCalculatorDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("RasterCalculatorDialog"));
    setWindowTitle(calculatorText("Raster Calculator"));
    resize(589, 328);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabs_);

    // Called first so that the matrix tab comes before Formula and Palette. It adds its page to
    // tabs_, which therefore has to exist by now.
    buildCirTab();

    auto* formulaTab = new QWidget;
    formulaTab->setObjectName(QStringLiteral("tab"));
    auto* grid = new QGridLayout(formulaTab);
    grid->addWidget(new QLabel(calculatorText("Bands:"), formulaTab), 1, 0);
    grid->addWidget(new QLabel(calculatorText("Operators:"), formulaTab), 1, 1);
    listBands_ = new QListWidget(formulaTab);
    listBands_->setObjectName(QStringLiteral("listBands"));
    grid->addWidget(listBands_, 2, 0, 2, 1);
    auto* operators = new QGridLayout;
    struct Op {
        const char* name;
        const char* text;
        int row;
        int column;
        const char* inserted;
        int back;  // characters the cursor steps back after the insertion
    };
    // Functions and brackets are inserted with their closing bracket and step back 1, which leaves
    // the cursor inside: "sqrt()" ends as sqrt(|). Plain operators step back 0.
    const Op kOps[] = {
        {"buttonOpAdd", "+", 0, 0, "+", 0},          {"buttonOpSub", "-", 0, 1, "-", 0},
        {"buttonOpSqrt", "sqrt", 0, 2, "sqrt()", 1}, {"buttonOpSin", "sin", 0, 3, "sin()", 1},
        {"buttonOpAsin", "asin", 0, 4, "asin()", 1}, {"buttonOpMul", "*", 1, 0, "*", 0},
        {"buttonOpDiv", "/", 1, 1, "/", 0},          {"buttonOpLog", "log", 1, 2, "log()", 1},
        {"buttonOpCos", "cos", 1, 3, "cos()", 1},    {"buttonOpAcos", "acos", 1, 4, "acos()", 1},
        {"buttonOpBrackets", "( )", 2, 0, "()", 1},  {"buttonOpPow", "^", 2, 1, "^", 0},
        {"buttonOpExp", "exp", 2, 2, "exp()", 1},    {"buttonOpTan", "tan", 2, 3, "tan()", 1},
        {"buttonOpAtan", "atan", 2, 4, "atan()", 1},
    };
    for (const Op& op : kOps) {
        auto* button = new QPushButton(QString::fromLatin1(op.text), formulaTab);
        button->setObjectName(QString::fromLatin1(op.name));
        operators->addWidget(button, op.row, op.column);
        // The lambda keeps its own copies, because kOps is a local array and is gone when a button
        // is clicked.
        const QString inserted = QString::fromLatin1(op.inserted);
        const int back = op.back;
        connect(button, &QPushButton::clicked, this,
                [this, inserted, back] { insertText(inserted, back); });
    }
    grid->addLayout(operators, 2, 1);
    grid->addWidget(new QLabel(calculatorText("Expression:"), formulaTab), 4, 0);
    comboExpression_ = new QComboBox(formulaTab);
    comboExpression_->setObjectName(QStringLiteral("comboExpression"));
    comboExpression_->setEditable(true);
    // Pressing Enter must not add the typed text to the drop-down: the remembered formulas come
    // from the settings, where apply puts those that passed its checks.
    comboExpression_->setInsertPolicy(QComboBox::NoInsert);
    grid->addWidget(comboExpression_, 5, 0, 1, 2);
    auto* statusRow = new QHBoxLayout;
    checkEnable_ = new QCheckBox(calculatorText("Enable transform"), formulaTab);
    checkEnable_->setObjectName(QStringLiteral("checkEnableTransform"));
    statusIcon_ = new QLabel(formulaTab);
    statusIcon_->setObjectName(QStringLiteral("labelStatusIcon"));
    statusText_ = new QLabel(calculatorText("Expression valid"), formulaTab);
    statusText_->setObjectName(QStringLiteral("labelStatusText"));
    statusRow->addWidget(checkEnable_);
    statusRow->addStretch();
    statusRow->addWidget(statusIcon_);
    statusRow->addWidget(statusText_, 1);
    grid->addLayout(statusRow, 6, 0, 1, 2);
    tabs_->addTab(formulaTab, calculatorText("Formula"));

    auto* paletteTab = new QWidget;
    paletteTab->setObjectName(QStringLiteral("tab_2"));
    auto* paletteLayout = new QVBoxLayout;
    histogramValue_ = new HistogramWidget(paletteTab);
    histogramValue_->setObjectName(QStringLiteral("histogramValue"));
    // Mode 2 selects a low and a high end, matching the two range fields. The ratio histograms use
    // mode 1, a single cutoff.
    histogramValue_->setSelectionMode(2);
    histogramValue_->setFillColor(QColor(160, 160, 160));
    histogramValue_->setLineColor(QColor(96, 96, 96));
    paletteLayout->addWidget(histogramValue_, 1);
    auto* rangeRow = new QHBoxLayout;
    rangeRow->addWidget(new QLabel(calculatorText("Range:"), paletteTab));
    editMin_ = new QLineEdit(paletteTab);
    editMin_->setObjectName(QStringLiteral("editPaletteMin"));
    editMax_ = new QLineEdit(paletteTab);
    editMax_->setObjectName(QStringLiteral("editPaletteMax"));
    rangeRow->addWidget(editMin_);
    rangeRow->addWidget(new QLabel(QStringLiteral("-"), paletteTab));
    rangeRow->addWidget(editMax_);
    buttonRangeAuto_ = new QPushButton(calculatorText("Auto"), paletteTab);
    buttonRangeAuto_->setObjectName(QStringLiteral("buttonRangeAuto"));
    rangeRow->addWidget(buttonRangeAuto_);
    paletteLayout->addLayout(rangeRow);
    auto* paletteRow = new QHBoxLayout;
    paletteRow->addLayout(paletteLayout, 1);
    auto* right = new QVBoxLayout;
    auto* presetRow = new QHBoxLayout;
    presetRow->addWidget(new QLabel(calculatorText("Preset:"), paletteTab));
    comboPresets_ = new QComboBox(paletteTab);
    comboPresets_->setObjectName(QStringLiteral("comboColorPresets"));
    comboPresets_->setIconSize(QSize(64, 12));
    presetRow->addWidget(comboPresets_, 1);
    right->addLayout(presetRow);
    auto* listRow = new QHBoxLayout;
    listColors_ = new QListWidget(paletteTab);
    listColors_->setObjectName(QStringLiteral("listColors"));
    listColors_->setIconSize(QSize(32, 16));
    // A view does not take ownership of its delegate. As a child of the dialog it is freed along
    // with it, and the same pointer serves as parent of its colour chooser and message box.
    listColors_->setItemDelegate(new ColorTransformDelegate(this));
    // Rows are ordered by DisplayRole. Because that holds doubles, 10 comes after 9, where text
    // would put it before 2. Editing a value can therefore move its row.
    listColors_->setSortingEnabled(true);
    listRow->addWidget(listColors_, 1);
    auto* tools = new QVBoxLayout;
    tools->setSpacing(0);
    struct Tool {
        const char* name;
        const char* icon;
        const char* tip;
    };
    const Tool kTools[] = {{"buttonColorsAdd", ":/images/icon16_add.png", "Add Color"},
                           {"buttonColorsRemove", ":/images/icon16_cancel.png", "Remove Color"},
                           {"buttonColorsImport", ":/images/icon16_open.png", "Import Palette"},
                           {"buttonColorsExport", ":/images/icon16_save.png", "Export Palette"}};
    QToolButton* toolButtons[4] = {};
    for (int i = 0; i < 4; ++i) {
        toolButtons[i] = new QToolButton(paletteTab);
        toolButtons[i]->setObjectName(QString::fromLatin1(kTools[i].name));
        toolButtons[i]->setText(QStringLiteral("..."));
        toolButtons[i]->setIcon(QIcon(QString::fromLatin1(kTools[i].icon)));
        toolButtons[i]->setToolTip(calculatorText(kTools[i].tip));
        tools->addWidget(toolButtons[i]);
    }
    tools->addStretch();
    // Index 1 is the position of "buttonColorsRemove" in kTools. The four connections further down
    // rely on the same order, so a reordered table needs both places changed.
    buttonRemove_ = toolButtons[1];
    listRow->addLayout(tools);
    right->addLayout(listRow, 1);
    checkInterpolate_ = new QCheckBox(calculatorText("Interpolate colors"), paletteTab);
    checkInterpolate_->setObjectName(QStringLiteral("checkInterpolateColors"));
    right->addWidget(checkInterpolate_);
    paletteRow->addLayout(right);
    paletteTab->setLayout(paletteRow);
    tabs_->addTab(paletteTab, calculatorText("Palette"));

    // The presets, each shown as its colour ramp.
    const std::pair<const char*, int> kPresets[] = {{"Heat", Heat}, {"NDVI", NDVI}, {"Gray", Gray}};
    // The position in presets_ is also the combo box's item data, so onColorPresetChanged can find
    // the palette from the selected entry.
    for (const auto& [name, type] : kPresets) {
        presets_.emplace_back(calculatorText(name), defaultPalette(type));
    }
    for (size_t i = 0; i < presets_.size(); ++i) {
        const Palette& palette = presets_[i].second;
        ColorLut lut;
        lut.build(palette, true);
        QImage ramp(64, 12, QImage::Format_RGB888);
        for (int k = 0; k < 64; ++k) {
            // Dividing by 63 and not 64 makes both ends of the palette visible: k = 0 gives
            // minValue and k = 63 gives maxValue. For a palette from 0 to 1, column 21 shows the
            // colour at 0.333.
            const float x = lut.minValue + k * (lut.maxValue - lut.minValue) / 63.0f;
            const ColorLut::Rgb c = lut.lookup(x);
            for (int y = 0; y < 12; ++y) {
                ramp.setPixelColor(k, y, QColor(int(c.r), int(c.g), int(c.b)));
            }
        }
        comboPresets_->addItem(QIcon(QPixmap::fromImage(ramp)), presets_[i].first, int(i));
    }
    // Added last, with data -1 in place of an index. selectPresetOf finds it as the last entry and
    // onColorPresetEdited by its -1, so both properties have to hold.
    comboPresets_->addItem(calculatorText("Custom"), -1);
    // These connections come after the presets were added: adding the first entry to an empty
    // combo box selects it, which would otherwise already run onColorPresetChanged.
    connect(listColors_, &QListWidget::currentItemChanged, this,
            &RasterCalculatorDialog::onCurrentItemChanged);
    connect(listColors_, &QListWidget::itemChanged, this,
            &RasterCalculatorDialog::onColorPresetEdited);
    connect(comboPresets_, &QComboBox::currentIndexChanged, this,
            &RasterCalculatorDialog::onColorPresetChanged);
    connect(toolButtons[0], &QToolButton::clicked, this, &RasterCalculatorDialog::onColorsAdd);
    connect(toolButtons[1], &QToolButton::clicked, this, &RasterCalculatorDialog::onColorsRemove);
    connect(toolButtons[2], &QToolButton::clicked, this, &RasterCalculatorDialog::onColorsImport);
    connect(toolButtons[3], &QToolButton::clicked, this, &RasterCalculatorDialog::onColorsExport);

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, Qt::Horizontal,
        this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    applyButton_ = buttons->button(QDialogButtonBox::Apply);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &RasterCalculatorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RasterCalculatorDialog::reject);
    // The result can be ignored: on refused input apply has shown its own message and leaves the
    // button enabled for another try.
    connect(applyButton_, &QPushButton::clicked, this, [this] { (void)apply(); });
    // Unlike textEdited, this also fires when code sets the text, as showEvent does. That is one
    // reason why showEvent disables Apply as its last step.
    connect(comboExpression_, &QComboBox::editTextChanged, this,
            &RasterCalculatorDialog::onExpressionEdited);
    connect(listBands_, &QListWidget::itemActivated, this,
            &RasterCalculatorDialog::onBandActivated);
    connect(checkInterpolate_, &QCheckBox::toggled, this, &RasterCalculatorDialog::onModified);
    connect(checkEnable_, &QCheckBox::toggled, this, &RasterCalculatorDialog::onModified);
    // textEdited fires for typing but not for setText. The histogram handler below and
    // onColorRangeAuto can therefore write these fields without running onValueRangeEdited again.
    connect(editMin_, &QLineEdit::textEdited, this, &RasterCalculatorDialog::onValueRangeEdited);
    connect(editMax_, &QLineEdit::textEdited, this, &RasterCalculatorDialog::onValueRangeEdited);
    connect(histogramValue_, &HistogramWidget::selectionChanged, this,
            [this](double lo, double hi) {
                editMin_->setText(numberText(lo));
                editMax_->setText(numberText(hi));
                onModified();
            });
    connect(buttonRangeAuto_, &QPushButton::clicked, this,
            &RasterCalculatorDialog::onColorRangeAuto);

    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread. The destructor deletes it.
    valueWorker_ = new ProgressWorker;
    // The job runs on the worker thread and uses this dialog through the captured pointer. That
    // holds because the destructor waits for the thread before the members go away.
    valueWorker_->resultJob = [this](const ProgressCallback& p) {
        return computeValueHistogram(p);
    };
    valueThread_ = new QThread;
    connect(valueThread_, &QThread::started, valueWorker_, &ProgressWorker::run);
    // The QThread object lives in the window's thread, so a default connection would queue quit
    // there. startValueWorker and the destructor block that thread in wait, and the queued quit
    // would never be delivered. The direct connection calls quit on the worker thread itself.
    connect(valueWorker_, &ProgressWorker::finished, valueThread_, &QThread::quit,
            Qt::DirectConnection);
    connect(valueWorker_, &ProgressWorker::progressChanged, this,
            &RasterCalculatorDialog::onHistogramValueProgress);
    // The default connection delivers this in the window's thread, where widgets may be touched.
    // Waiting for the thread's end, not the worker's signal, means the job has finished with the
    // histogram by then.
    connect(valueThread_, &QThread::finished, this,
            &RasterCalculatorDialog::onHistogramValueFinished);
    valueWorker_->moveToThread(valueThread_);

    // Same arrangement as for the value histogram, on a thread of its own, so that restarting the
    // value histogram after an apply does not disturb the ratios.
    ratioWorker_ = new ProgressWorker;
    ratioWorker_->resultJob = [this](const ProgressCallback& p) {
        return computeRatioHistograms(p);
    };
    ratioThread_ = new QThread;
    connect(ratioThread_, &QThread::started, ratioWorker_, &ProgressWorker::run);
    connect(ratioWorker_, &ProgressWorker::finished, ratioThread_, &QThread::quit,
            Qt::DirectConnection);
    connect(ratioWorker_, &ProgressWorker::progressChanged, this,
            &RasterCalculatorDialog::onHistogramRatioProgress);
    connect(ratioThread_, &QThread::finished, this,
            &RasterCalculatorDialog::onHistogramRatioFinished);
    ratioWorker_->moveToThread(ratioThread_);
}

RasterCalculatorDialog::~RasterCalculatorDialog() {
    for (auto [worker, thread] :
         {std::pair{valueWorker_, valueThread_}, std::pair{ratioWorker_, ratioThread_}}) {
        // The order matters: abort asks the job to stop early, quit ends the event loop, and wait
        // blocks until the thread is really over. Deleting the worker or a running QThread before
        // that would crash.
        worker->abort();
        thread->quit();
        thread->wait();
        delete worker;
        delete thread;
    }
}

void RasterCalculatorDialog::buildCirTab() {
    // The page is kept in a member because showEvent may take this tab out again, while its fields
    // are still filled and read.
    cirTab_ = new QWidget(this);
    cirTab_->setObjectName(QStringLiteral("tab_3"));
    auto* row = new QHBoxLayout(cirTab_);
    auto* histograms = new QVBoxLayout;
    histogramRedRatio_ = new HistogramWidget(cirTab_);
    histogramRedRatio_->setObjectName(QStringLiteral("histogramRedRatio"));
    histogramGreenRatio_ = new HistogramWidget(cirTab_);
    histogramGreenRatio_->setObjectName(QStringLiteral("histogramGreenRatio"));
    for (HistogramWidget* h : {histogramRedRatio_, histogramGreenRatio_}) {
        h->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        histograms->addWidget(h, 1);
    }
    row->addLayout(histograms, 1);
    auto* right = new QVBoxLayout;
    auto* group = new QGroupBox(calculatorText("Color Matrix"), cirTab_);
    group->setObjectName(QStringLiteral("groupBox"));
    group->setMaximumWidth(224);
    auto* grid = new QGridLayout(group);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            auto* edit = new QLineEdit(group);
            edit->setObjectName(QStringLiteral("editCir%1%2").arg(r).arg(c));
            grid->addWidget(edit, r, c);
            // Row-major order: row 1, column 1 lands at index 4. The cutoff handlers rely on this
            // when they write to indices 0 and 4, the first two diagonal entries.
            editCir_[static_cast<std::size_t>(3 * r + c)] = edit;
            // Only typing is reported here. Code that fills the fields through setText has to call
            // onModified itself.
            connect(edit, &QLineEdit::textEdited, this, &RasterCalculatorDialog::onModified);
        }
    }
    right->addWidget(group);
    auto* buttons = new QHBoxLayout;
    buttonCirAuto_ = new QPushButton(calculatorText("Auto"), cirTab_);
    buttonCirAuto_->setObjectName(QStringLiteral("buttonCirAuto"));
    auto* reset = new QPushButton(calculatorText("Reset"), cirTab_);
    reset->setObjectName(QStringLiteral("buttonCirReset"));
    buttons->addWidget(buttonCirAuto_);
    buttons->addWidget(reset);
    right->addLayout(buttons);
    right->addStretch(1);
    row->addLayout(right);
    tabs_->addTab(cirTab_, calculatorText("CIR Calibration"));
    connect(buttonCirAuto_, &QPushButton::clicked, this,
            &RasterCalculatorDialog::onColorMatrixAuto);
    connect(reset, &QPushButton::clicked, this, &RasterCalculatorDialog::onColorMatrixReset);
    // In single-cutoff mode the signal carries the cutoff twice.
    connect(histogramRedRatio_, &HistogramWidget::selectionChanged, this,
            [this](double cutoff, double) { onRedCutoffChanged(cutoff); });
    connect(histogramGreenRatio_, &HistogramWidget::selectionChanged, this,
            [this](double cutoff, double) { onGreenCutoffChanged(cutoff); });
}

// Changes just the texts and does not enable Apply: showEvent uses it for loading, while the Auto
// and Reset handlers follow it with onModified.
void RasterCalculatorDialog::setMatrixFields(const Matrix3x3& m) {
    for (std::size_t i = 0; i < 9; ++i) {
        editCir_[i]->setText(numberText(m.m[i]));
    }
}

// Returns false at the first field that is not a finite number, with the entries before it already
// written to m. The caller must not use m then. The finite test is needed because "nan" and "inf"
// do parse as numbers.
bool RasterCalculatorDialog::readMatrixFields(Matrix3x3& m) const {
    for (std::size_t i = 0; i < 9; ++i) {
        bool ok = false;
        const double v = editCir_[i]->text().trimmed().toDouble(&ok);
        // A typo must not silently zero a band's weight.
        if (!ok || !std::isfinite(v)) {
            return false;
        }
        m.m[i] = v;
    }
    return true;
}

// Runs on the ratio thread. Without a chunk or raster it returns false and leaves the stored pair
// alone.
bool RasterCalculatorDialog::computeRatioHistograms(const ProgressCallback& progress) {
    if (chunk == nullptr || !raster) {
        return false;
    }
    // Both histograms are built in locals before the lock is taken. The window can thus read the
    // old ones during the long computation, and if the second one throws, the stored pair stays
    // unchanged. The progress bar's first half goes to red, the second to green.
    Histogram red = computeRasterHistogramFor(raster, "B3/B1", ProgressAdaptor(progress, 0, 50));
    Histogram green =
        computeRasterHistogramFor(raster, "B3/B2", ProgressAdaptor(progress, 50, 100));
    std::lock_guard lock(histogramMutex_);
    redRatio_ = std::move(red);
    greenRatio_ = std::move(green);
    return true;
}

// Returns a copy made under the lock, so the caller can work on it without holding the mutex while
// the thread stores a new one.
Histogram RasterCalculatorDialog::redRatioHistogram() const {
    std::lock_guard lock(histogramMutex_);
    return redRatio_;
}

Histogram RasterCalculatorDialog::greenRatioHistogram() const {
    std::lock_guard lock(histogramMutex_);
    return greenRatio_;
}

// A percent of 42.34 shows as "Updating: 42.3%" in English. The last percent sign in the pattern
// is literal.
void RasterCalculatorDialog::onHistogramRatioProgress(double percent) {
    const QString text =
        QStringLiteral("%1: %2%").arg(calculatorText("Updating")).arg(percent, 0, 'f', 1);
    histogramRedRatio_->setText(text);
    histogramGreenRatio_->setText(text);
}

// Runs whenever the thread ends, including after a job that returned false; the histograms then
// show whatever pair was stored before. The Auto button, disabled since showEvent started the
// thread, becomes usable again.
void RasterCalculatorDialog::onHistogramRatioFinished() {
    histogramRedRatio_->setText(QString());
    histogramGreenRatio_->setText(QString());
    histogramRedRatio_->setHistogram(redRatioHistogram());
    histogramGreenRatio_->setHistogram(greenRatioHistogram());
    buttonCirAuto_->setEnabled(true);
}

// Index 0 is the entry onColorMatrixAuto fills with the red cutoff, so dragging the cutoff adjusts
// that one number and keeps the other eight fields.
void RasterCalculatorDialog::onRedCutoffChanged(double cutoff) {
    editCir_[0]->setText(numberText(cutoff));
    onModified();
}

void RasterCalculatorDialog::onGreenCutoffChanged(double cutoff) {
    editCir_[4]->setText(numberText(cutoff));
    onModified();
}

void RasterCalculatorDialog::onColorMatrixAuto() {
    const Histogram red = redRatioHistogram();
    const Histogram green = greenRatioHistogram();
    // The 99.9% point is used instead of the maximum, so that the top 0.1% of the ratios, often
    // stray pixels, does not decide the cutoff.
    const double r = red.percentile(0.999);
    const double g = green.percentile(0.999);
    // Without ratio data the percentiles say nothing (1 by convention): keep the matrix.
    if (red.bins.empty() || green.bins.empty() || !std::isfinite(r) || !std::isfinite(g)) {
        return;
    }
    histogramRedRatio_->setSelection(r, 0);
    histogramGreenRatio_->setSelection(g, 0);
    // The first row gets r and -1 in the third column, the second g and -1. The expression r * B1
    // - B3 is zero exactly where B3/B1 equals r: with r = 1.5, B1 = 100 and B3 = 150 it gives 150
    // - 150 = 0. The entries not set here keep the values a new Matrix3x3 starts with.
    Matrix3x3 m;
    m.m[0] = r;
    m.m[2] = -1;
    m.m[4] = g;
    m.m[5] = -1;
    m.m[8] = 1;
    setMatrixFields(m);
    onModified();
}

void RasterCalculatorDialog::onColorMatrixReset() {
    // Identity is also what apply takes as "no calibration", so Reset followed by Apply removes it
    // from the chunk.
    setMatrixFields(Matrix3x3::identity());
    onModified();
}

// Runs on the value thread and keeps the formula and matrix of its last completed run. An apply
// that changed just the palette or range finds them equal and returns without reading the raster
// again.
bool RasterCalculatorDialog::computeValueHistogram(const ProgressCallback& progress) {
    // The formula and matrix as stored in the chunk, not the unapplied edits.
    const auto stored = chunk != nullptr ? chunk->frameBase()->rasterTransform() : nullptr;
    const auto cir = chunk != nullptr ? chunk->frameBase()->cirCalibration() : nullptr;
    // Identity stands in for a missing calibration, so removing an identity matrix from the chunk
    // does not count as a change of inputs.
    ColourMatrix matrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (cir) {
        std::copy(std::begin(cir->coeffs.m), std::end(cir->coeffs.m), matrix.begin());
    }
    const std::string formula = stored ? stored->formula : std::string();
    bool same = formula == cachedFormula_;
    for (std::size_t i = 0; i < 9; ++i) {
        same = same && matrix[i] == cachedMatrix_[i];  // a NaN always differs
    }
    if (same) {
        return true;  // the histogram shown is that of these inputs
    }
    // Stays empty when there is no raster or no stored formula. It is still stored below, which
    // clears the histogram of a formula that has been removed.
    Histogram result;
    if (raster && !formula.empty()) {
        result = computeRasterHistogram(raster, matrix, formula, progress);
    }
    // Updated after the computation has returned: if that throws, the old inputs stay remembered
    // and the next run computes again. No lock is needed for these two, because this job alone
    // uses them here and startValueWorker lets one run end before it starts the next.
    cachedMatrix_ = matrix;
    cachedFormula_ = formula;
    std::lock_guard lock(histogramMutex_);
    valueHistogram_ = std::move(result);
    return true;
}

Histogram RasterCalculatorDialog::valueHistogram() const {
    std::lock_guard lock(histogramMutex_);
    return valueHistogram_;
}

bool RasterCalculatorDialog::isUpdatingHistogram() const {
    return valueThread_->isRunning();
}

// The order is fixed. start does nothing on a thread that is still running, so the old run has to
// end first, and reset comes after wait so that it cannot undo the abort of a job still at work.
// When nothing is running, wait returns at once; otherwise it blocks the window until the job
// gives up.
void RasterCalculatorDialog::startValueWorker() {
    valueWorker_->abort();
    valueThread_->wait();
    valueWorker_->reset();
    // Auto would work from the outdated histogram; onHistogramValueFinished enables it again.
    buttonRangeAuto_->setEnabled(false);
    valueThread_->start(QThread::InheritPriority);
}

void RasterCalculatorDialog::onHistogramValueProgress(double percent) {
    histogramValue_->setText(
        QStringLiteral("%1: %2%").arg(calculatorText("Updating")).arg(percent, 0, 'f', 1));
}

// Also runs when the job found its inputs unchanged, in which case it shows the same histogram
// again.
void RasterCalculatorDialog::onHistogramValueFinished() {
    histogramValue_->setText(QString());
    histogramValue_->setHistogram(valueHistogram());
    buttonRangeAuto_->setEnabled(true);
}

// Called for typing in either field, so one of them may be unfinished. The selection follows
// anyway, with 0 for that end, and nothing is refused before apply.
void RasterCalculatorDialog::onValueRangeEdited() {
    histogramValue_->setSelection(numberOf(editMin_->text()), numberOf(editMax_->text()));
    onModified();
}

void RasterCalculatorDialog::onColorRangeAuto() {
    const Histogram h = valueHistogram();
    // Leaves out the lowest and highest 0.1% of the values, so that a few extreme pixels do not
    // stretch the palette.
    const double lo = h.percentile(0.001);
    const double hi = h.percentile(0.999);
    // Written as a negated comparison so that NaN is rejected too. The second test catches a span
    // that overflows: -1e308 to 1e308 are both finite, but their difference is infinite. apply
    // uses the same test.
    if (!(lo < hi) || !std::isfinite(hi - lo)) {
        return;  // no data: an empty range would leave the palette nothing to span
    }
    histogramValue_->setSelection(lo, hi);
    editMin_->setText(numberText(lo));
    editMax_->setText(numberText(hi));
    onModified();
}

// Has to be called before the dialog is shown. On failure bands_ keeps its earlier content, and
// the false result tells the caller not to go on. The message is parented to the window behind,
// since this dialog is not on screen yet.
bool RasterCalculatorDialog::analyzeBands() {
    try {
        runWithProgressDialog(this, [this](const ProgressCallback& p) { analyzePhotos(p); });
    } catch (const std::exception& e) {
        QMessageBox::critical(parentWidget(), messageBoxTitle(), QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void RasterCalculatorDialog::analyzePhotos(const ProgressCallback& progress) {
    if (chunk == nullptr) {
        throw null_chunk();
    }
    progress.setStatus("Analyzing photos...");
    // One set of names for each band position across the sensors, with the sensor's planes strung
    // together. A sensor with planes {Red, Green} and {NIR} fills positions 0 to 2; a second one
    // that calls its first band R makes position 0 {R, Red}. The set removes duplicates and sorts.
    std::vector<std::set<std::string>> found;
    for (const auto& sensor : chunk->sensors()) {
        std::vector<std::string> names;
        for (int plane = 0; plane < sensor->planeCount(); ++plane) {
            const auto planeNames = sensor->bandNames(plane);
            names.insert(names.end(), planeNames.begin(), planeNames.end());
        }
        // Grows to the sensor with the most bands; one with fewer adds its names to the first
        // positions.
        if (names.size() > found.size()) {
            found.resize(names.size());
        }
        for (size_t k = 0; k < names.size(); ++k) {
            // An unnamed band adds no name but still takes its position, so the bands after it
            // keep their numbers.
            if (!names[k].empty()) {
                found[k].insert(names[k]);
            }
        }
        progress.checkAborted();
    }
    // Assigned at the very end, so an abort or exception on the way leaves the previous list
    // intact.
    bands_ = std::move(found);
}

void RasterCalculatorDialog::fillBandList() {
    if (bands_.size() > kMostListedBands) {
        return;
    }
    listBands_->clear();
    for (size_t k = 0; k < bands_.size(); ++k) {
        // Positions count from 0, but formulas name the bands from B1, so position 2 is listed as
        // B3.
        const QString id = QStringLiteral("B%1").arg(k + 1);
        QString text = id;
        if (!bands_[k].empty()) {
            QStringList names;
            for (const std::string& n : bands_[k]) {
                names << QString::fromUtf8(n);
            }
            text += QStringLiteral(" - ") + names.join(QStringLiteral(", "));
        }
        auto* item = new QListWidgetItem(text, listBands_);
        // The bare "B1" is kept apart from the shown text, which may read "B1 - R, Red".
        // Activating the row inserts this value, since the names would not belong in a formula.
        item->setData(Qt::UserRole, id);
    }
}

void RasterCalculatorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QStringList recent =
        QSettings().value(QStringLiteral("recentRasterExpressions")).toStringList();
    // Clearing and refilling the combo box changes its text and so runs onExpressionEdited. An
    // empty text on the way unticks checkEnable_, which is why the box is set from transform
    // further down, after the formula.
    comboExpression_->clear();
    comboExpression_->addItems(recent);
    if (recent.size() < kRecentFormulas) {
        comboExpression_->addItem(QString::fromLatin1(kDefaultFormula));
    }
    if (transform) {
        comboExpression_->setEditText(QString::fromUtf8(transform->formula));
        checkInterpolate_->setChecked(transform->interpolation);
        checkEnable_->setChecked(transform->enabled);
        editMin_->setText(numberText(transform->levelMin));
        editMax_->setText(numberText(transform->levelMax));
        histogramValue_->setSelection(transform->levelMin, transform->levelMax);
        // Both this and fillColorList block signals, so loading a palette neither refills the list
        // from a preset nor marks it as Custom.
        selectPresetOf(transform->palette);
        fillColorList(transform->palette);
    }
    // Without a calibration the fields show identity, and the two cutoffs below start at 1, its
    // diagonal value.
    setMatrixFields(calibration ? calibration->coeffs : Matrix3x3::identity());
    histogramRedRatio_->setSelectionMode(1);
    histogramRedRatio_->setFillColor(QColor(255, 105, 105));
    histogramRedRatio_->setLineColor(QColor(255, 49, 49));
    histogramRedRatio_->setSelection(calibration ? calibration->coeffs.m[0] : 1, 0);
    histogramGreenRatio_->setSelectionMode(1);
    histogramGreenRatio_->setFillColor(QColor(105, 255, 105));
    histogramGreenRatio_->setLineColor(QColor(49, 255, 49));
    histogramGreenRatio_->setSelection(calibration ? calibration->coeffs.m[4] : 1, 0);
    if (bands_.size() != 3) {
        // The matrix weighs three bands: other imagery has no colour calibration to offer.
        if (const int index = tabs_->indexOf(cirTab_); index >= 0) {
            // removeTab takes the page out of the tab bar but does not delete it, so the matrix
            // fields stay valid for apply. A later show finds indexOf at -1 and skips this.
            tabs_->removeTab(index);
            cirTab_->hide();
        }
    }
    fillBandList();
    updateExpressionStatus();
    startValueWorker();
    // The same abort, wait, reset and start order as in startValueWorker, for the same reasons.
    // apply does not repeat it: the two ratio formulas are fixed and do not depend on what the
    // user edits.
    ratioWorker_->abort();
    ratioThread_->wait();
    ratioWorker_->reset();
    buttonCirAuto_->setEnabled(false);
    ratioThread_->start(QThread::InheritPriority);
    // Must come last: filling the fields above has fired change signals that enable Apply. Left
    // enabled, it would make OK store an untouched dialog.
    applyButton_->setEnabled(false);
}

void RasterCalculatorDialog::updateExpressionStatus() {
    const std::string text = comboExpression_->currentText().toStdString();
    // An empty formula is not an error but means "no transform", so the status is blank and there
    // is nothing to enable.
    if (text.empty()) {
        statusIcon_->setPixmap(QPixmap());
        statusText_->clear();
        checkEnable_->setChecked(false);
        checkEnable_->setEnabled(false);
        return;
    }
    checkEnable_->setEnabled(true);
    std::vector<Expression::Token> tokens;
    // Parsed just for the verdict; the tokens are dropped. An invalid formula does not disable
    // Apply, because apply parses it again and explains the refusal.
    const bool valid = Expression::parse(text, tokens);
    statusIcon_->setPixmap(QPixmap(valid ? QStringLiteral(":/images/icon16_tick.png")
                                         : QStringLiteral(":/images/icon16_cross.png")));
    statusText_->setText(valid ? calculatorText("Expression valid")
                               : calculatorText("Expression invalid"));
}

void RasterCalculatorDialog::onExpressionEdited() {
    updateExpressionStatus();
    applyButton_->setEnabled(true);
}

void RasterCalculatorDialog::onBandActivated(QListWidgetItem* item) {
    if (item != nullptr) {
        insertText(item->data(Qt::UserRole).toString(), 0);
    }
}

void RasterCalculatorDialog::onModified() {
    applyButton_->setEnabled(true);
}

void RasterCalculatorDialog::insertText(const QString& text, int cursorBack) {
    QLineEdit* edit = comboExpression_->lineEdit();
    // The insertion leaves the cursor behind the new text. With "B3*" and the cursor at 3,
    // inserting "sqrt()" moves it to 9, and stepping back 1 gives 8, between the brackets. The
    // change of text also updates the status and enables Apply.
    edit->insert(text);  // replaces a selection
    edit->setCursorPosition(edit->cursorPosition() - cursorBack);
    edit->setFocus();
}

// Checks everything before it changes anything, so a refusal leaves the working copies, the
// settings and the chunk as they were. Returns true once the chunk has been updated; accept closes
// the dialog on that.
bool RasterCalculatorDialog::apply() {
    if (!transform || chunk == nullptr) {
        return false;
    }
    const std::string formula = comboExpression_->currentText().toStdString();
    double lo = 0;
    double hi = 0;
    QString why;
    // Stops at the first bad field, so the message names the minimum if both are wrong.
    if (!readTypedNumber(editMin_, calculatorText("Range minimum"), kAnyFiniteNumber, lo, why) ||
        !readTypedNumber(editMax_, calculatorText("Range maximum"), kAnyFiniteNumber, hi, why)) {
        QMessageBox::warning(this, messageBoxTitle(), why, QMessageBox::Ok);
        return false;
    }
    // An empty formula is let through; further down it removes the transform from the chunk.
    if (!formula.empty()) {
        std::vector<Expression::Token> tokens;
        if (!Expression::parse(formula, tokens)) {
            QMessageBox::warning(this, messageBoxTitle(),
                                 calculatorText("Please enter a valid expression"),
                                 QMessageBox::Ok);
            return false;
        }
    }
    // A palette spans the range from its minimum to its maximum: an empty or reversed range
    // would map every value through a division by zero.
    if (!(lo < hi) || !std::isfinite(hi - lo)) {
        QMessageBox::warning(this, messageBoxTitle(),
                             calculatorText("Please enter a range whose minimum is below its "
                                            "maximum"),
                             QMessageBox::Ok);
        return false;
    }
    Matrix3x3 matrix;
    if (!readMatrixFields(matrix)) {
        QMessageBox::warning(this, messageBoxTitle(),
                             calculatorText("Please enter numbers in the color matrix"),
                             QMessageBox::Ok);
        return false;
    }
    listColors_->setCurrentItem(nullptr);  // commits a value still being edited
    transform->formula = formula;
    // Read after the line that ends editing, or a value just typed into the list would be missing
    // from the stored palette.
    transform->palette = listPalette();
    transform->interpolation = checkInterpolate_->isChecked();
    transform->enabled = checkEnable_->isChecked();
    transform->levelMin = lo;
    transform->levelMax = hi;
    if (!formula.empty()) {
        QSettings settings;
        QStringList recent =
            settings.value(QStringLiteral("recentRasterExpressions")).toStringList();
        const QString text = QString::fromStdString(formula);
        // Removing before prepending moves a reused formula to the front without a duplicate. From
        // a, b, c, d, e, applying c gives c, a, b, d, e, and applying a new f then gives f, c, a,
        // b, d.
        recent.removeAll(text);
        recent.prepend(text);
        while (recent.size() > kRecentFormulas) {
            recent.removeLast();
        }
        settings.setValue(QStringLiteral("recentRasterExpressions"), recent);
        // An unticked enable box does not remove the transform: it is stored with enabled false,
        // so formula and palette are still there next time.
        chunk->setRasterTransform(makeColorTransform(*transform));
    } else {
        chunk->setRasterTransform(nullptr);
    }
    if (calibration) {
        calibration->coeffs = matrix;
        calibration->enabled = true;
        // An identity matrix would change nothing, so the chunk gets no calibration at all. The
        // comparison is exact, which works because "1" and "0" parse to exactly those values.
        chunk->setCirCalibration(calibration->coeffs == Matrix3x3::identity()
                                     ? nullptr
                                     : makeCirCalibration(*calibration));
    }
    applyButton_->setEnabled(false);
    // Must follow the updates of the chunk, since the job reads the formula and matrix stored
    // there.
    startValueWorker();
    return true;
}

void RasterCalculatorDialog::fillColorList(const Palette& palette) {
    // The block also silences currentItemChanged, so the Remove button is updated by hand at the
    // end. The view still follows, because its model's signals are not blocked.
    const QSignalBlocker quiet(listColors_);  // filling is no edit
    listColors_->clear();
    listColors_->setIconSize(QSize(32, 16));
    for (const PaletteStop& stop : palette) {
        const QColor color(stop.red, stop.green, stop.blue);
        auto* item = new QListWidgetItem;
        item->setData(Qt::DisplayRole, static_cast<double>(stop.value));
        item->setData(Qt::UserRole, color);
        item->setData(Qt::DecorationRole, makeColorSwatch(32, 16, color));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        listColors_->addItem(item);
    }
    onCurrentItemChanged();
}

void RasterCalculatorDialog::selectPresetOf(const Palette& palette) {
    // Otherwise choosing the entry would run onColorPresetChanged, which refills the list and
    // enables Apply although the user changed nothing.
    const QSignalBlocker quiet(comboPresets_);
    int index = comboPresets_->count() - 1;  // "Custom"
    for (size_t i = 0; i < presets_.size(); ++i) {
        // The first preset equal to the palette wins; if none is, the entry stays at Custom.
        if (paletteEquals(presets_[i].second, palette)) {
            index = static_cast<int>(i);
            break;
        }
    }
    comboPresets_->setCurrentIndex(index);
}

// Rebuilds the palette from the list, which holds the edited stops until apply stores them or
// export writes them out. Rows are taken in their displayed order, and values are narrowed from
// double to float.
Palette RasterCalculatorDialog::listPalette() const {
    Palette palette;
    for (int i = 0; i < listColors_->count(); ++i) {
        const QListWidgetItem* item = listColors_->item(i);
        const QColor color = item->data(Qt::UserRole).value<QColor>();
        PaletteStop stop;
        stop.value = static_cast<float>(item->data(Qt::DisplayRole).toDouble());
        stop.red = static_cast<std::uint8_t>(color.red());
        stop.green = static_cast<std::uint8_t>(color.green());
        stop.blue = static_cast<std::uint8_t>(color.blue());
        palette.push_back(stop);
    }
    return palette;
}

void RasterCalculatorDialog::onColorPresetChanged() {
    const int preset = comboPresets_->currentData().toInt();
    // Custom carries -1 and ends here: choosing it keeps the current stops as a starting point.
    if (preset < 0 || preset >= static_cast<int>(presets_.size())) {
        return;
    }
    fillColorList(presets_[static_cast<size_t>(preset)].second);
    applyButton_->setEnabled(true);
}

// A changed stop no longer matches the preset's name, so the selection moves to Custom. Blocked
// signals keep that switch from running onColorPresetChanged.
void RasterCalculatorDialog::onColorPresetEdited() {
    const QSignalBlocker quiet(comboPresets_);
    comboPresets_->setCurrentIndex(comboPresets_->findData(-1));
    applyButton_->setEnabled(true);
}

void RasterCalculatorDialog::onColorsAdd() {
    auto* item = new QListWidgetItem;
    // No value is set, so the row appears without a number until the user types one, and
    // listPalette reads it as 0 meanwhile.
    item->setData(Qt::UserRole, QColor(Qt::black));
    item->setData(Qt::DecorationRole, makeColorSwatch(32, 16, Qt::black));
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    listColors_->addItem(item);
    // Called by hand because the data was set before the item joined the list, when it had no list
    // to report changes to.
    onColorPresetEdited();
}

void RasterCalculatorDialog::onColorsRemove() {
    // Deleting an item also takes it out of its list, and deleting null does nothing, so no check
    // is needed when no row is current.
    delete listColors_->currentItem();
    onCurrentItemChanged();
    onColorPresetEdited();
}

void RasterCalculatorDialog::onCurrentItemChanged() {
    buttonRemove_->setEnabled(listColors_->currentItem() != nullptr);
}

void RasterCalculatorDialog::onColorsImport() {
    // The second argument tells the chooser which dialog it replaces: false for opening, true for
    // saving. An empty path means the user cancelled.
    const QString path = fileChooser()
                             ? fileChooser()(this, false)
                             : QFileDialog::getOpenFileName(this, QString(), QString(), kClrFilter);
    if (path.isEmpty()) {
        return;
    }
    // Loaded into a local first, so a file that cannot be read leaves the list as it was.
    Palette palette;
    utf8::ifstream in(path.toUtf8().constData(), std::ios::binary);
    if (!in || !loadPalette(palette, in)) {
        QMessageBox::warning(this, messageBoxTitle(),
                             QCoreApplication::translate("Errors", "Can't load color palette"),
                             QMessageBox::Ok);
        return;
    }
    fillColorList(palette);
    // fillColorList is silent, so the switch to Custom and the enabling of Apply have to be asked
    // for here.
    onColorPresetEdited();
}

void RasterCalculatorDialog::onColorsExport() {
    const QString path = fileChooser()
                             ? fileChooser()(this, true)
                             : QFileDialog::getSaveFileName(this, QString(), QString(), kClrFilter);
    if (path.isEmpty()) {
        return;
    }
    // The path is turned into UTF-8 once, and the same string goes to the check and to the write,
    // so both refer to one file.
    const std::string file = path.toUtf8().toStdString();
    // Never over a photo or the open project's own files: said before anything is written (the
    // write claims its path as any export too).
    if (const std::string refusal = outputRefusal({file}); !refusal.empty()) {
        QMessageBox::warning(this, messageBoxTitle(), QString::fromUtf8(refusal.c_str()),
                             QMessageBox::Ok);
        return;
    }
    // Staged beside the target and renamed into place: a failed save leaves the old file.
    const Palette palette = listPalette();
    // Writes the stops as they stand in the list, including edits not applied yet. A false result
    // from savePalette is reported through the same message as a failed write.
    if (!writeFileStaged(file,
                         [&palette](std::ostream& out) { return savePalette(palette, out); })) {
        QMessageBox::warning(this, messageBoxTitle(),
                             QCoreApplication::translate("Errors", "Can't save color palette"),
                             QMessageBox::Ok);
    }
}

void RasterCalculatorDialog::accept() {
    // A disabled Apply button means nothing has changed since the last show or apply, so OK just
    // closes. Otherwise the edits are applied first, and if apply refuses them the dialog stays
    // open for the user to correct them.
    if (!applyButton_->isEnabled() || apply()) {
        QDialog::accept();
    }
}

}  // namespace orb
