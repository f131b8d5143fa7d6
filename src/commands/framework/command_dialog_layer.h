#pragma once

// A layer of dialogs over the ones installed before it: what every dialog library plugs into the
// dialog seam (abstract_command.h). A layer holds its library's dialogs, each under the name the
// command rows give it (command_rows.h): it configures the commands one of them handles (the
// first of the list that does) and hands every other configuration, question, error and script
// confirmation to the dialogs below it, so the layers of several libraries chain. Installing a
// layer marks its names provided, which lets the window offer the commands that wait for them.
//
// Owns: a share of the dialogs below. Threads: the interface thread. Fails: as the dialogs; a
// dialog's cancel gives false.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/framework/abstract_command.h"
#include "commands/framework/command_rows.h"

namespace orb {

class CommandDialogLayer : public CommandDialogs {
  public:
    // One dialog: its name, the commands it configures, and its run on a chunk or on the
    // document (an empty run: that form hands the command on).
    struct Dialog {
        const char* name;
        std::function<bool(const AbstractCommand&)> handles;
        std::function<bool(AbstractCommand&, const std::shared_ptr<Chunk>&)> onChunk;
        std::function<bool(AbstractCommand&, const std::shared_ptr<Workspace>&)> onDocument;
    };

    // `next` answers what these dialogs do not (null: the headless answers).
    CommandDialogLayer(std::vector<Dialog> dialogs, std::shared_ptr<CommandDialogs> next);

    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override;
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override;
    Answer ask(const std::string& question, bool withNo) override;
    void showError(const std::string& message) override;
    void showFailure(const std::exception& failure) override;
    bool confirmScript(const std::string& path) override;
    std::shared_ptr<Workspace> saveDocumentAs(const std::shared_ptr<Workspace>& workspace) override;
    void documentReloaded(const std::shared_ptr<Workspace>& workspace) override;

    // Whether one of these dialogs configures the command.
    bool handles(const AbstractCommand& command) const;
    // The names of these dialogs, in their order.
    std::vector<std::string> dialogNames() const;
    const std::shared_ptr<CommandDialogs>& next() const { return next_; }

  protected:
    // For a library whose dialogs need the layer itself (their choosers): sets them once made.
    void setDialogs(std::vector<Dialog> dialogs) { dialogs_ = std::move(dialogs); }

  private:
    std::vector<Dialog> dialogs_;
    std::shared_ptr<CommandDialogs> next_;
};

// A dialog of the commands of class C (or a class derived from it) for which `when` holds (a
// predicate on const C&): `run` (C&, the chunk or the document) gives its answer.
template <class C, class When, class Run>
CommandDialogLayer::Dialog chunkDialogOf(const char* name, When when, Run run) {
    return {name,
            [when](const AbstractCommand& c) {
                const auto* command = dynamic_cast<const C*>(&c);
                return command != nullptr && when(*command);
            },
            [run](AbstractCommand& c, const std::shared_ptr<Chunk>& chunk) {
                return run(static_cast<C&>(c), chunk);
            },
            {}};
}
template <class C, class Run>
CommandDialogLayer::Dialog chunkDialogOf(const char* name, Run run) {
    return chunkDialogOf<C>(
        name, [](const C&) { return true; }, run);
}
template <class C, class Run>
CommandDialogLayer::Dialog documentDialogOf(const char* name, Run run) {
    return {name,
            [](const AbstractCommand& c) { return dynamic_cast<const C*>(&c) != nullptr; },
            {},
            [run](AbstractCommand& c, const std::shared_ptr<Workspace>& workspace) {
                return run(static_cast<C&>(c), workspace);
            }};
}

// Puts the layer that `make` builds over the dialogs installed now (`make` gets them as its
// `next`: a std::shared_ptr<CommandDialogs>), marks its dialogs' names provided and returns it.
template <class Make>
auto installCommandDialogLayer(const Make& make) {
    // The seam hands back what it held; the new layer wraps it and is put in its place.
    std::shared_ptr<CommandDialogs> below = installCommandDialogs(nullptr);
    auto layer = make(std::move(below));
    (void)installCommandDialogs(layer);
    for (const std::string& name : layer->dialogNames()) {
        markCommandDialogProvided(name.c_str());
    }
    return layer;
}

}  // namespace orb
