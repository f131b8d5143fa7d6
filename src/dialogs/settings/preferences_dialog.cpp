/*
 * Shows the preferences on five tabs, loads them from the settings and the shell, and writes them
 * back on Apply or OK. The constructor builds the controls, fills the combos, loads the values and
 * only then connects the signals. Edits end in onModified, which enables Apply; apply stores the
 * values and disables it again. Stereo changes are previewed in the shell at once, and the
 * destructor returns to the last applied values. The OpenCL page is filled when first opened, and
 * until then apply leaves its settings alone.
 */
#include "dialogs/settings/preferences_dialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "commands/export/export_settings.h"
#include "commands/framework/photo_settings.h"
#include "commands/processing/processing_settings.h"
#include "dialogs/settings/color_edit.h"
#include "dialogs/settings/dialog_settings.h"
#include "dialogs/settings/dialog_shell.h"
#include "gui/model_view/model_view_settings.h"
#include "gui/network/network_settings.h"
#include "gui/panes/pane_settings.h"
#include "gui/renderer/view_style.h"
#include "settings/application_settings.h"

namespace orb {

namespace {

const char kContext[] = "PreferencesDialog";

// Translates in the fixed context above; a text with no translation comes back as it stands, so
// the English source is also the fallback.
QString tr_(const char* text) {
    return QCoreApplication::translate(kContext, text);
}

// The six distribution settings and their check boxes' names and texts, in page order.
struct DistributionFlag {
    // Points at the setting object itself, so loading and applying go through the same table row
    // that named the check box.
    const FlagSetting* setting;
    const char* objectName;
    const char* text;
};
// Row i belongs to checkDistribute_[i]. Rows can change places without harm, but the count of 6 is
// repeated in the loops of setupUi, loadSettings and apply.
constexpr DistributionFlag kDistribution[6] = {
    {&setting::kParallelMatchPhotos, "checkDistributeMatchPhotos", "Match Photos"},
    {&setting::kParallelAlignCameras, "checkDistributeAlignCameras", "Align Cameras"},
    {&setting::kParallelBuildDenseCloud, "checkDistributeBuildDenseCloud", "Build Dense Cloud"},
    {&setting::kParallelBuildTiledModel, "checkDistributeBuildTiledModel", "Build Tiled Model"},
    {&setting::kParallelBuildDem, "checkDistributeBuildDem", "Build DEM"},
    {&setting::kParallelBuildOrthomosaic, "checkDistributeBuildOrthomosaic", "Build Orthomosaic"},
};

// The index of a name is the mode number kept as item data and stored by apply, so reordering the
// names would change what saved numbers mean.
constexpr const char* kStereoModes[] = {"Anaglyph", "Hardware"};
// Here too the position is the stored number: "Model" is 2. A new view belongs at the end, and the
// count of 4 in the constructor and in retitleItems must grow with it.
constexpr const char* kDefaultViews[] = {"Point Cloud", "Dense Cloud", "Model", "Tiled Model"};
constexpr int kDeviceMaskBits = 32;
// Slider steps per 1.0 of parallax: position 25 stands for 0.5.
constexpr int kStereoSliderScale = 50;

// Slider per cent of an opacity, and back, truncated toward zero.
int percentOfOpacity(int alpha) {
    // Alpha 255 gives 0 and alpha 0 gives 100. Alpha 128 gives 100 - 50.2 = 49.8, cut to 49, and
    // 49 turns back into 0.51 * 255 = 130, so the way there and back need not return the same
    // alpha.
    return int(100.0 - alpha * 100.0 / 255.0);
}
int opacityOfPercent(int percent, int loadedAlpha) {
    // A slider left where the loaded alpha put it keeps that alpha: 32 would become 33.
    if (percent == percentOfOpacity(loadedAlpha)) {
        return loadedAlpha;
    }
    // Reached only when the slider shows another per cent than the loaded alpha: 50 gives 127.5,
    // cut to 127.
    return int((100.0 - percent) / 100.0 * 255.0);
}

// Leaves the current choice alone when no item carries the data.
void selectData(QComboBox* combo, const QVariant& data) {
    const int index = combo->findData(data);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    }
}

}  // namespace

// The settings groups that onResetAll removes, ended by the null pointer its loop stops at. A
// setting kept in a group not listed here survives a reset.
const char* const PreferencesDialog::kResetGroups[] = {
    "main",     "points", "targets", "mask", "undistort", "elevation", "orthomosaic", "orthophotos",
    "panorama", "csv",    "obj",     "3ds",  "wrl",       "ply",       "dae",         "stl",
    "u3d",      "pdf",    "dxf",     "fbx",  "kmz",       nullptr};

PreferencesDialog::PreferencesDialog(QWidget* parent) : QDialog(parent, Qt::WindowCloseButtonHint) {
    setupUi();
    setWindowTitle(tr_("%1 Preferences").arg(QStringLiteral("Orbisculp")));
    // These combos must be filled before loadSettings, which finds the saved values through the
    // item data given here.
    for (int mode = 0; mode < 2; ++mode) {
        comboStereoMode_->addItem(tr_(kStereoModes[mode]), mode);
    }
    for (int view = 0; view < 4; ++view) {
        comboDefaultView_->addItem(tr_(kDefaultViews[view]), view);
    }
    fillLanguages();
    loadSettings();
    // The OpenCL page cannot have been filled yet, because the tab signal is connected only in the
    // next step.
    deviceTabFilled_ = false;
    connectSignals();
}

// Takes back a stereo preview that was never applied. After Cancel these are the values of the
// last load or Apply; after OK they are the ones just chosen.
PreferencesDialog::~PreferencesDialog() {
    DialogShell& shell = dialogShell();
    shell.setStereoMode(appliedStereoMode_);
    shell.setStereoParallax(appliedStereoBase_);
}

