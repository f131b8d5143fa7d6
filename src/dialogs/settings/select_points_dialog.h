#pragma once

// SelectPointsDialog: the modal "Gradual Selection" window of the 3D view for the tie points.
// The user picks a criterion (tie_point_analysis.h); showing the dialog and each change of
// criterion analyse every frame of the Scene's active chunk behind the progress dialog; moving
// the level slider or typing a level then selects, live, the points whose value passes it. OK
// keeps that selection and stores the slider's value (kLevel, default 30), which the next dialog
// starts with; Cancel or closing the window clears the tie
// point selection of every frame of the chunk, earlier selections included.
//
//   SelectPointsDialog dialog(modelView);
//   dialog.exec();   // the selection is in the document; nothing to read back
//
// The form (object name and translation context "GradualSelectionDialog",
// internal/gradual_selection_form.h): comboCriterion, editLevel (a value, or a count for the
// image count), sliderLevel, labelMin and labelMax (the range's ends), buttonBox. A typed value
// is read as a number (0 when it is none) and moves the slider without rewriting the text.
//
// Owns: its controls and the analysis. Borrows: the Scene (gui/models/scene.h) and, through it,
// the chunk, taken afresh at every step. Threads: interface thread; the analysis runs on the
// progress runner's worker thread while this thread waits. Fails: a failed or cancelled analysis
// (or a chunk that cannot be read) is shown through dialogShell().showError and the dialog goes
// on with what the analysis finished; nothing throws out of its slots or events.

#include <QDialog>

#include <memory>

#include "dialogs/settings/tie_point_analysis.h"
#include "settings/setting.h"

namespace orb {

namespace internal {
struct GradualSelectionForm;
}

class SelectPointsDialog : public QDialog {
    Q_OBJECT

  public:
    // The level the dialog starts with, stored by OK.
    static constexpr IntSetting kLevel{"main/select_points_level", 30};

    explicit SelectPointsDialog(QWidget* parent = nullptr);
    ~SelectPointsDialog() override;

    void accept() override;
    void reject() override;

    // The last analysis (for callers that show statistics).
    const TiePointAnalysis& analysis() const { return analysis_; }

  public Q_SLOTS:
    void onCriterionChanged();
    void onLevelChanged();
    void onLevelEdited();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    TiePointCriterion criterion() const;
    void updateLevelText();
    // The active chunk, or null (an error shown) when it cannot be had.
    std::shared_ptr<Chunk> activeChunk();
    void applySelection(const std::shared_ptr<Chunk>& chunk);

    TiePointAnalysis analysis_;
    std::unique_ptr<internal::GradualSelectionForm> form_;
};

}  // namespace orb
