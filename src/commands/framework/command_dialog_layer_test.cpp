// A dialog layer configures the commands its dialogs handle, the first that does, in the form
// (chunk or document) the dialog has, and hands everything else to the dialogs below; installed,
// it sits over what was installed before and its names are provided.

#include "commands/framework/command_dialog_layer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/framework/testing/command_doubles.h"
#include "project/loading/workspace.h"

namespace orb {
namespace command_dialog_layer_test {

// The mark lets the chunk predicates tell apart commands of one class.
class Marked : public AbstractCommand {
  public:
    explicit Marked(int mark) : mark(mark) {}
    int mark;
};
// Not derived from Marked, so the dynamic_cast in the dialog helpers gives null and no dialog
// built for Marked handles it.
class Other : public AbstractCommand {};

// The dialogs below: count the configurations handed on, accepting them.
class Below : public testing::ScriptedDialogs {
  public:
    // One total for both forms, never reset, so expected counts build up from call to call.
    int configured = 0;
    bool configureChunk(AbstractCommand&, const std::shared_ptr<Chunk>&) override {
        ++configured;
        return true;
    }
    bool configureDocument(AbstractCommand&, const std::shared_ptr<Workspace>&) override {
        ++configured;
        return true;
    }
};

struct Ran {
    std::vector<std::string> dialogs;  // the dialogs that ran, in order
};

// Builds a dialog with a chunk run only, for a Marked with the given mark. The run records its
// name and gives the fixed answer, which shows both who ran and whose answer came back. It holds
// ran by reference, so ran must outlive the layer.
CommandDialogLayer::Dialog chunkOnly(const char* name, Ran& ran, bool answer, int mark) {
    return chunkDialogOf<Marked>(
        name, [mark](const Marked& m) { return m.mark == mark; },
        [&ran, name, answer](Marked&, const std::shared_ptr<Chunk>&) {
            ran.dialogs.push_back(name);
            return answer;
        });
}

TEST(CommandDialogLayer, TheFirstDialogThatHandlesACommandConfiguresItInItsForm) {
    Ran ran;
    auto below = std::make_shared<Below>();
    // First and Second both take mark 1 but answer differently, so a false with only First
    // recorded shows that the search stops at the first match, even when that one declines.
    // OnDocument takes a Marked of any mark.
    CommandDialogLayer layer(
        {chunkOnly("First", ran, false, 1), chunkOnly("Second", ran, true, 1),
         chunkOnly("Third", ran, true, 2),
         documentDialogOf<Marked>("OnDocument",
                                  [&ran](Marked&, const std::shared_ptr<Workspace>&) {
                                      ran.dialogs.push_back("OnDocument");
                                      return false;
                                  })},
        below);
    const auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    Marked one(1);
    Marked two(2);
    Marked three(3);
    Other other;
    struct Case {
        AbstractCommand* command;
        bool onDocument;
        bool answer;
        std::vector<std::string> ran;
        int handedOn;  // configurations the dialogs below saw so far
    };
    // The order of the rows matters because handedOn is a running total. Mark 3 on a chunk makes
    // it 1 and Other makes it 2; mark 1 on the document leaves it at 2, since OnDocument takes
    // that command, and Other on the document makes it 3.
    const Case cases[] = {
        {&one, false, false, {"First"}, 0},
        {&two, false, true, {"Third"}, 0},
        {&three, false, true, {}, 1},  // no dialog of the layer handles it
        {&other, false, true, {}, 2},
        {&one, true, false, {"OnDocument"}, 2},  // the first with a document form
        {&other, true, true, {}, 3},
    };
    for (const Case& c : cases) {
        // Only the names are cleared for each row; the count in below carries on.
        ran.dialogs.clear();
        const bool answer = c.onDocument ? layer.configureDocument(*c.command, workspace)
                                         : layer.configureChunk(*c.command, chunk);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(ran.dialogs, c.ran);
        EXPECT_EQ(below->configured, c.handedOn);
    }
    EXPECT_TRUE(layer.handles(one));
    EXPECT_TRUE(layer.handles(three));  // on the document
    EXPECT_FALSE(layer.handles(other));
    EXPECT_EQ(layer.dialogNames(),
              (std::vector<std::string>{"First", "Second", "Third", "OnDocument"}));
    EXPECT_EQ(layer.next(), below);
}

TEST(CommandDialogLayer, QuestionsErrorsAndScriptsGoToTheDialogsBelow) {
    auto below = std::make_shared<testing::ScriptedDialogs>();
    CommandDialogLayer layer({}, below);
    // No differs from the Cancel that the headless dialogs give to the same question further down,
    // so it shows that the answer came from below.
    below->answers = {CommandDialogs::No};
    EXPECT_EQ(layer.ask("Sure?", true), CommandDialogs::No);
    layer.showError("boom");
    EXPECT_EQ(below->questions, std::vector<std::string>{"Sure?"});
    EXPECT_EQ(below->errors, std::vector<std::string>{"boom"});
    EXPECT_FALSE(layer.confirmScript("/tmp/script.py"));
    // Without dialogs below, the headless answers.
    CommandDialogLayer alone({}, nullptr);
    Other other;
    // With an empty list the call goes straight to the CommandDialogs that the constructor made in
    // place of null.
    EXPECT_TRUE(alone.configureChunk(other, nullptr));
    EXPECT_EQ(alone.ask("Sure?", true), CommandDialogs::Cancel);
}

TEST(CommandDialogLayer, InstalledItSitsOverTheDialogsBeforeAndProvidesItsNames) {
    // Declared first, so it is destroyed last, after the layer and the doubles.
    const testing::RestoreProvidedDialogs restore;
    auto below = std::make_shared<testing::ScriptedDialogs>();
    // Installing returns the dialogs that were in place; they are kept here so that the end of the
    // test can put them back.
    const std::shared_ptr<CommandDialogs> outside = installCommandDialogs(below);
    Ran ran;
    // Checked before the install, so that the true found later can be put down to it.
    EXPECT_FALSE(commandDialogProvided("LayerTestDialog"));
    const auto layer = installCommandDialogLayer([&ran](std::shared_ptr<CommandDialogs> next) {
        return std::make_shared<CommandDialogLayer>(
            std::vector<CommandDialogLayer::Dialog>{chunkOnly("LayerTestDialog", ran, true, 1)},
            std::move(next));
    });
    EXPECT_EQ(&commandDialogs(), layer.get());
    EXPECT_EQ(layer->next(), below);
    EXPECT_TRUE(commandDialogProvided("LayerTestDialog"));
    Marked one(1);
    // A null chunk will do, as the run made by chunkOnly ignores its chunk.
    EXPECT_TRUE(commandDialogs().configureChunk(one, nullptr));
    EXPECT_EQ(ran.dialogs, std::vector<std::string>{"LayerTestDialog"});
    (void)installCommandDialogs(outside);
}

}  // namespace command_dialog_layer_test
}  // namespace orb