// apply reports no failure, so OK closes the dialog whatever was entered.
void PreferencesDialog::accept() {
    apply();
    QDialog::accept();
}

// --- Form ---

void PreferencesDialog::setupUi() {
    setObjectName(QStringLiteral("PreferencesDialog"));
    // Sets no text yet, but records a step that retranslateUi runs at the end of setupUi and again
    // at each language change. The closure keeps raw pointers, so source must be a string literal
    // and the widget must live as long as the dialog.
    auto text = [this](auto* widget, const char* source) {
        texts_.push_back([widget, source] { widget->setText(tr_(source)); });
    };
    auto titled = [this](QGroupBox* box, const char* source) {
        texts_.push_back([box, source] { box->setTitle(tr_(source)); });
        return box;
    };
    // No member points to these labels; the recorded step is what reaches them when the language
    // changes.
    auto label = [&](const char* source, QWidget* parent) {
        auto* l = new QLabel(parent);
        text(l, source);
        return l;
    };
    // Returns its argument with the type kept, so that creating, naming and assigning a control
    // fits in one expression.
    auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    auto check = [&](const char* name, const char* source, QWidget* parent) {
        auto* box = named(new QCheckBox(parent), name);
        text(box, source);
        return box;
    };
    auto slider = [&](const char* name, int from, int to, QWidget* parent) {
        auto* s = named(new QSlider(Qt::Horizontal, parent), name);
        s->setRange(from, to);
        return s;
    };

    auto* layout = new QVBoxLayout(this);
    tabWidget_ = named(new QTabWidget(this), "tabWidget");
    layout->addWidget(tabWidget_);

    // General
    auto* general = new QWidget;
    auto* generalLayout = new QVBoxLayout(general);
    auto* ui = titled(new QGroupBox(general), "User Interface");
    auto* uiGrid = new QGridLayout(ui);
    comboLanguage_ = named(new QComboBox(ui), "comboLanguage");
    comboDefaultView_ = named(new QComboBox(ui), "comboDefaultView");
    uiGrid->addWidget(label("Language:", ui), 0, 0);
    uiGrid->addWidget(comboLanguage_, 0, 1);
    uiGrid->addWidget(label("Default view:", ui), 1, 0);
    uiGrid->addWidget(comboDefaultView_, 1, 1);
    auto* stereo = titled(new QGroupBox(general), "Stereoscopic Display");
    auto* stereoGrid = new QGridLayout(stereo);
    comboStereoMode_ = named(new QComboBox(stereo), "comboStereoMode");
    labelStereoBase_ = named(new QLabel(stereo), "labelStereoBase");
    // No range is set, so Qt's default of 0 to 99 holds, which the scale of 50 turns into a
    // parallax of 0 to 1.98.
    sliderStereoBase_ = named(new QSlider(Qt::Horizontal, stereo), "sliderStereoBase");
    stereoGrid->addWidget(label("Mode:", stereo), 0, 0);
    stereoGrid->addWidget(comboStereoMode_, 0, 1);
    stereoGrid->addWidget(label("Parallax:", stereo), 1, 0);
    stereoGrid->addWidget(labelStereoBase_, 1, 1);
    stereoGrid->addWidget(sliderStereoBase_, 2, 0, 1, 2);
    stereoGrid->setColumnStretch(0, 1);
    stereoGrid->setColumnStretch(1, 1);
    auto* log = titled(new QGroupBox(general), "Processing Log");
    auto* logGrid = new QGridLayout(log);
    checkLogEnable_ = check("checkLogEnable", "Write log to file:", log);
    editLogPath_ = named(new QLineEdit(log), "editLogPath");
    buttonLogBrowse_ = named(new QPushButton(QStringLiteral("..."), log), "buttonLogBrowse");
    logGrid->addWidget(checkLogEnable_, 0, 0, 1, 2);
    logGrid->addWidget(editLogPath_, 1, 0);
    logGrid->addWidget(buttonLogBrowse_, 1, 1);
    generalLayout->addWidget(ui);
    generalLayout->addWidget(stereo);
    generalLayout->addWidget(log);
    generalLayout->addStretch();
    // Tabs are added untitled and retranslateUi titles them by index, so the order of the addTab
    // calls must match its list. The OpenCL page must stay at index 1, which onCurrentTabChanged
    // tests. addTab also takes ownership of the page, which was created without a parent.
    tabWidget_->addTab(general, QString());

    // OpenCL
    auto* opencl = new QWidget;
    auto* openclLayout = new QVBoxLayout(opencl);
    openclLayout->addWidget(label("Active CPU cores:", opencl));
    auto* coresRow = new QHBoxLayout;
    // The range and value are set when the page is first opened, as the processor count is asked
    // for only then.
    sliderCores_ = named(new QSlider(Qt::Horizontal, opencl), "sliderCores");
    sliderCores_->setTickPosition(QSlider::TicksBelow);
    labelCores_ = named(new QLabel(opencl), "labelCores");
    coresRow->addWidget(sliderCores_);
    coresRow->addWidget(labelCores_);
    openclLayout->addLayout(coresRow);
    openclLayout->addWidget(label("OpenCL devices:", opencl));
    listDevices_ = named(new QListWidget(opencl), "listDevices");
    openclLayout->addWidget(listDevices_);
    openclLayout->addWidget(
        label("When using OpenCL, please deactivate one CPU core for each "
              "GPU\nin use for optimal performance.",
              opencl));
    tabWidget_->addTab(opencl, QString());

    // Advanced
    auto* advanced = new QWidget;
    auto* advancedLayout = new QVBoxLayout(advanced);
    auto* files = titled(new QGroupBox(advanced), "Project Files");
    auto* filesGrid = new QGridLayout(files);
    labelCompression_ = named(new QLabel(files), "labelCompression");
    // A stored level outside 0 to 9 is clamped by the slider on loading, and the next apply saves
    // the clamped level.
    sliderCompression_ = slider("sliderCompression", 0, 9, files);
    checkKeepDepth_ = check("checkKeepDepth", "Keep depth maps", files);
    checkAbsolutePaths_ = check("checkAbsolutePaths", "Store absolute image paths", files);
    filesGrid->addWidget(label("Compression level:", files), 0, 0);
    filesGrid->addWidget(labelCompression_, 0, 1);
    filesGrid->addWidget(sliderCompression_, 1, 0, 1, 2);
    filesGrid->addWidget(checkKeepDepth_, 2, 0, 1, 2);
    filesGrid->addWidget(checkAbsolutePaths_, 3, 0, 1, 2);
    auto* misc = titled(new QGroupBox(advanced), "Miscellaneous");
    auto* miscLayout = new QVBoxLayout(misc);
    checkUpdates_ = check("checkUpdates", "Check for updates on program startup", misc);
    checkVBO_ = check("checkVBO", "Enable VBO support", misc);
    checkStripCameraExt_ =
        check("checkStripCameraExt", "Strip camera extensions during model export", misc);
    checkLoadXMPOrientation_ =
        check("checkLoadXMPOrientation", "Load camera orientation angles from XMP meta data", misc);
    checkLoadXMPAccuracy_ =
        check("checkLoadXMPAccuracy", "Load camera location accuracy from XMP meta data", misc);
    for (QWidget* w : {static_cast<QWidget*>(checkUpdates_), static_cast<QWidget*>(checkVBO_),
                       static_cast<QWidget*>(checkStripCameraExt_),
                       static_cast<QWidget*>(checkLoadXMPOrientation_),
                       static_cast<QWidget*>(checkLoadXMPAccuracy_)}) {
        miscLayout->addWidget(w);
    }
    auto* resetRow = new QHBoxLayout;
    buttonResetAll_ = named(new QPushButton(misc), "buttonResetAll");
    text(buttonResetAll_, "Reset All Settings");
    resetRow->addStretch();
    resetRow->addWidget(buttonResetAll_);
    miscLayout->addLayout(resetRow);
    advancedLayout->addWidget(files);
    advancedLayout->addWidget(misc);
    advancedLayout->addStretch();
    tabWidget_->addTab(advanced, QString());

    // Network
    auto* network = new QWidget;
    auto* networkLayout = new QVBoxLayout(network);
    auto* scheduler = titled(new QGroupBox(network), "Scheduler");
    auto* schedulerGrid = new QGridLayout(scheduler);
    checkNetworkEnable_ = check("checkNetworkEnable", "Enable network processing", scheduler);
    editNetworkHost_ = named(new QLineEdit(scheduler), "editNetworkHost");
    spinNetworkPort_ = named(new QSpinBox(scheduler), "spinNetworkPort");
    // Port 0 cannot be entered, and a stored port outside the range is pulled to the nearest end
    // when loaded.
    spinNetworkPort_->setRange(1, 65535);
    editNetworkPath_ = named(new QLineEdit(scheduler), "editNetworkPath");
    buttonNetworkBrowse_ = named(new QToolButton(scheduler), "buttonNetworkBrowse");
    buttonNetworkBrowse_->setText(QStringLiteral("..."));
    buttonNetworkBrowse_->setIcon(QIcon(QStringLiteral(":/images/icon16_folder_open.png")));
    schedulerGrid->addWidget(checkNetworkEnable_, 0, 0, 1, 3);
    schedulerGrid->addWidget(label("Host name:", scheduler), 1, 0);
    schedulerGrid->addWidget(label("Port number:", scheduler), 1, 1);
    schedulerGrid->addWidget(editNetworkHost_, 2, 0);
    schedulerGrid->addWidget(spinNetworkPort_, 2, 1);
    schedulerGrid->addWidget(label("Root:", scheduler), 3, 0);
    schedulerGrid->addWidget(editNetworkPath_, 4, 0, 1, 2);
    schedulerGrid->addWidget(buttonNetworkBrowse_, 4, 2);
    auto* distribution = titled(new QGroupBox(network), "Fine-Level Task Distribution");
    auto* distributionLayout = new QVBoxLayout(distribution);
    for (int i = 0; i < 6; ++i) {
        checkDistribute_[i] =
            check(kDistribution[i].objectName, kDistribution[i].text, distribution);
        distributionLayout->addWidget(checkDistribute_[i]);
    }
    networkLayout->addWidget(scheduler);
    networkLayout->addWidget(distribution);
    networkLayout->addStretch();
    networkLayout->addWidget(
        label("Network processing is supported for projects in ORX format only.", network));
    tabWidget_->addTab(network, QString());

    // Appearance
    auto* appearance = new QWidget;
    auto* appearanceLayout = new QVBoxLayout(appearance);
    auto swatch = [&](const char* name, QWidget* parent) {
        auto* s = named(new QLabel(parent), name);
        s->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A label paints no background of its own unless auto fill is on, so a colour set in its
        // palette would not show.
        s->setAutoFillBackground(true);
        return s;
    };
    auto select = [&](const char* name, QWidget* parent) {
        auto* b = named(new QPushButton(parent), name);
        text(b, "Select...");
        return b;
    };
    // Builds one grid row and hands its ColorEdit back through edit, a reference to the member.
    // The rows must exist before loadSettings and connectSignals use those members.
    auto colorRow = [&](QGridLayout* grid, int row, const char* source, const char* swatchName,
                        const char* buttonName, QWidget* parent, ColorEdit*& edit) {
        QLabel* s = swatch(swatchName, parent);
        QPushButton* b = select(buttonName, parent);
        grid->addWidget(label(source, parent), row, 0);
        grid->addWidget(s, row, 1);
        grid->addWidget(b, row, 2);
        edit = new ColorEdit(s, b, this);
    };
    auto* view = titled(new QGroupBox(appearance), "3D View");
    auto* viewGrid = new QGridLayout(view);
    colorRow(viewGrid, 0, "Background color:", "labelBackgroundColor", "buttonBackgroundColor",
             view, backgroundColorEdit_);
    colorRow(viewGrid, 1, "Label color:", "labelTextColor", "buttonTextColor", view,
             textColorEdit_);
    auto* grid = titled(new QGroupBox(appearance), "Grid");
    auto* gridGrid = new QGridLayout(grid);
    colorRow(gridGrid, 0, "Color:", "labelGridColor", "buttonGridColor", grid, gridColorEdit_);
    labelGridTransparency_ = named(new QLabel(grid), "labelGridTransparency");
    // The slider runs against the stored alpha: 0 here is alpha 255 and 100 is alpha 0.
    sliderGridTransparency_ = slider("sliderGridTransparency", 0, 100, grid);
    gridGrid->addWidget(label("Transparency:", grid), 1, 0);
    gridGrid->addWidget(labelGridTransparency_, 1, 1);
    gridGrid->addWidget(sliderGridTransparency_, 1, 2);
    spinGridLineCount_ = named(new QSpinBox(grid), "spinGridLineCount");
    spinGridLineCount_->setRange(1, 100000);
    gridGrid->addWidget(label("Line count:", grid), 2, 0);
    gridGrid->addWidget(spinGridLineCount_, 2, 1);
    spinGridCellSize_ = named(new QSpinBox(grid), "spinGridCellSize");
    spinGridCellSize_->setRange(0, 9999999);
    comboGridCellUnit_ = named(new QComboBox(grid), "comboGridCellUnit");
    gridGrid->addWidget(label("Cell size:", grid), 3, 0);
    gridGrid->addWidget(spinGridCellSize_, 3, 1);
    gridGrid->addWidget(comboGridCellUnit_, 3, 2);
    comboGridPlane_ = named(new QComboBox(grid), "comboGridPlane");
    gridGrid->addWidget(label("Plane:", grid), 4, 0);
    gridGrid->addWidget(comboGridPlane_, 4, 1);
    auto* region = titled(new QGroupBox(appearance), "Region");
    auto* regionGrid = new QGridLayout(region);
    colorRow(regionGrid, 0, "Color:", "labelBboxColor1", "buttonBboxColor1", region,
             bboxColor1Edit_);
    colorRow(regionGrid, 1, "Base color:", "labelBboxColor2", "buttonBboxColor2", region,
             bboxColor2Edit_);
    labelBboxTransparency_ = named(new QLabel(region), "labelBboxTransparency");
    sliderBboxTransparency_ = slider("sliderBboxTransparency", 0, 100, region);
    regionGrid->addWidget(label("Transparency:", region), 2, 0);
    regionGrid->addWidget(labelBboxTransparency_, 2, 1);
    regionGrid->addWidget(sliderBboxTransparency_, 2, 2);
    appearanceLayout->addWidget(view);
    appearanceLayout->addWidget(grid);
    appearanceLayout->addWidget(region);
    appearanceLayout->addStretch();
    tabWidget_->addTab(appearance, QString());

    auto* buttons = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                                   QDialogButtonBox::Apply,
                                               Qt::Horizontal, this),
                          "buttonBox");
    layout->addWidget(buttons);
    // Kept because its enabled state is the dialog's only mark of unapplied edits. A click on
    // Apply emits neither accepted nor rejected, so connectSignals connects it separately.
    applyButton_ = buttons->button(QDialogButtonBox::Apply);
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Up to here the texts are only recorded and the cell unit and plane combos are empty. This
    // call fills both, which loadSettings needs before it can select their entries by index.
    retranslateUi();
    tabWidget_->setCurrentIndex(0);
}

