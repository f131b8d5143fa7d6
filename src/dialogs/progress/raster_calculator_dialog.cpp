#include "dialogs/progress/raster_calculator_dialog.h"

#include "dialogs/progress/histogram_widget.h"
#include "dialogs/progress/progress_dialog.h"
#include "document/model/chunk.h"
#include "document/model/sensor.h"
#include "foundation/band_math.h"
#include "foundation/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>

namespace orb {

namespace {

constexpr int kRecentFormulas = 5;
constexpr size_t kMostListedBands = 1024;
const char* const kDefaultFormula = "(B3 - B1) / (B3 + B1)";

QString calculatorText(const char* text) {
    return QCoreApplication::translate("RasterCalculatorDialog", text);
}

QString numberText(double v) {
    return QString::number(v, 'g', 6);
}

double numberOf(const QString& text) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0;
}

}  // namespace

RasterCalculatorDialog::RasterCalculatorDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("RasterCalculatorDialog"));
    setWindowTitle(calculatorText("Raster Calculator"));
    resize(589, 328);
    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabs_);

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
    auto* paletteLayout = new QVBoxLayout(paletteTab);
    histogramValue_ = new HistogramWidget(paletteTab);
    histogramValue_->setObjectName(QStringLiteral("histogramValue"));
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
    paletteLayout->addLayout(rangeRow);
    checkInterpolate_ = new QCheckBox(calculatorText("Interpolate colors"), paletteTab);
    checkInterpolate_->setObjectName(QStringLiteral("checkInterpolateColors"));
    paletteLayout->addWidget(checkInterpolate_);
    tabs_->addTab(paletteTab, calculatorText("Palette"));

    auto* buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, Qt::Horizontal,
        this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    applyButton_ = buttons->button(QDialogButtonBox::Apply);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &RasterCalculatorDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RasterCalculatorDialog::reject);
    connect(applyButton_, &QPushButton::clicked, this, [this] { (void)apply(); });
    connect(comboExpression_, &QComboBox::editTextChanged, this,
            &RasterCalculatorDialog::onExpressionEdited);
    connect(listBands_, &QListWidget::itemActivated, this,
            &RasterCalculatorDialog::onBandActivated);
    connect(checkInterpolate_, &QCheckBox::toggled, this, &RasterCalculatorDialog::onModified);
    connect(checkEnable_, &QCheckBox::toggled, this, &RasterCalculatorDialog::onModified);
    connect(editMin_, &QLineEdit::textEdited, this, &RasterCalculatorDialog::onModified);
    connect(editMax_, &QLineEdit::textEdited, this, &RasterCalculatorDialog::onModified);
    connect(histogramValue_, &HistogramWidget::selectionChanged, this,
            [this](double lo, double hi) {
                editMin_->setText(numberText(lo));
                editMax_->setText(numberText(hi));
                onModified();
            });
}

RasterCalculatorDialog::~RasterCalculatorDialog() = default;

bool RasterCalculatorDialog::analyzeBands() {
    try {
        runWithProgressDialog(this, [this](const ProgressCallback& p) { analyzePhotos(p); });
    } catch (const std::exception& e) {
        QMessageBox::critical(parentWidget(), QCoreApplication::applicationName(),
                              QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

void RasterCalculatorDialog::analyzePhotos(const ProgressCallback& progress) {
    if (chunk == nullptr) {
        throw null_chunk();
    }
    progress.setStatus("Analyzing photos...");
    std::vector<std::set<std::string>> found;
    for (const auto& sensor : chunk->sensors()) {
        std::vector<std::string> names;
        for (int plane = 0; plane < sensor->planeCount(); ++plane) {
            const auto planeNames = sensor->bandNames(plane);
            names.insert(names.end(), planeNames.begin(), planeNames.end());
        }
        if (names.size() > found.size()) {
            found.resize(names.size());
        }
        for (size_t k = 0; k < names.size(); ++k) {
            if (!names[k].empty()) {
                found[k].insert(names[k]);
            }
        }
        progress.checkAborted();
    }
    bands_ = std::move(found);
}

void RasterCalculatorDialog::fillBandList() {
    if (bands_.size() > kMostListedBands) {
        return;
    }
    listBands_->clear();
    for (size_t k = 0; k < bands_.size(); ++k) {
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
        item->setData(Qt::UserRole, id);
    }
}

void RasterCalculatorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const QStringList recent =
        QSettings().value(QStringLiteral("recentRasterExpressions")).toStringList();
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
    }
    fillBandList();
    updateExpressionStatus();
    applyButton_->setEnabled(false);
}

void RasterCalculatorDialog::updateExpressionStatus() {
    const std::string text = comboExpression_->currentText().toStdString();
    if (text.empty()) {
        statusIcon_->setPixmap(QPixmap());
        statusText_->clear();
        checkEnable_->setChecked(false);
        checkEnable_->setEnabled(false);
        return;
    }
    checkEnable_->setEnabled(true);
    std::vector<Expression::Token> tokens;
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
    edit->insert(text);  // replaces a selection
    edit->setCursorPosition(edit->cursorPosition() - cursorBack);
    edit->setFocus();
}

bool RasterCalculatorDialog::apply() {
    if (!transform || chunk == nullptr) {
        return false;
    }
    const std::string formula = comboExpression_->currentText().toStdString();
    const double lo = numberOf(editMin_->text());
    const double hi = numberOf(editMax_->text());
    if (!formula.empty()) {
        std::vector<Expression::Token> tokens;
        if (!Expression::parse(formula, tokens)) {
            QMessageBox::warning(this, QCoreApplication::applicationName(),
                                 calculatorText("Please enter a valid expression"),
                                 QMessageBox::Ok);
            return false;
        }
    }
    // A palette spans the range from its minimum to its maximum: an empty or reversed range
    // would map every value through a division by zero.
    if (!(lo < hi) || !std::isfinite(hi - lo)) {
        QMessageBox::warning(this, QCoreApplication::applicationName(),
                             calculatorText("Please enter a range whose minimum is below its "
                                            "maximum"),
                             QMessageBox::Ok);
        return false;
    }
    transform->formula = formula;
    transform->interpolation = checkInterpolate_->isChecked();
    transform->enabled = checkEnable_->isChecked();
    transform->levelMin = lo;
    transform->levelMax = hi;
    if (!formula.empty()) {
        QSettings settings;
        QStringList recent =
            settings.value(QStringLiteral("recentRasterExpressions")).toStringList();
        const QString text = QString::fromStdString(formula);
        recent.removeAll(text);
        recent.prepend(text);
        while (recent.size() > kRecentFormulas) {
            recent.removeLast();
        }
        settings.setValue(QStringLiteral("recentRasterExpressions"), recent);
        chunk->setRasterTransform(makeColorTransform(*transform));
    } else {
        chunk->setRasterTransform(nullptr);
    }
    if (calibration) {
        calibration->enabled = true;
        chunk->setCirCalibration(calibration->coeffs == Matrix3x3::identity()
                                     ? nullptr
                                     : makeCirCalibration(*calibration));
    }
    applyButton_->setEnabled(false);
    return true;
}

void RasterCalculatorDialog::accept() {
    if (!applyButton_->isEnabled() || apply()) {
        QDialog::accept();
    }
}

}  // namespace orb
