#pragma once

// SelectComponentsDialog: the mesh twin of SelectPointsDialog: gradual selection of the faces of
// the active chunk's current frame's model, by connected component size or polygon size
// (face_selection_analysis.h). The level is a percentage, typed or set on the slider; the
// selection is applied live. OK keeps it and stores the level (kLevel, default 30); Cancel or
// closing the window clears the model's face selection.
//
//   SelectComponentsDialog dialog(modelView);   // analyses at once, behind the progress runner
//   dialog.exec();
//
// The form is the GradualSelectionDialog form of select_points_dialog.h
// (internal/gradual_selection_form.h); the range ends read "0%" and "100%".
//
// Owns: its controls, the analysis and a share of the model analysed (so it cannot go while the
// dialog runs). Threads: interface thread; the analysis runs on the progress runner's worker
// thread while this thread waits. Fails: a failed or cancelled analysis is shown through
// dialogShell().showError and selects no face until an analysis finishes.

#include <QDialog>

#include <memory>

#include "dialogs/settings/face_selection_analysis.h"
#include "settings/setting.h"

namespace orb {

class MeshModel;

namespace internal {
struct GradualSelectionForm;
}

class SelectComponentsDialog : public QDialog {
    Q_OBJECT

  public:
    // The level the dialog starts with, stored by OK.
    static constexpr IntSetting kLevel{"main/select_components_level", 30};

    explicit SelectComponentsDialog(QWidget* parent = nullptr);
    ~SelectComponentsDialog() override;

    void accept() override;
    void reject() override;

    const FaceAnalysis& analysis() const { return analysis_; }

  public Q_SLOTS:
    void onCriterionChanged();
    void onLevelChanged();
    void onLevelEdited();

  private:
    FaceCriterion criterion() const;
    void applySelection();

    std::shared_ptr<MeshModel> model_;
    FaceAnalysis analysis_;
    std::unique_ptr<internal::GradualSelectionForm> form_;
};

}  // namespace orb