void PreferencesDialog::retranslateUi() {
    setWindowTitle(tr_("Orbisculp Preferences"));
    for (const auto& set : texts_) {
        set();
    }
    static const char* const kPages[] = {"General", "OpenCL", "Advanced", "Network", "Appearance"};
    for (int i = 0; i < 5; ++i) {
        tabWidget_->setTabText(i, tr_(kPages[i]));
    }
    // Clearing and refilling move the current index; unblocked, that would reach onModified and
    // pass for an edit.
    const QSignalBlocker unitBlock(comboGridCellUnit_);
    const QSignalBlocker planeBlock(comboGridPlane_);
    // These items carry no data, so the index is the meaning: unit 0 is pixels, and the plane
    // index is stored as gridPlane. Clearing loses the selection, which changeEvent saves and
    // restores around this call.
    comboGridCellUnit_->clear();
    comboGridCellUnit_->addItems({tr_("pixels"), tr_("meters")});
    comboGridPlane_->clear();
    comboGridPlane_->addItems({tr_("XY"), tr_("XZ"), tr_("YZ")});
}

// Changes the texts in place, which keeps the selection and the item data where a refill would
// lose them. Only a language change needs this, since the constructor fills these combos already
// translated. The language names are not included: QLocale gives them in English whatever the
// language.
void PreferencesDialog::retitleItems() {
    for (int i = 0; i < comboStereoMode_->count(); ++i) {
        // The name is looked up by the stored number and not by the row, so the order of the items
        // does not matter.
        const int mode = comboStereoMode_->itemData(i).toInt();
        if (mode >= 0 && mode < 2) {
            comboStereoMode_->setItemText(i, tr_(kStereoModes[mode]));
        }
    }
    for (int i = 0; i < comboDefaultView_->count(); ++i) {
        const int view = comboDefaultView_->itemData(i).toInt();
        if (view >= 0 && view < 4) {
            comboDefaultView_->setItemText(i, tr_(kDefaultViews[view]));
        }
    }
}

