#include "gui/panes/console_pane.h"

#include <QAction>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <iostream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/testing/log_capture.h"
#include "gui/panes/console_widget.h"
#include "gui/panes/testing/panes_test_support.h"
#include "scripting/host/interceptor.h"
#include "scripting/host/testing/host_session.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace console_pane_test {

using testing::drainEvents;
using testing::waitUntil;

class ConsoleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::ensureApplication();
        testing::startedHost();
        ASSERT_TRUE(files.isValid());
        QSettings::setDefaultFormat(QSettings::IniFormat);
        testing::useScratchSettings();
    }
    // Types the line character by character (letters beyond ASCII as text-only key events, which
    // QTest's key table lacks) and presses Return.
    void type(QWidget* widget, const QString& line) {
        for (const QChar c : line) {
            if (c.unicode() < 128) {
                QTest::keyClicks(widget, QString(c));
            } else {
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c),
                                    Qt::NoModifier);
            }
        }
        QTest::keyClick(widget, Qt::Key_Return);
    }
    // The colour of the text at the first occurrence of `text` in the console.
    static QColor colourOf(QConsole& console, const QString& text) {
        const int at = console.toPlainText().indexOf(text);
        if (at < 0) {
            return {};
        }
        QTextCursor cursor(console.document());
        cursor.setPosition(at + 1);
        return cursor.charFormat().foreground().color();
    }

    // The log and the saved text of each test, new for each so that nothing is there before.
    QTemporaryDir files;
};

TEST_F(ConsoleTest, TypingALineAndReturnRunsPythonAndShowsTheOutput) {
    QConsole console;
    console.show();
    EXPECT_EQ(console.toPlainText(), ">>> ");
    type(&console, "print(6 * 7)");
    EXPECT_EQ(console.toPlainText(), ">>> print(6 * 7)\n42\n>>> ");
    EXPECT_EQ(colourOf(console, "42"), QColor(0, 0, 255));
    EXPECT_EQ(colourOf(console, "print"), QColor(0, 0, 0));
    type(&console, "zz_undefined_name");
    EXPECT_TRUE(console.toPlainText().contains("NameError"));
    EXPECT_EQ(colourOf(console, "NameError"), QColor(163, 21, 21));
    EXPECT_TRUE(console.toPlainText().endsWith("\n>>> "));
}

TEST_F(ConsoleTest, UpAndDownBrowseTheHistory) {
    QConsole console;
    QTest::keyClick(&console, Qt::Key_Up);  // empty history: nothing
    EXPECT_EQ(console.command(), "");
    type(&console, "a = 1");
    type(&console, "a = 1");
    type(&console, "");  // never stored
    type(&console, "b = 2");
    EXPECT_EQ(console.history(), (QStringList{"a = 1", "b = 2"}));
    const std::pair<Qt::Key, const char*> steps[] = {{Qt::Key_Up, "b = 2"}, {Qt::Key_Up, "a = 1"},
                                                     {Qt::Key_Up, "a = 1"}, {Qt::Key_Down, "b = 2"},
                                                     {Qt::Key_Down, ""},    {Qt::Key_Down, ""}};
    for (const auto& [key, command] : steps) {
        QTest::keyClick(&console, key);
        EXPECT_EQ(console.command(), command);
    }
    QTest::keyClicks(&console, "partly");
    QTest::keyClick(&console, Qt::Key_Down);  // not browsing: replaced by the empty command
    EXPECT_EQ(console.command(), "");
}

