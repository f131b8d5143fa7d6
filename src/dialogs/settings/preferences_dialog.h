#pragma once

// PreferencesDialog: the application's preferences window (General, OpenCL, Advanced, Network
// and Appearance pages over OK, Cancel and Apply). Everything it shows comes from the settings
// store (group "main", keys listed below) and from the live 3D view, and everything it changes
// goes back there; it has no input or result members.
//
//   PreferencesDialog dialog(mainWindow);
//   dialog.exec();   // then the console and the network connection re-read their keys
//
// Keys and stored forms: truth values as the integers 0 and 1 (main/grid_pixels as a boolean);
// main/stereo_base as decimal text; colours through saveViewSettings (gui/renderer/view_style.h);
// main/opencl_mask unsigned. OK applies, then closes; Apply writes every control's value and
// disables itself; Cancel, Escape and the close button store nothing. Transparency sliders show
// per cent: opacity = trunc((100 - t) / 100 x 255); an alpha whose slider was left where it was
// loaded is kept as it was (the percent scale is coarser than the alpha's).
//
// The stereo mode and parallax are previewed on the 3D view as they change and put back by the
// destructor unless applied. The OpenCL page enumerates the devices on its first visit only, and
// its two keys are written only once it was shown. The device mask has 32 bits: a device at
// position 32 or beyond is listed but cannot be checked, since no bit names it.
//
// "Reset All Settings" (after a Yes) removes the groups main, points, targets, mask, undistort,
// elevation, orthomosaic, orthophotos, panorama, csv, obj, 3ds, wrl, ply, dae, stl, u3d, pdf,
// dxf, fbx and kmz from the store and reloads the controls; the running application keeps its
// state until an apply.
//
// Texts in the context "PreferencesDialog"; the reset question in "Confirmations".
//
// Owns: its controls and colour choosers (Qt children). Borrows: the program's services through
// dialogShell() (dialog_shell.h). Threads: interface thread only. Fails: never; a missing OpenCL
// run time leaves the device list empty.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QToolButton;

namespace orb {

class ColorEdit;

class PreferencesDialog : public QDialog {
    Q_OBJECT

  public:
    // The groups "Reset All Settings" removes, in order.
    static const char* const kResetGroups[];

    explicit PreferencesDialog(QWidget* parent = nullptr);
    // Puts the applied stereo mode and parallax back on the 3D view.
    ~PreferencesDialog() override;

    void accept() override;

  public Q_SLOTS:
    void apply();
    void onModified();
    void onCurrentTabChanged(int index);
    void onLogBrowse();
    void onLogToggled();
    void onStereoChanged();
    void onSliderChanged(int value);
    void onDeviceChanged();
    void onCompressionChanged();
    void onTransparencyChanged();
    void onResetAll();
    void onNetworkEnable();
    void onNetworkBrowse();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void setupUi();
    void retranslateUi();
    void retitleItems();
    void fillLanguages();
    void loadSettings();
    void fillDeviceList();
    void updateCoresLabel();
    void connectSignals();

    // Last loaded or applied values.
    QString languageCode_;
    bool logEnabled_ = false;
    QString logPath_;
    int appliedStereoMode_ = 0;
    double appliedStereoBase_ = 0;
    int defaultView_ = 2;
    bool deviceTabFilled_ = false;
    int coresInactive_ = 0;
    std::uint32_t deviceMask_ = 0;
    int processors_ = 1;  // the OpenMP processor count, read on the OpenCL page's first visit
    // The alphas loaded, kept while their slider stays where they put it.
    int loadedGridAlpha_ = 32;
    int loadedBboxAlpha_ = 32;

    // Form (Qt children).
    QTabWidget* tabWidget_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QComboBox* comboLanguage_ = nullptr;
    QComboBox* comboDefaultView_ = nullptr;
    QComboBox* comboStereoMode_ = nullptr;
    QLabel* labelStereoBase_ = nullptr;
    QSlider* sliderStereoBase_ = nullptr;
    QCheckBox* checkLogEnable_ = nullptr;
    QLineEdit* editLogPath_ = nullptr;
    QPushButton* buttonLogBrowse_ = nullptr;
    QSlider* sliderCores_ = nullptr;
    QLabel* labelCores_ = nullptr;
    QListWidget* listDevices_ = nullptr;
    QLabel* labelCompression_ = nullptr;
    QSlider* sliderCompression_ = nullptr;
    QCheckBox* checkKeepDepth_ = nullptr;
    QCheckBox* checkAbsolutePaths_ = nullptr;
    QCheckBox* checkUpdates_ = nullptr;
    QCheckBox* checkVBO_ = nullptr;
    QCheckBox* checkStripCameraExt_ = nullptr;
    QCheckBox* checkLoadXMPOrientation_ = nullptr;
    QCheckBox* checkLoadXMPAccuracy_ = nullptr;
    QPushButton* buttonResetAll_ = nullptr;
    QCheckBox* checkNetworkEnable_ = nullptr;
    QLineEdit* editNetworkHost_ = nullptr;
    QSpinBox* spinNetworkPort_ = nullptr;
    QLineEdit* editNetworkPath_ = nullptr;
    QToolButton* buttonNetworkBrowse_ = nullptr;
    QCheckBox* checkDistribute_[6] = {};
    QSlider* sliderGridTransparency_ = nullptr;
    QLabel* labelGridTransparency_ = nullptr;
    QSpinBox* spinGridLineCount_ = nullptr;
    QSpinBox* spinGridCellSize_ = nullptr;
    QComboBox* comboGridCellUnit_ = nullptr;
    QComboBox* comboGridPlane_ = nullptr;
    QSlider* sliderBboxTransparency_ = nullptr;
    QLabel* labelBboxTransparency_ = nullptr;
    // Setters of every form text, run again by retranslateUi on a language change.
    std::vector<std::function<void()>> texts_;

    ColorEdit* backgroundColorEdit_ = nullptr;
    ColorEdit* textColorEdit_ = nullptr;
    ColorEdit* gridColorEdit_ = nullptr;
    ColorEdit* bboxColor1Edit_ = nullptr;
    ColorEdit* bboxColor2Edit_ = nullptr;
};

}  // namespace orb