void PreferencesDialog::fillLanguages() {
    for (const QString& code : dialogShell().availableLanguages()) {
        // The name is only for display; the code kept as item data is what gets saved, compared
        // and passed to the shell.
        comboLanguage_->addItem(QLocale::languageToString(QLocale(code).language()), code);
    }
}

void PreferencesDialog::connectSignals() {
    // Takes signals with different arguments, as Qt lets a slot accept fewer than the signal sends
    // and onModified accepts none.
    auto modified = [this](auto* sender, auto signal) {
        connect(sender, signal, this, &PreferencesDialog::onModified);
    };
    modified(comboLanguage_, &QComboBox::currentIndexChanged);
    modified(comboDefaultView_, &QComboBox::currentIndexChanged);
    connect(comboStereoMode_, &QComboBox::currentIndexChanged, this,
            &PreferencesDialog::onStereoChanged);
    connect(sliderStereoBase_, &QSlider::valueChanged, this, &PreferencesDialog::onStereoChanged);
    connect(checkLogEnable_, &QCheckBox::toggled, this, &PreferencesDialog::onLogToggled);
    // textEdited fires for typing but not for setText, so loading a path does not count as an
    // edit. For the same reason onLogBrowse and onNetworkBrowse must call onModified themselves.
    modified(editLogPath_, &QLineEdit::textEdited);
    connect(buttonLogBrowse_, &QPushButton::clicked, this, &PreferencesDialog::onLogBrowse);
    connect(sliderCompression_, &QSlider::valueChanged, this,
            &PreferencesDialog::onCompressionChanged);
    for (QCheckBox* box : {checkKeepDepth_, checkAbsolutePaths_, checkUpdates_, checkVBO_,
                           checkStripCameraExt_, checkLoadXMPOrientation_, checkLoadXMPAccuracy_}) {
        modified(box, &QCheckBox::toggled);
    }
    for (QCheckBox* box : checkDistribute_) {
        modified(box, &QCheckBox::toggled);
    }
    connect(buttonResetAll_, &QPushButton::clicked, this, &PreferencesDialog::onResetAll);
    connect(checkNetworkEnable_, &QCheckBox::toggled, this, &PreferencesDialog::onNetworkEnable);
    modified(editNetworkHost_, &QLineEdit::textEdited);
    modified(spinNetworkPort_, &QSpinBox::valueChanged);
    modified(editNetworkPath_, &QLineEdit::textEdited);
    connect(buttonNetworkBrowse_, &QToolButton::clicked, this, &PreferencesDialog::onNetworkBrowse);
    for (ColorEdit* edit :
         {backgroundColorEdit_, textColorEdit_, gridColorEdit_, bboxColor1Edit_, bboxColor2Edit_}) {
        modified(edit, &ColorEdit::modified);
    }
    for (QSlider* s : {sliderGridTransparency_, sliderBboxTransparency_}) {
        modified(s, &QSlider::valueChanged);
        // A second slot on the same signal: onTransparencyChanged only rewrites the percentages,
        // so the connection before it is the one that enables Apply.
        connect(s, &QSlider::valueChanged, this, &PreferencesDialog::onTransparencyChanged);
    }
    modified(spinGridLineCount_, &QSpinBox::valueChanged);
    modified(spinGridCellSize_, &QSpinBox::valueChanged);
    modified(comboGridCellUnit_, &QComboBox::currentIndexChanged);
    modified(comboGridPlane_, &QComboBox::currentIndexChanged);
    // The core slider and the device list are not connected here; onCurrentTabChanged does that
    // once it has filled them.
    connect(tabWidget_, &QTabWidget::currentChanged, this, &PreferencesDialog::onCurrentTabChanged);
    connect(applyButton_, &QPushButton::clicked, this, &PreferencesDialog::apply);
}