TEST_F(ConsoleTest, KeysNeverEditTheOutput) {
    QConsole console;
    console.append("some output\n", console.outputColor);
    const QString before = console.toPlainText();
    QTextCursor cursor = console.textCursor();
    cursor.setPosition(2);  // inside the output
    console.setTextCursor(cursor);
    QTest::keyClicks(&console, "x");
    EXPECT_EQ(console.toPlainText(), before + "x") << "typing goes to the command";
    QTest::keyClick(&console, Qt::Key_Backspace);
    QTest::keyClick(&console, Qt::Key_Backspace);  // at the command start: nothing
    EXPECT_EQ(console.toPlainText(), before);
    QTest::keyClicks(&console, "abc");
    QTest::keyClick(&console, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(&console, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_GE(std::min(console.textCursor().anchor(), console.textCursor().position()),
              console.commandStart());
    QTest::keyClick(&console, Qt::Key_Delete);  // deletes the selection within the command
    EXPECT_EQ(console.toPlainText(), before);
    // Output arriving while typing lands above the prompt; the typed part stays.
    QTest::keyClicks(&console, "pri");
    console.append("late\n", console.outputColor);
    EXPECT_EQ(console.toPlainText(), "some output\nlate\n>>> pri");
    EXPECT_EQ(console.command(), "pri");
}

TEST_F(ConsoleTest, AConsoleKeptByPythonOutlivesItsWidgetSafely) {
    auto* console = new QConsole;
    ASSERT_TRUE(testing::startedHost().runString(
        "import gc\n"
        "kept = [o for o in gc.get_objects() if type(o).__name__ == '_Interpreter'][-1]._console"));
    EXPECT_EQ(testing::mainRepr("kept.prompt"), "'>>> '");
    delete console;
    ASSERT_TRUE(testing::startedHost().runString(
        "try:\n    kept.prompt = 'x'\n    r = 'none'\nexcept RuntimeError as e:\n    r = str(e)\n"
        "del kept"));
    EXPECT_EQ(testing::mainRepr("r"), "'Console is closed'");
}

TEST_F(ConsoleTest, ThePaneStampsCapturedOutputAndLogsIt) {
    const QString logPath = files.filePath("console.log");
    QSettings().setValue("main/log_enable", 1);
    QSettings().setValue("main/log_path", logPath);
    ConsolePane pane;
    EXPECT_EQ(ConsolePane::instance(), &pane);
    std::thread([] { logOut() << "hello\nwor"; }).join();
    logErr() << "bad" << std::endl;
    ASSERT_TRUE(waitUntil([&] { return pane.contents().find("bad") != std::string::npos; }));
    logOut() << "ld" << std::endl;
    ASSERT_TRUE(waitUntil([&] { return pane.contents().find("ld\n") != std::string::npos; }));
    // The lines share one line-start state: the error text continues the open output line, and
    // the next output begins a stamped line.
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    const QString text = QString::fromStdString(pane.contents());
    EXPECT_TRUE(
        QRegularExpression("^" + stamp + "hello\n" + stamp + "worbad\n" + stamp + "ld\n>>> $")
            .match(text)
            .hasMatch())
        << text.toStdString();
    EXPECT_EQ(colourOf(*pane.console(), "hello"), QColor(0, 0, 255));
    EXPECT_EQ(colourOf(*pane.console(), "bad"), QColor(163, 21, 21));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(logged.contains(QRegularExpression(stamp + "hello\n")));
    EXPECT_TRUE(logged.contains("bad\n"));
    // Logging off after Preferences: nothing more is appended.
    QSettings().setValue("main/log_enable", 0);
    pane.loadSettings();
    // Python's output reaches the pane through the log as well.
    ASSERT_TRUE(testing::startedHost().runString("print('unlogged')"));
    ASSERT_TRUE(waitUntil([&] { return pane.contents().find("unlogged") != std::string::npos; }));
    log.close();
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(log.readAll()).contains("unlogged"));
}

// What a command typed into the pane's console prints is logged with the captured text: stamped,
// output and error alike, sharing one line-start state with what was captured (a line a command
// leaves open is continued by the next text, unstamped), once each; the console shows it as the
// command printed it, below the command.
TEST_F(ConsoleTest, ThePaneLogsWhatACommandPrints) {
    const QString logPath = files.filePath("console.log");
    QSettings().setValue("main/log_enable", 1);
    QSettings().setValue("main/log_path", logPath);
    ConsolePane pane;
    type(pane.console(), "import sys; print('out'); print('err', file=sys.stderr)");
    type(pane.console(), "print('open', end='')");
    logOut() << "ed by the log" << std::endl;
    ASSERT_TRUE(
        waitUntil([&] { return pane.contents().find("ed by the log") != std::string::npos; }));
    type(pane.console(), "print('last')");
    const std::string shown = pane.contents();
    EXPECT_NE(shown.find("print('out'); print('err', file=sys.stderr)\nout\nerr\n>>> "),
              std::string::npos)
        << shown;
    EXPECT_EQ(colourOf(*pane.console(), "err\n"), QColor(163, 21, 21));
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(QRegularExpression("^" + stamp + "out\n" + stamp + "err\n" + stamp +
                                   "opened by the log\n" + stamp + "last\n$")
                    .match(logged)
                    .hasMatch())
        << logged.toStdString();
}

// Python threads that a command starts print from their own threads: while the command runs (its
// sys.stdout), and after it ended (through the stream they kept, written once the next command
// lets them run). The widget is the interface thread's: their text is handed to it there, so every
// line is shown and announced (and so logged, stamped) on the interface thread, once, each
// thread's lines in their order, and what a command prints after its threads ended ("r0end 0")
// comes after their lines. Run several rounds in one pane and one process.
TEST_F(ConsoleTest, WhatPythonThreadsPrintReachesTheConsoleOnTheInterfaceThread) {
    const QString logPath = files.filePath("console.log");
    QSettings().setValue("main/log_enable", 1);
    QSettings().setValue("main/log_path", logPath);
    ASSERT_TRUE(testing::startedHost().runString(
        "import sys, threading\n"
        "def zz_lines(tag, count, stream=None, go=None):\n"
        "    if go is not None:\n"
        "        go.wait()\n"
        "    for i in range(count):\n"
        "        (stream or sys.stdout).write('%s %d\\n' % (tag, i))\n"
        "def zz_start(tags, count, stream=None, go=None):\n"
        "    ts = [threading.Thread(target=zz_lines, args=(t, count, stream, go)) for t in tags]\n"
        "    for t in ts:\n"
        "        t.start()\n"
        "    return ts\n"));
    ConsolePane pane;
    std::atomic<int> offThread{0};
    std::atomic<int> announced{0};
    QObject::connect(
        pane.console(), &QConsole::printed, pane.console(),
        [&](const QString&, bool) {
            ++announced;
            if (QThread::currentThread() != pane.console()->thread()) {
                ++offThread;
            }
        },
        Qt::DirectConnection);
    constexpr int kRounds = 3;
    constexpr int kLines = 200;
    std::vector<std::string> tags;
    for (int round = 0; round < kRounds; ++round) {
        const std::string r = "r" + std::to_string(round);
        type(pane.console(), QString::fromStdString("zz_ts = zz_start(['" + r + "a', '" + r +
                                                    "b', '" + r + "c'], " + std::to_string(kLines) +
                                                    "); _ = [t.join() for t in zz_ts]"));
        type(pane.console(),
             QString::fromStdString("zz_go = threading.Event(); zz_late = zz_start(['" + r +
                                    "late'], " + std::to_string(kLines) + ", sys.stdout, zz_go)"));
        type(pane.console(), QString::fromStdString("zz_go.set(); _ = [t.join() for t in zz_late]; "
                                                    "_ = sys.stdout.write('" +
                                                    r + "end 0\\n')"));
        for (const char* t : {"a", "b", "c", "late"}) {
            tags.push_back(r + t);
        }
    }
    drainEvents();
    // The threads keep the streams they wrote to, and those their console: let them go.
    ASSERT_TRUE(
        testing::startedHost().runString("del zz_ts, zz_late, zz_go; import gc; gc.collect()"));
    EXPECT_EQ(offThread.load(), 0) << "text shown off the interface thread";
    // Every line once, each thread's in its order: in the console and in the log, where each is
    // stamped.
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d ");
    const auto linesOf = [&](const QString& text, bool stamped) {
        std::map<std::string, std::vector<int>> numbers;
        const QRegularExpression printed("^" + (stamped ? stamp : QString()) +
                                         "(r\\d[a-z]+) (\\d+)$");
        for (const QString& line : text.split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = printed.match(line);
            EXPECT_TRUE(m.hasMatch() || !stamped) << "logged: " << line.toStdString();
            if (m.hasMatch()) {
                numbers[m.captured(1).toStdString()].push_back(m.captured(2).toInt());
            }
        }
        return numbers;
    };
    std::vector<int> each(kLines);
    std::iota(each.begin(), each.end(), 0);
    std::map<std::string, std::vector<int>> expected;
    for (const std::string& tag : tags) {
        expected[tag] = each;
    }
    for (int round = 0; round < kRounds; ++round) {
        expected["r" + std::to_string(round) + "end"] = {0};
    }
    // The command's own line after the last line of the thread it waited for.
    const auto inOrder = [&](const std::string& text) {
        for (int round = 0; round < kRounds; ++round) {
            const std::string r = "r" + std::to_string(round);
            const std::size_t last = text.find(r + "late " + std::to_string(kLines - 1) + "\n");
            EXPECT_LT(last, text.find(r + "end 0\n")) << r;
        }
    };
    const std::string shown = pane.contents();
    EXPECT_EQ(linesOf(QString::fromStdString(shown), false), expected);
    inOrder(shown);
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    EXPECT_EQ(linesOf(logged, true), expected);
    inOrder(logged.toStdString());
    EXPECT_EQ(announced.load(), static_cast<int>(tags.size()) * kLines + kRounds);
}

// A thread may also set the console's command (queued, as its text is) but not read the
// widget's state, which is the interface thread's: reading raises RuntimeError. The thread runs
// once no command does (the interface thread waits for it outside the console), so nothing
// that a command's end sets comes after it.
TEST_F(ConsoleTest, AThreadSetsTheCommandQueuedAndCannotReadIt) {
    ConsolePane pane;
    // The command's own sys.stdout writes to this pane's Console object.
    type(pane.console(), "import sys, threading; zz_kept = sys.stdout._console");
    ASSERT_TRUE(
        testing::startedHost().runString("zz_read = []\n"
                                         "zz_go = threading.Event()\n"
                                         "def zz_touch():\n"
                                         "    zz_go.wait()\n"
                                         "    try:\n"
                                         "        zz_read.append(zz_kept.prompt)\n"
                                         "    except RuntimeError as e:\n"
                                         "        zz_read.append(str(e))\n"
                                         "    zz_kept.command = 'print(1)'\n"
                                         "zz_t = threading.Thread(target=zz_touch)\n"
                                         "zz_t.start()\n"));
    ASSERT_TRUE(testing::startedHost().runString("zz_go.set(); zz_t.join()"));
    EXPECT_EQ(pane.console()->command(), "") << "set on the thread itself";
    drainEvents();
    EXPECT_EQ(testing::mainRepr("zz_read"), "['Console can be read on the interface thread only']");
    EXPECT_EQ(pane.console()->command(), "print(1)");
    ASSERT_TRUE(
        testing::startedHost().runString("del zz_kept, zz_t, zz_go; import gc; gc.collect()"));
}

// What a library writes straight to std::cout and std::cerr, not through the log, shows in the
// pane (errors in their colour) and is copied into the crash log, once, as the log's messages
// are; the streams get their own buffers back when the pane goes.
TEST_F(ConsoleTest, ThePaneShowsWhatIsWrittenStraightToTheStandardStreams) {
    static std::string copied;
    copied.clear();
    setCrashLogAppender([](std::string_view text) { copied.append(text); });
    std::streambuf* const before = std::cout.rdbuf();
    {
        ConsolePane pane;
        EXPECT_NE(std::cout.rdbuf(), before);
        std::thread([] { std::cout << "straight out" << std::endl; }).join();
        std::cerr << "straight err" << std::endl;
        logOut() << "through the log" << std::endl;
        ASSERT_TRUE(waitUntil([&] {
            const std::string shown = pane.contents();
            return shown.find("straight out") != std::string::npos &&
                   shown.find("straight err") != std::string::npos &&
                   shown.find("through the log") != std::string::npos;
        }));
        EXPECT_EQ(colourOf(*pane.console(), "straight err"), QColor(163, 21, 21));
    }
    setCrashLogAppender(nullptr);
    EXPECT_EQ(std::cout.rdbuf(), before);
    for (const std::string text : {"straight out\n", "straight err\n", "through the log\n"}) {
        const std::size_t first = copied.find(text);
        EXPECT_NE(first, std::string::npos) << text;
        EXPECT_EQ(copied.find(text, first + 1), std::string::npos) << text << " copied twice";
    }
}

TEST_F(ConsoleTest, SaveWritesTheTextAndClearKeepsTheHistory) {
    ConsolePane pane;
    QConsole* console = pane.console();
    type(console, "print('\u00e9t\u00e9')");
    const QString path = files.filePath("saved.txt");
    QString chosen;
    const auto previous = ConsolePane::setFileNameChooser([&](QWidget*) { return chosen; });
    pane.saveAction()->trigger();  // cancelled: nothing written
    EXPECT_FALSE(QFile::exists(path));
    chosen = path;
    pane.saveAction()->trigger();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(saved.readAll()), console->toPlainText());
    EXPECT_TRUE(console->toPlainText().contains(QString::fromUtf8("\u00e9t\u00e9\n")));
    ConsolePane::setFileNameChooser(previous);
    pane.clearAction()->trigger();
    EXPECT_EQ(console->toPlainText(), ">>> ");
    QTest::keyClick(console, Qt::Key_Up);
    EXPECT_EQ(console->command(), QString::fromUtf8("print('\u00e9t\u00e9')"));
}

