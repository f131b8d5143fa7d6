/*
 * Answers the settings dialogs' requests by passing them to the main window, its model view or the
 * program's free functions. The shell keeps no state: the window is looked up inside each call
 * that needs it, so a shell may be made before the window and may outlive it. Where window or view
 * is missing, a call uses the base class's answer, returns a neutral value or does nothing.
 */
#include "app/window_dialog_shell.h"

#include "app/data_folders.h"
#include "app/error_display.h"
#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "app/view_helpers.h"
#include "dialogs/settings/dialog_shell.h"
#include "gui/model_view/model_view.h"

namespace orb {

namespace {

// Several members share a name with a free function in orb. The orb:: prefix on those calls is
// required: a plain name would find the member first, and availableLanguages, for one, would call
// itself without end.
class WindowDialogShell : public DialogShell {
  public:
    QStringList availableLanguages() override { return orb::availableLanguages(); }
    void loadTranslations(const QString& code) override { orb::loadTranslations(code); }
    bool hasModelView() override { return view() != nullptr; }
    void setStereoMode(int mode) override { orb::setStereoMode(mode); }
    int stereoMode() override { return orb::stereoMode(); }
    void setStereoParallax(double parallax) override { orb::setStereoParallax(parallax); }
    double stereoParallax() override {
        const ModelView* v = view();
        // Without a view the parallax reads as 0. The value comes from the live view, while the
        // setter goes through the program's function.
        return v ? v->stereoBase() : 0;
    }
    bool vboEnabled() override {
        const ModelView* v = view();
        return v && v->vboEnabled();
    }
    void setVboEnabled(bool enabled) override {
        if (ModelView* v = view()) {
            v->setVboEnabled(enabled);
        }
    }
    std::uint32_t backgroundColor() override {
        const ModelView* v = view();
        // The base class supplies the colour when there is no view, so the dialog still has one to
        // show.
        return v ? v->backgroundColor() : DialogShell::backgroundColor();
    }
    void setBackgroundColor(std::uint32_t rgb) override {
        if (ModelView* v = view()) {
            // Splits the word from its lowest byte up. For 0x00FF8040 the view gets 64 (0x40) for
            // red, 128 (0x80) for green and 255 (0xFF) for blue; bits 24 to 31 are ignored.
            v->setBackgroundColor(rgb & 0xffu, (rgb >> 8) & 0xffu, (rgb >> 16) & 0xffu);
        }
    }
    void setDefaultView(int mode) override {
        if (ModelView* v = view()) {
            v->setDefaultView(mode);
        }
    }
    void saveViewSettings() override {
        if (const ModelView* v = view()) {
            v->saveSettings();
        }
    }
    bool askYesNo(QWidget* parent, const QString& text) override {
        MainWindow* window = mainWindowInstance();
        // Only an explicit Yes counts as agreement; any other result is false. The parent is used
        // only in the fallback, since the window's own box needs none.
        return window ? window->messageBoxQuestion(text, QMessageBox::Yes | QMessageBox::No) ==
                            QMessageBox::Yes
                      : DialogShell::askYesNo(parent, text);
    }
    void showWarning(QWidget* parent, const QString& text) override {
        if (MainWindow* window = mainWindowInstance()) {
            (void)window->messageBoxWarning(text);
        } else {
            DialogShell::showWarning(parent, text);
        }
    }
    // A dialog's failure as every failure the program catches: the console line and the
    // window's box of its kind.
    void showError(QWidget* parent, const std::exception_ptr& error) override {
        // The window is tested first because the program's error display relies on it; without one
        // the base class shows the error over the given parent.
        if (mainWindowInstance() == nullptr) {
            DialogShell::showError(parent, error);
        } else {
            orb::showError(error);
        }
    }
    QString openFileName(QWidget* parent, const QString& caption, const QString& key,
                         const QString& filter) override {
        return orb::getOpenFileName(parent, caption, key, filter);
    }
    QString saveFileName(QWidget* parent, const QString& caption, const QString& key,
                         const QString& filter) override {
        return orb::getSaveFileName(parent, caption, key, filter);
    }
    QString existingDirectory(QWidget* parent, const QString& caption,
                              const QString& key) override {
        return orb::getExistingDirectory(parent, caption, key);
    }

  private:
    // Null if there is no window or the window has no model view, so one test in each caller
    // covers both. The pointer is for use within the call and must not be stored.
    static ModelView* view() {
        MainWindow* window = mainWindowInstance();
        return window ? window->modelView() : nullptr;
    }
};

}  // namespace

std::shared_ptr<DialogShell> makeWindowDialogShell() {
    return std::make_shared<WindowDialogShell>();
}

}  // namespace orb