// --- Loading and applying ---

void PreferencesDialog::loadSettings() {
    // Runs in the constructor before any signal is connected, and again after a reset with the
    // signals live. Enabled states and labels are therefore set directly here, and do not depend
    // on slots being called.
    QSettings settings;
    languageCode_ = setting::kLanguage.value(settings);
    logEnabled_ = setting::kLogEnable.value(settings);
    logPath_ = setting::kLogPath.value(settings);
    const bool checkForUpdates = setting::kCheckUpdates.value(settings);
    defaultView_ = setting::kDefaultView.value(settings);
    const int compression = setting::kProjectCompression.value(settings);
    const bool keepDepth = setting::kProjectKeepDepthMaps.value(settings);
    const bool absolutePaths = setting::kProjectAbsolutePaths.value(settings);
    const QString host = setting::kNetworkHost.value(settings);
    const int port = setting::kNetworkPort.value(settings);
    const QString root = setting::kNetworkBasePath.value(settings);
    const bool networkEnabled = setting::kNetworkEnable.value(settings);
    const bool stripExt = setting::kStripCameraExt.value(settings);
    const bool xmpOrientation = setting::kLoadXmpOrientation.value(settings);
    const bool xmpAccuracy = setting::kLoadXmpAccuracy.value(settings);

    DialogShell& shell = dialogShell();
    const bool haveView = shell.hasModelView();
    // Mode and parallax come from the live view, not from the stored settings, and are 0 without a
    // view. They are also what the destructor returns to if nothing is applied.
    appliedStereoMode_ = haveView ? shell.stereoMode() : 0;
    appliedStereoBase_ = haveView ? shell.stereoParallax() : 0.0;
    const bool enableVbo = haveView && shell.vboEnabled();

    {
        // The slots run below on purpose; hold back the preview until both are set.
        const QSignalBlocker modeBlock(comboStereoMode_);
        const QSignalBlocker baseBlock(sliderStereoBase_);
        selectData(comboStereoMode_, appliedStereoMode_);
        sliderStereoBase_->setValue(int(kStereoSliderScale * appliedStereoBase_));
    }
    // A stored code that is not on offer selects the first language. languageCode_ keeps the
    // stored code, so the next apply sees a change, saves the first language and loads its
    // translations.
    const int language = comboLanguage_->findData(languageCode_);
    comboLanguage_->setCurrentIndex(language >= 0 ? language : 0);
    const int view = comboDefaultView_->findData(defaultView_);
    comboDefaultView_->setCurrentIndex(view >= 0 ? view : 0);
    checkLogEnable_->setChecked(logEnabled_);
    editLogPath_->setText(logPath_);
    // Needed besides setChecked, because toggled stays silent when the box already has the loaded
    // state.
    editLogPath_->setEnabled(logEnabled_);
    buttonLogBrowse_->setEnabled(logEnabled_);
    // With the signals blocked above, this one call writes the label and sends the mode and the
    // parallax to the shell together.
    onStereoChanged();

    checkUpdates_->setChecked(checkForUpdates);
    checkVBO_->setChecked(enableVbo);
    checkKeepDepth_->setChecked(keepDepth);
    checkAbsolutePaths_->setChecked(absolutePaths);
    checkStripCameraExt_->setChecked(stripExt);
    checkLoadXMPOrientation_->setChecked(xmpOrientation);
    checkLoadXMPAccuracy_->setChecked(xmpAccuracy);
    sliderCompression_->setValue(compression);
    editNetworkHost_->setText(host);
    spinNetworkPort_->setValue(port);
    editNetworkPath_->setText(root);
    checkNetworkEnable_->setChecked(networkEnabled);
    for (int i = 0; i < 6; ++i) {
        checkDistribute_[i]->setChecked(kDistribution[i].setting->value(settings));
    }
    // The casts give the list one element type; the classes differ, so the loop could not deduce
    // it.
    for (QWidget* w :
         {static_cast<QWidget*>(editNetworkHost_), static_cast<QWidget*>(spinNetworkPort_),
          static_cast<QWidget*>(editNetworkPath_), static_cast<QWidget*>(buttonNetworkBrowse_)}) {
        w->setEnabled(networkEnabled);
    }
    // Writes the label even if the slider already stood at the loaded level and so emitted
    // nothing.
    onCompressionChanged();

    ViewStyle style;
    // Read into a local object, so the live style behind viewStyle() changes only in apply.
    loadViewSettings(settings, style);
    // The view's own colour is shown only if a background is stored; otherwise the default is
    // shown, whatever the view paints at the moment.
    const std::uint32_t background = haveView && setting::kBackgroundColor.isStored(settings)
                                         ? shell.backgroundColor()
                                         : setting::kBackgroundColor.defaultValue();
    // Red sits in the lowest byte: 0xff102030 gives red 0x30, green 0x20 and blue 0x10. The top
    // byte is not read, and the swatch is always opaque.
    backgroundColorEdit_->setColor(Rgba8{std::uint8_t(background & 0xff),
                                         std::uint8_t((background >> 8) & 0xff),
                                         std::uint8_t((background >> 16) & 0xff), 255});
    textColorEdit_->setColor(style.textColor);
    gridColorEdit_->setColor(style.gridColor);
    // The exact alphas are kept because 101 slider positions cannot represent 256 values;
    // opacityOfPercent gives them back for a slider that was not moved.
    loadedGridAlpha_ = style.gridAlpha;
    loadedBboxAlpha_ = style.bboxAlpha;
    sliderGridTransparency_->setValue(percentOfOpacity(style.gridAlpha));
    spinGridLineCount_->setValue(style.gridLineCount);
    spinGridCellSize_->setValue(style.gridCellSize);
    comboGridCellUnit_->setCurrentIndex(style.gridCellInPixels ? 0 : 1);
    comboGridPlane_->setCurrentIndex(style.gridPlane);
    bboxColor1Edit_->setColor(style.bboxColor1);
    bboxColor2Edit_->setColor(style.bboxColor2);
    sliderBboxTransparency_->setValue(percentOfOpacity(style.bboxAlpha));
    onTransparencyChanged();
    // Must stay last, because onStereoChanged and onCompressionChanged above have enabled the
    // button, and after a reset the connected signals may have done so too.
    applyButton_->setEnabled(false);
}

