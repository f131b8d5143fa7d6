#include "gui/pane_hooks.h"

namespace {

// A layer that hands what it does not serve on to the hooks below.
class LayerHooks : public PaneHooks {
  public:
    bool editOptions(int& value) override { return next_->editOptions(value); }
    void refresh() override { next_->refresh(); }

  protected:
    std::shared_ptr<PaneHooks> next_;
};

class WindowHooks final : public LayerHooks {
  public:
    void openView(int kind) override { showView(kind); }
    bool editOptions(int& value) override {
        OptionsDialog dialog("} {");  // a brace in a string closes no body
        return dialog.exec(value);
    }
    QAction* extraAction() override;
};

QAction* WindowHooks::extraAction() {
    return mainActions().action("actionExtra");
}

}  // namespace

void installWindowHooks() {
    (void)installPaneHooks(std::make_shared<WindowHooks>());
    PaneDialogs dialogs;
    dialogs.addFrames = [](int chunk) { addFramesTo(chunk); };
    dialogs.extraAction = mainActions().action("actionExtra");
    (void)installPaneDialogs(std::move(dialogs));
    installPaneServices({&countRows, &rowHeightOf});
    setDropHandler([](int kind) { importDropped(kind); });
    PaneView::setQuestion(askInWindow);
}

void removeWindowHooks() {
    (void)installPaneDialogs({});
    installPaneServices({});
    setDropHandler({});
    PaneView::setQuestion(nullptr);
    installRunner({});
}

// Planted: a layer that hands the new name on fills nothing.
class NamingLayer : public PaneHooks {
    std::string chosenName() const override { return below_->chosenName(); }
    std::shared_ptr<PaneHooks> below_;
};

// Planted: a class that fills a new entry, but the program never makes one.
class SpareHooks : public PaneHooks {
    void exportRows(int kind) override { writeRows(kind); }
};