// The lines of a log file without their stamps; a line without one comes back as "unstamped: "
// and its text.
std::vector<std::string> loggedLines(const QString& path) {
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) {
        return {"no log file"};
    }
    const QRegularExpression stamped("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (.*)$");
    std::vector<std::string> lines;
    for (const QString& line : QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = stamped.match(line);
        lines.push_back(m.hasMatch() ? m.captured(1).toStdString()
                                     : "unstamped: " + line.toStdString());
    }
    return lines;
}

// The log file holds what the program printed while the pane was there, as a person using the
// Console sees it happen: a line printed before the pane existed went where output went then and
// is not the pane's; one printed just before a command (on the interface thread, on a Python
// thread, straight to std::cout), still waiting to be shown, is logged before what the command
// prints; the command's echo and the completion list of Ctrl+Space are the console's own
// information, shown and never logged. Each line once, stamped, in the order printed.
TEST_F(ConsoleTest, TheLogFileHoldsEachPrintedLineOnceStampedInTheOrderPrinted) {
    ASSERT_TRUE(testing::startedHost().runString(
        "import threading\nzz_alpha1 = 41\nzz_alpha2 = 42\nzz_printer = None\n"));
    struct Case {
        const char* what;
        std::function<void()> printEarlyLine;
    };
    const Case cases[] = {
        {"on the interface thread", [] { logOut() << "early line" << std::endl; }},
        {"on a Python thread",
         [] {
             // Started by a script, outside any command: it prints through the program's own
             // sys.stdout, into the log.
             ASSERT_TRUE(testing::startedHost().runString(
                 "zz_printer = threading.Thread(target=print, args=('early line',))\n"
                 "zz_printer.start()\nzz_printer.join()\n"));
         }},
        {"straight to std::cout", [] { std::cout << "early line" << std::endl; }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString logPath = files.filePath(QStringLiteral("console%1.log").arg(++round));
        QSettings().setValue("main/log_enable", 1);
        QSettings().setValue("main/log_path", logPath);
        testing::LogCapture before;
        logOut() << "before the pane" << std::endl;
        {
            ConsolePane pane;
            QConsole* console = pane.console();
            c.printEarlyLine();
            // Ctrl+Space completes what the names share, and lists them when pressed again.
            QTest::keyClicks(console, "zz_al");
            QTest::keyClick(console, Qt::Key_Space, Qt::ControlModifier);
            QTest::keyClick(console, Qt::Key_Space, Qt::ControlModifier);
            type(console, "1");  // zz_alpha1
            type(console, "print('last')");
            const QString shown = QString::fromStdString(pane.contents());
            EXPECT_TRUE(shown.contains("zz_alpha1  zz_alpha2\n")) << shown.toStdString();
            EXPECT_EQ(colourOf(*console, "zz_alpha1  zz_alpha2"), console->infoColor);
            EXPECT_TRUE(shown.contains("\n41\n>>> print('last')\nlast\n>>> "))
                << shown.toStdString();
            EXPECT_EQ(loggedLines(logPath), (std::vector<std::string>{"early line", "41", "last"}));
        }
        EXPECT_EQ(before.out(), "before the pane\n");
    }
}

TEST_F(ConsoleTest, ControlSpaceCompletesTheName) {
    ASSERT_TRUE(testing::startedHost().runString("zz_completion_target = 5"));
    QConsole console;
    QTest::keyClicks(&console, "zz_completion_t");
    QTest::keyClick(&console, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(console.command(), "zz_completion_target");
    QTest::keyClick(&console, Qt::Key_Space);  // a plain space is typed
    EXPECT_EQ(console.command(), "zz_completion_target ");
}

}  // namespace console_pane_test
}  // namespace orb