void PreferencesDialog::apply() {
    // Taken before languageCode_ is overwritten, to tell further down whether other translations
    // must be loaded.
    const QString previousLanguage = languageCode_;
    languageCode_ = comboLanguage_->currentData().toString();
    logEnabled_ = checkLogEnable_->isChecked();
    logPath_ = editLogPath_->text();
    // From here on the destructor returns to these two values, which turns the preview into the
    // lasting choice.
    appliedStereoMode_ = comboStereoMode_->currentData().toInt();
    appliedStereoBase_ = sliderStereoBase_->value() / double(kStereoSliderScale);
    defaultView_ = comboDefaultView_->currentData().toInt();
    const bool enableVbo = checkVBO_->isChecked();

    QSettings settings;
    setting::kLanguage.setValue(settings, languageCode_);
    setting::kLogEnable.setValue(settings, logEnabled_);
    // The path is stored even when the log is switched off, as are the network fields below, so
    // switching either on again finds the old entries.
    setting::kLogPath.setValue(settings, logPath_);
    setting::kStereoMode.setValue(settings, appliedStereoMode_);
    setting::kStereoBase.setValue(settings, appliedStereoBase_);
    setting::kCheckUpdates.setValue(settings, checkUpdates_->isChecked());
    setting::kDefaultView.setValue(settings, defaultView_);
    setting::kEnableVbo.setValue(settings, enableVbo);
    setting::kStripCameraExt.setValue(settings, checkStripCameraExt_->isChecked());
    setting::kLoadXmpOrientation.setValue(settings, checkLoadXMPOrientation_->isChecked());
    setting::kLoadXmpAccuracy.setValue(settings, checkLoadXMPAccuracy_->isChecked());
    setting::kProjectKeepDepthMaps.setValue(settings, checkKeepDepth_->isChecked());
    setting::kProjectAbsolutePaths.setValue(settings, checkAbsolutePaths_->isChecked());
    setting::kProjectCompression.setValue(settings, sliderCompression_->value());
    setting::kNetworkHost.setValue(settings, editNetworkHost_->text());
    setting::kNetworkPort.setValue(settings, spinNetworkPort_->value());
    setting::kNetworkBasePath.setValue(settings, editNetworkPath_->text());
    setting::kNetworkEnable.setValue(settings, checkNetworkEnable_->isChecked());
    for (int i = 0; i < 6; ++i) {
        kDistribution[i].setting->setValue(settings, checkDistribute_[i]->isChecked());
    }

    DialogShell& shell = dialogShell();
    // The settings above are stored with or without a view; the shell is told only if there is one
    // to change.
    if (shell.hasModelView()) {
        const Rgba8 c = backgroundColorEdit_->color();
        // The reverse of loadSettings, with the top byte forced to 0xff: red 0x30, green 0x20 and
        // blue 0x10 become 0xff102030.
        shell.setBackgroundColor(0xff000000u | std::uint32_t(c.r) | (std::uint32_t(c.g) << 8) |
                                 (std::uint32_t(c.b) << 16));
        shell.setDefaultView(defaultView_);
        shell.setVboEnabled(enableVbo);
        shell.saveViewSettings();
    }

    // A reference, so the assignments change the live style itself, and the same object is then
    // saved.
    ViewStyle& style = viewStyle();
    style.textColor = textColorEdit_->color();
    style.gridColor = gridColorEdit_->color();
    style.gridAlpha = opacityOfPercent(sliderGridTransparency_->value(), loadedGridAlpha_);
    style.gridLineCount = spinGridLineCount_->value();
    style.gridCellSize = spinGridCellSize_->value();
    style.gridCellInPixels = comboGridCellUnit_->currentIndex() == 0;
    style.gridPlane = comboGridPlane_->currentIndex();
    style.bboxColor1 = bboxColor1Edit_->color();
    style.bboxColor2 = bboxColor2Edit_->color();
    style.bboxAlpha = opacityOfPercent(sliderBboxTransparency_->value(), loadedBboxAlpha_);
    saveViewSettings(settings, style);
    // The dialog may stay open after Apply, so from now on an untouched slider must keep these
    // alphas and not those loaded first.
    loadedGridAlpha_ = style.gridAlpha;
    loadedBboxAlpha_ = style.bboxAlpha;

    // An unchanged language is not loaded again. New translators make Qt send LanguageChange,
    // which changeEvent answers by retitling the dialog if it is still open.
    if (languageCode_ != previousLanguage) {
        shell.loadTranslations(languageCode_);
    }

    // Until the page is opened the list is empty and the slider has no real range, so storing them
    // would clear the device mask and save a meaningless core count.
    if (deviceTabFilled_) {
        deviceMask_ = 0;
        for (int row = 0; row < listDevices_->count(); ++row) {
            const QListWidgetItem* item = listDevices_->item(row);
            const int position = item->data(Qt::UserRole).toInt();
            // Checked devices 0 and 2 give 1 + 4 = 5. The bounds matter because shifting a 32-bit
            // value by 32 or more is undefined.
            if (item->checkState() == Qt::Checked && position >= 0 && position < kDeviceMaskBits) {
                deviceMask_ |= std::uint32_t(1) << position;
            }
        }
        // The setting counts idle cores while the slider counts active ones: 8 processors with the
        // slider at 6 store 2.
        coresInactive_ = processors_ - sliderCores_->value();
        setting::kOpenclCoresInactive.setValue(settings, coresInactive_);
        setting::kOpenclMask.setValue(settings, deviceMask_);
    }
    applyButton_->setEnabled(false);
}

