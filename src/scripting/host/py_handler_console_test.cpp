/*
 * Checks the console handler by feeding it scripted input and comparing its return values with the
 * text that reaches the log. Most tests build the handler directly over a string stream and need
 * no Python. The prompt-order test goes through the embedded interpreter, so one `events` list can
 * record both the script's output and the moment of the read. The installed handler and the
 * interpreter are shared by the whole process, so the tests that install a handler also replace it
 * before they end.
 */
#include "scripting/host/py_handler_console.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "scripting/host/py_interpreter.h"

namespace orb {
namespace py_handler_console_test {

TEST(PyHandlerConsole, PromptsOnTheLogAndReadsOneWordPerAnswer) {
    std::istringstream in("two words 17 x 2.5 EPSG::4326 nonsense a.txt b.txt");
    PyHandlerConsole handler(in);
    testing::LogCapture log;
    std::string text = "default";
    EXPECT_TRUE(handler.getString("Name?", text));
    EXPECT_EQ(text, "two");
    EXPECT_TRUE(handler.getString("", text));
    EXPECT_EQ(text, "words");  // the second word was left for the next read
    int32_t number = 5;
    EXPECT_TRUE(handler.getInt("Count?", number));
    EXPECT_EQ(number, 17);
    // The dropped word matters to the next read: if "x" stayed in the stream, getFloat would meet
    // it instead of 2.5.
    EXPECT_FALSE(handler.getInt("Count?", number));  // "x" is dropped, the default kept
    EXPECT_EQ(number, 17);
    double real = 0;
    EXPECT_TRUE(handler.getFloat("", real));
    EXPECT_EQ(real, 2.5);
    EXPECT_EQ(handler.getCoordinateSystem("", CoordinateSystem()).authority(), "EPSG::4326");
    // A word that names no coordinate system is consumed too, so the file names that follow start
    // at a.txt.
    EXPECT_FALSE(handler.getCoordinateSystem("", CoordinateSystem()).isValid());
    EXPECT_EQ(handler.getOpenFileNames("File?"),
              (std::vector<std::string>{"a.txt", "b.txt"}));  // until the input ends
    // At the end of input a text answer still succeeds and overwrites "words" with an empty
    // string, while a number reports false.
    EXPECT_TRUE(handler.getString("", text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(handler.getInt("", number));
    // Two file names give three "File?" lines, because the read that finds the end of the input
    // prompts as well. Calls with an empty label add no line.
    EXPECT_EQ(log.out(), "Name?\nCount?\nCount?\nFile?\nFile?\nFile?\n");
}

TEST(PyHandlerConsole, InterfaceOnlyRequestsDoNothing) {
    std::istringstream in;
    bool quit = false;
    // The callback stands in for the default std::exit(0), which would end the test process at
    // quit().
    PyHandlerConsole handler(in, [&] { quit = true; });
    testing::LogCapture log;
    handler.messageBox("done");
    EXPECT_EQ(log.out(), "done\n");
    EXPECT_EQ(handler.version(), "1.2.6");
    EXPECT_EQ(handler.consoleContents(), "");
    EXPECT_TRUE(handler.captureModelView(-1, -1, 0, -1, -1).empty());
    // A null action is accepted here because the console handler ignores menu requests.
    handler.addMenuItem(nullptr, "Tools/Scripts/Export", "", "");
    handler.setGpuMask(5);
    handler.setCpuCoresInactive(-2);
    EXPECT_EQ(handler.gpuMask(), 5u);
    EXPECT_EQ(handler.cpuCoresInactive(), -2);
    EXPECT_EQ(handler.document(), nullptr);
    handler.quit();
    EXPECT_TRUE(quit);
}

TEST(PyHandlerConsole, ProgressMapsSubrangesAndConsultsTheScriptAtAbortChecks) {
    std::istringstream in;
    PyHandlerConsole handler(in);
    std::vector<double> seen;
    handler.runWithProgress(
        [](const ProgressCallback& progress) {
            progress.setProgress(50);
            progress.setSubrange(50, 100);
            progress.setProgress(50);
            progress.checkAborted();
            progress.setStatus("ignored");
        },
        [&](double p) { seen.push_back(p); });
    // The first report is 50 of 0..100. In the subrange 50..100 the same 50 becomes 50 + 50 * 50 /
    // 100 = 75, and checkAborted passes that last value again. setStatus adds no entry.
    EXPECT_EQ(seen, (std::vector<double>{50, 75, 75}));
    // A progress function that raises aborts the job at its next check; the exception passes.
    EXPECT_THROW(
        handler.runWithProgress([](const ProgressCallback& progress) { progress.checkAborted(); },
                                [](double) { throw aborted(); }),
        aborted);
    // Without a progress function the job just runs.
    int ran = 0;
    // An empty std::function throws when called, so both the report and the abort check must skip
    // it.
    handler.runWithProgress(
        [&](const ProgressCallback& progress) {
            progress.setProgress(10);
            progress.checkAborted();
            ++ran;
        },
        {});
    EXPECT_EQ(ran, 1);
}

// Input that notes in the script's `events` list when the handler first reads it (the interpreter
// lock is held: the read happens inside the module call).
class NotedInput : public std::streambuf {
  protected:
    // The stream calls this whenever its get area is empty: the first call records the read and
    // supplies the word, the next one ends it. The note runs in the main namespace, the same one
    // runString uses, so it finds the script's `events`.
    int_type underflow() override {
        if (!noted_) {
            noted_ = true;
            (void)PyRun_SimpleString("events.append('read')");
            // Six characters, leaving out the array's terminating NUL, which would otherwise
            // become part of the answer.
            setg(word_, word_, word_ + 6);
            return traits_type::to_int_type(word_[0]);
        }
        return traits_type::eof();
    }

  private:
    char word_[7] = "answer";
    bool noted_ = false;
};

// A script that put its own object in sys.stdout sees the question there before the answer is
// read, not after it.
TEST(PyHandlerConsole, APromptReachesTheScriptsStreamBeforeTheAnswerIsRead) {
    PyInterpreter& host = PyInterpreter::instance();
    host.initialize();
    NotedInput buffer;
    std::istream in(&buffer);
    // Kept so it can be put back: the handler installed next borrows `in`, a local that is gone
    // when the test returns.
    const std::shared_ptr<PyHandler> before = pyHandler();
    host.setHandler(std::make_shared<PyHandlerConsole>(in));
    testing::LogCapture log;
    // A failed assert in the script makes runString return false, and its traceback is shown
    // through log.err(). The check does not stop the test, so the earlier handler is restored
    // either way.
    EXPECT_TRUE(host.runString(R"(
import sys
events = []
class Noting:
    def write(self, text):
        events.append(text)
    def flush(self):
        pass
saved, sys.stdout = sys.stdout, Noting()
try:
    answer = Orbisculp.app.getString('Name?')
finally:
    sys.stdout = saved
assert answer == 'answer', answer
assert events == ['Name?\n', 'read'], events
)")) << log.err();
    host.setHandler(before);
    EXPECT_EQ(log.out(), "") << "the prompt reached the terminal";
}

TEST(PyHandler, InstalledHandlerAndMenuPaths) {
    auto handler = std::make_shared<PyHandlerConsole>();
    PyInterpreter::instance().setHandler(handler);
    EXPECT_EQ(pyHandler(), handler);
    EXPECT_EQ(pyRequireHandler(), handler);
    PyInterpreter::instance().setHandler(nullptr);
    EXPECT_THROW(pyRequireHandler(), std::runtime_error);
    const struct {
        const char* path;
        std::vector<std::string> parts;
    } cases[] = {
        {"Tools/Scripts/Export", {"Tools", "Scripts", "Export"}},
        {"//Tools//Export/", {"Tools", "Export"}},
        {"Export", {"Export"}},
        {"", {}},
        {"/", {}},
    };
    // Empty parts are dropped wherever they occur, so "//Tools//Export/" gives two parts and "/"
    // gives none.
    for (const auto& c : cases) {
        EXPECT_EQ(splitMenuPath(c.path), c.parts) << c.path;
    }
}

}  // namespace py_handler_console_test
}  // namespace orb
