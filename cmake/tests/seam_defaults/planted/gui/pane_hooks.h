#pragma once

#include <functional>
#include <memory>

class QAction;

// What a pane asks of the program; the program installs its own.
class PaneHooks {
  public:
    virtual ~PaneHooks();
    // Filled by the window.
    virtual void openView(int kind);
    // Filled two layers down; the layer between only hands it on.
    virtual bool editOptions(int& value);
    // Filled out of its class's body.
    virtual QAction* extraAction();
    // Does something by default: not checked further.
    virtual int columnCount() { return 3; }
    // No default at all.
    virtual void refresh() = 0;
    // A default that stays (the stays file says why).
    virtual void markModified() {}
    // Planted: a new entry whose default does nothing and which nobody fills.
    virtual void showSettings(int chunk) {}
    // Planted: one that only the layer hands on.
    [[nodiscard]] virtual std::string chosenName() const { return std::string(); }
    // Planted: one that only a class the program never makes fills.
    virtual void exportRows(int kind) {}
};

std::shared_ptr<PaneHooks> installPaneHooks(std::shared_ptr<PaneHooks> hooks);

// Structs of procedures the program installs whole: by member, and by a braced list.
struct PaneDialogs {
    std::function<void(int chunk)> addFrames;
    // Planted below: a member nothing of the program gives a value.
    std::function<bool(float& rate)> editRate;
    QAction* extraAction = nullptr;
};
PaneDialogs installPaneDialogs(PaneDialogs dialogs);
struct PaneServices {
    std::function<int()> rowCount;
    std::function<int(int row)> rowHeight;
};
void installPaneServices(const PaneServices& services);
// A setter handed an object to change is no process-wide seam's.
void installViewDialogs(PaneDialogs& view);

// Seams of one function, each installed by the program.
using DropHandler = std::function<void(int kind)>;
void setDropHandler(DropHandler handler);
class PaneView {
  public:
    using Question = std::function<bool(const char* text)>;
    static void setQuestion(Question question);
};
// Planted: a function seam that only a reset and a test install.
using Runner = std::function<void()>;
void installRunner(Runner runner);

// A member setter of an object is no seam's.
class Holder {
  public:
    void setHooks(std::shared_ptr<Holder> other);
    virtual void unrelated() {}
};