// --- OpenCL page ---

void PreferencesDialog::onCurrentTabChanged(int index) {
    // Index 1 is the OpenCL page. A second run would append the devices again and connect the
    // slots twice.
    if (index != 1 || deviceTabFilled_) {
        return;
    }
    QSettings settings;
    coresInactive_ = setting::kOpenclCoresInactive.value(settings);
    deviceMask_ = setting::kOpenclMask.value(settings);
    processors_ = std::max(1, dialogShell().processorCount());
    // The range must be set before the value, which setValue clamps to it.
    sliderCores_->setRange(0, processors_);
    // With 8 processors, 2 idle cores give 6. A stored 10 would give -2 and becomes 0, and a
    // negative count gives 8.
    sliderCores_->setValue(std::min(processors_, std::max(0, processors_ - coresInactive_)));
    // Needs deviceMask_, read above, to set the check marks.
    fillDeviceList();
    updateCoresLabel();
    // Both are connected only after the filling. Earlier, each check mark set would reach
    // onDeviceChanged, which replaces the loaded core count and enables Apply.
    connect(sliderCores_, &QSlider::valueChanged, this, &PreferencesDialog::onSliderChanged);
    connect(listDevices_, &QListWidget::itemChanged, this, &PreferencesDialog::onDeviceChanged);
    deviceTabFilled_ = true;
}

void PreferencesDialog::fillDeviceList() {
    const std::vector<OpenCLDevices::Device> devices = dialogShell().openCLDevices();
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const OpenCLDevices::Device& d = devices[i];
        // The memory size is shifted from bytes to megabytes of 2^20: 8589934592 becomes 8192.
        const QString text = QStringLiteral("%1 (%2 Cores @ %3 MHz, %4 MB)")
                                 .arg(QString::fromStdString(d.name))
                                 .arg(d.computeUnits)
                                 .arg(d.maxClockFrequency)
                                 .arg(d.globalMemSize >> 20);
        auto* item = new QListWidgetItem(text, listDevices_);
        // The position in the shell's list is also the device's bit in the mask; apply reads it
        // from here and not from the row.
        item->setData(Qt::UserRole, int(i));
        if (i < std::size_t(kDeviceMaskBits)) {
            item->setCheckState((deviceMask_ >> i) & 1u ? Qt::Checked : Qt::Unchecked);
        } else {
            // No mask bit names this device: bit i mod 32 would switch another one with it.
            item->setFlags(item->flags() & ~(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled));
        }
    }
}

void PreferencesDialog::updateCoresLabel() {
    labelCores_->setText(QStringLiteral("%1/%2").arg(sliderCores_->value()).arg(processors_));
}

void PreferencesDialog::onDeviceChanged() {
    int checked = 0;
    for (int row = 0; row < listDevices_->count(); ++row) {
        // Devices past bit 31 were given no check state, which reads as unchecked, so they hold
        // back no core.
        checked += listDevices_->item(row)->checkState() == Qt::Checked ? 1 : 0;
    }
    // Leaves one core free for each checked device, counted from the maximum and not from the
    // present position: 8 processors and 3 devices give 5. A core count set by hand is replaced.
    // More devices than cores give 0.
    sliderCores_->setValue(std::max(0, sliderCores_->maximum() - checked));
    // Called here as well because the slider may already stand at that value and then emits
    // nothing.
    onModified();
}

void PreferencesDialog::onSliderChanged(int) {
    updateCoresLabel();
    onModified();
}

// --- Small slots ---

void PreferencesDialog::onModified() {
    // Only apply and loadSettings disable the button again; changing a control back by hand does
    // not.
    applyButton_->setEnabled(true);
}

// Sends the choice to the shell without waiting for Apply; until apply adopts it, the destructor
// will take it back.
void PreferencesDialog::onStereoChanged() {
    const int mode = comboStereoMode_->currentData().toInt();
    const double parallax = sliderStereoBase_->value() / double(kStereoSliderScale);
    labelStereoBase_->setText(QString::number(parallax, 'f', 1));
    DialogShell& shell = dialogShell();
    shell.setStereoMode(mode);
    shell.setStereoParallax(parallax);
    // The shell may end up in another mode than the one asked for, so the combo follows what it
    // reports. Once the signals are connected, selecting that mode runs this slot again with the
    // reported mode as the request.
    const int taken = shell.stereoMode();
    if (taken != mode) {
        selectData(comboStereoMode_, taken);
    }
    onModified();
}

void PreferencesDialog::onLogToggled() {
    const bool on = checkLogEnable_->isChecked();
    editLogPath_->setEnabled(on);
    buttonLogBrowse_->setEnabled(on);
    onModified();
}

// loadSettings enables the same four fields directly, so a field added here must be added there
// too.
void PreferencesDialog::onNetworkEnable() {
    const bool on = checkNetworkEnable_->isChecked();
    editNetworkHost_->setEnabled(on);
    spinNetworkPort_->setEnabled(on);
    editNetworkPath_->setEnabled(on);
    buttonNetworkBrowse_->setEnabled(on);
    onModified();
}

void PreferencesDialog::onCompressionChanged() {
    labelCompression_->setText(QString::number(sliderCompression_->value()));
    onModified();
}

void PreferencesDialog::onTransparencyChanged() {
    labelGridTransparency_->setText(QString::number(sliderGridTransparency_->value()) + "%");
    labelBboxTransparency_->setText(QString::number(sliderBboxTransparency_->value()) + "%");
}

void PreferencesDialog::onLogBrowse() {
    const QString path = dialogShell().saveFileName(
        this, QString(), QString(), tr_("Text Files (*.txt)") + ";;" + tr_("All Files (*.*)"));
    if (!path.isEmpty()) {
        editLogPath_->setText(path);
        onModified();
    }
}

void PreferencesDialog::onNetworkBrowse() {
    const QString path = dialogShell().existingDirectory(this, QString(), QString());
    // An empty answer leaves both the root and the Apply button as they were.
    if (!path.isEmpty()) {
        editNetworkPath_->setText(path);
        onModified();
    }
}

void PreferencesDialog::onResetAll() {
    // After a yes the settings are removed at once, not on OK, so Cancel does not bring them back.
    if (!dialogShell().askYesNo(this, QCoreApplication::translate(
                                          "Confirmations", "Reset all settings to defaults?"))) {
        return;
    }
    {
        QSettings settings;
        for (const char* const* group = kResetGroups; *group != nullptr; ++group) {
            // Removing a group name deletes every key below it.
            settings.remove(QString::fromLatin1(*group));
        }
    }
    // The controls still show the old values, and without this reload the next OK would write them
    // back.
    loadSettings();
}

void PreferencesDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // retranslateUi empties both combos, so their choices are saved before it and restored
        // after it.
        const int unit = comboGridCellUnit_->currentIndex();
        const int plane = comboGridPlane_->currentIndex();
        retranslateUi();
        comboGridCellUnit_->setCurrentIndex(unit);
        comboGridPlane_->setCurrentIndex(plane);
        retitleItems();
    }
    // Called for each kind of change, so the base class still handles those not treated here.
    QDialog::changeEvent(event);
}

}  // namespace orb
