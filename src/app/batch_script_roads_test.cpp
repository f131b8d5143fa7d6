// A Run Script job of Workflow > Batch Process in the real main window, with the program's own
// interpreter and only the operating system's file dialog replaced. A script the person chose in
// the Add Job dialog runs without a question, on the interface thread as Tools > Run Script runs
// it: its message box and its question for a number open over the window (the number typed by
// the test), and it writes its file. A script that a loaded batch job file names runs only after
// the window asked about it, naming its path: No fails the job, named on the Console; Yes runs it;
// Enter on the question presses its default button, No.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/interface_mode.h"
#include "app/interpreter_runner.h"
#include "app/main_window.h"
#include "app/testing/batch_job_steps.h"
#include "app/testing/file_dialog_answers.h"
#include "app/testing/window_fixture.h"
#include "commands/processing/batch_process_command.h"
#include "dialogs/processing/batch_property_editors.h"
#include "dialogs/progress/testing/dialog_steps.h"
#include "document/model/chunk.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "project/loading/workspace.h"
#include "scripting/host/py_interpreter.h"
#include "scripting/module/py_handler.h"
#include "tasks/script_runner.h"

namespace orb {
namespace batch_script_roads_test {

using testing::click;
using testing::OfClass;
using testing::press;
using testing::WhenShown;

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A script that greets in a message box, asks a number and writes what it got, and whether it
// ran on the thread that started the interpreter (the interface thread), to `out`.
std::string askingScript(const std::string& out) {
    return "import threading\n"
           "import Orbisculp\n"
           "app = Orbisculp.app\n"
           "app.messageBox('Hello from the batch script')\n"
           "n = app.getInt('How many copies?', 3)\n"
           "with open(r'" +
           out +
           "', 'w') as f:\n"
           "    f.write('%r %r\\n' % (n, threading.current_thread() is threading.main_thread()))\n";
}

// A batch job file of one Run Script job naming `script`.
std::string batchFileNaming(const std::string& script) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<batchjobs version=\"1.2.0\">\n"
           "  <job name=\"RunScript\" target=\"all\" type=\"65\">\n"
           "    <param name=\"path\" value=\"" +
           script +
           "\"/>\n"
           "  </job>\n"
           "</batchjobs>\n";
}

// Once the run behind the batch's progress dialog has finished, keeps the row of job 0 (its
// title, done of total, failed) in `row` and closes the dialog as a person does. It looks from a
// timer instead of waiting in an event loop of its own: a box the run opens (the question before
// a script) may close just before, and its own loop must end before the run can go on.
void closeOnceFinished(QDialog& d, std::string& row) {
    auto* look = new QTimer(&d);
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    QObject::connect(look, &QTimer::timeout, &d, [&d, &row, look, since] {
        if (d.windowTitle() != "Processing finished") {
            if (since->hasExpired(60000)) {
                ADD_FAILURE() << "the batch did not finish";
                since->start();
            }
            return;
        }
        look->stop();
        const QTreeWidgetItem* job = d.findChild<QTreeWidget*>("treeJobs")->topLevelItem(0);
        row = job == nullptr ? "(no row)"
                             : job->text(0).toStdString() + " " + job->text(1).toStdString() + " " +
                                   job->text(2).toStdString();
        press(d, QDialogButtonBox::Cancel);  // "Close" once finished
    });
    look->start(10);
}

// In the job dialog: the Path value edited, its "..." pressed (the file dialog answers).
void choosePathWithItsButton(QDialog& job) {
    QTreeWidget* tree = job.findChild<QTreeWidget*>("treeSettings");
    ASSERT_NE(tree, nullptr);
    const QList<QTreeWidgetItem*> rows = tree->findItems("Path", Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1);
    const QPoint at(tree->header()->sectionViewportPosition(1) + 10,
                    tree->visualItemRect(rows[0]).center().y());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    BatchProcessPathEditor* editor = nullptr;
    for (BatchProcessPathEditor* e : tree->viewport()->findChildren<BatchProcessPathEditor*>()) {
        if (e->isVisible()) {
            editor = e;
        }
    }
    ASSERT_NE(editor, nullptr);
    QTest::mouseClick(editor->findChild<QToolButton*>("button"), Qt::LeftButton);
}

// The number question of the scripting module (an input dialog over the window), answered.
void typeNumber(QInputDialog& input, const QString& number) {
    auto* edit = input.findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    testing::typeInto(edit, number);
    QTest::keyClick(edit, Qt::Key_Return);
}

// The window's question before a script that a loaded batch job file names.
std::string questionNaming(const std::string& script) {
    return "The batch job file names the script\n" + script + "\nRun it?";
}

// The window with the interpreter the program starts (its windowed handler, the lock held by
// the interface thread) and the Run Script task's runner into it.
class BatchScriptRoadsTest : public testing::FileDialogFixture {
  protected:
    BatchScriptRoadsTest() : FileDialogFixture({"open"}) {}
    void SetUp() override {
        FileDialogFixture::SetUp();
        testing::clearBatchJobs();
        previousHandler = pyHandler();
        setPyHandler(windowedScriptHandler());
        PyInterpreter::instance().initialize();
        previousRunner = installScriptRunner(std::make_shared<InterpreterScriptRunner>());
        document()->addChunk();  // Batch Process is offered for a project with a chunk
        settled();
    }
    void TearDown() override {
        (void)installScriptRunner(previousRunner);
        setPyHandler(previousHandler);
        testing::clearBatchJobs();
        FileDialogFixture::TearDown();
    }

    // Workflow > Batch Process, its list prepared by `edit` in the dialog, the project not saved
    // after each step; the job's row once the run has finished.
    std::string runBatch(const std::function<void(QDialog&)>& edit) {
        WhenShown batch(OfClass{"orb::BatchProcessDialog"}, [&](QDialog& d) {
            edit(d);
            d.findChild<QCheckBox*>("checkSaveProject")->setChecked(false);
            press(d, QDialogButtonBox::Ok);
        });
        std::string row = "(no run)";
        WhenShown progress("BatchProgressDialog", [&](QDialog& d) { closeOnceFinished(d, row); });
        WhenShown<QInputDialog> number([](QInputDialog& input) { typeNumber(input, "42"); });
        clickMenu("menuWorkflow", "&Batch Process...");
        EXPECT_EQ(batch.seen, 1);
        numbersTyped += number.seen;
        return row;
    }

    // The batch dialog's step that loads a batch job file naming `script`.
    std::function<void(QDialog&)> loadFileNaming(const std::string& script) {
        const std::string batchFile = scratch.write("jobs.xml", batchFileNaming(script));
        return [this, batchFile](QDialog& d) {
            files->answer(batchFile);
            click(d, "buttonLoad");
        };
    }

    std::shared_ptr<PyHandler> previousHandler;
    std::shared_ptr<ScriptRunner> previousRunner;
    ScratchDirectory scratch;
    int numbersTyped = 0;
};

TEST_F(BatchScriptRoadsTest, AScriptChosenInTheAddJobDialogRunsOnTheInterfaceThread) {
    const std::string out = scratch / "answer.txt";
    const std::string script = scratch.write("ask.py", askingScript(out));
    int jobDialogs = 0;
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        ++jobDialogs;
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        ASSERT_NE(type, nullptr);
        type->setCurrentIndex(type->findText("Run Script"));
        ASSERT_EQ(type->currentText(), "Run Script");
        files->answer(script);
        choosePathWithItsButton(d);
        press(d, QDialogButtonBox::Ok);
    });
    testing::LogCapture log;
    const std::string row = runBatch([](QDialog& d) { click(d, "buttonAdd"); });

    EXPECT_EQ(jobDialogs, 1);
    EXPECT_EQ(row, "Run Script 1/1 0");
    // No question: the person chose the script. Its box and its number came over the window.
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{"Hello from the batch script"});
    EXPECT_EQ(numbersTyped, 1);
    EXPECT_EQ(readText(out), "42 True\n");
    EXPECT_EQ(log.all().find("Error:"), std::string::npos) << log.all();
}

TEST_F(BatchScriptRoadsTest, AScriptALoadedBatchFileNamesRunsOnlyAfterTheWindowAsked) {
    const std::string out = scratch / "answer.txt";
    const std::string script = scratch.write("named.py", askingScript(out));
    const std::string question = questionNaming(script);
    const auto load = loadFileNaming(script);

    // No: the job fails, named with the script on the Console, and the script never ran.
    boxes.answers = {QMessageBox::No};
    testing::LogCapture refused;
    EXPECT_EQ(runBatch(load), "Run Script 1/1 1");
    EXPECT_EQ(takeBoxes(), std::vector<std::string>{question});
    EXPECT_NE(refused.all().find("Error: Job 1 (Run Script): Script not confirmed: " + script),
              std::string::npos)
        << refused.all();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(numbersTyped, 0);

    // Loaded again and answered Yes: the script runs as the chosen one does.
    boxes.answers = {QMessageBox::Yes};
    testing::LogCapture confirmed;
    EXPECT_EQ(runBatch(load), "Run Script 1/1 0");
    EXPECT_EQ(takeBoxes(), (std::vector<std::string>{question, "Hello from the batch script"}));
    EXPECT_EQ(numbersTyped, 1);
    EXPECT_EQ(readText(out), "42 True\n");
    EXPECT_EQ(confirmed.all().find("Error:"), std::string::npos) << confirmed.all();
}

// The question's default button is No: Enter on Qt's own box, as a person answers it from the
// keyboard, runs nothing and fails the job.
TEST_F(BatchScriptRoadsTest, EnterOnTheQuestionBeforeANamedScriptDoesNotRunIt) {
    const std::string out = scratch / "answer.txt";
    const std::string script = scratch.write("named.py", askingScript(out));
    (void)installMessageBoxes({});
    std::vector<std::string> shown;
    WhenShown<QMessageBox> question([&](QMessageBox& box) {
        shown.push_back(box.text().toStdString());
        QTest::keyClick(&box, Qt::Key_Return);
    });
    testing::LogCapture refused;
    EXPECT_EQ(runBatch(loadFileNaming(script)), "Run Script 1/1 1");
    EXPECT_EQ(shown, std::vector<std::string>{questionNaming(script)});
    EXPECT_NE(refused.all().find("Error: Job 1 (Run Script): Script not confirmed: " + script),
              std::string::npos)
        << refused.all();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(numbersTyped, 0);
}

// A Run Script job of the batch whose script loads reference files that hold nothing to locate
// into a chunk with cameras (an empty sheet, a header alone, rows without an x or a y, an empty
// reference XML): each call is False, says why on the Console as the script module says it
// anywhere, and changes no reference; the sheet with one whole row locates that row's camera.
TEST_F(BatchScriptRoadsTest, AJobsLoadReferenceOfAFileWithNothingToLocateIsFalseSayingWhy) {
    const std::string header = "# Label\tX\tY\tZ\n";
    struct Case {
        const char* name;
        std::string text;
        std::string why;  // "" for a file that locates P2.JPG
    };
    const Case cases[] = {
        {"empty.txt", "", "it holds no reference row: the file is empty"},
        {"header.txt", header,
         "it holds no reference row, only 1 line of comments or skipped rows"},
        {"skipped.txt", header + "P1.JPG\t\t\t\nP2.JPG\n",
         "none of its 2 lines holds an x and a y (columns 2 and 3)"},
        {"empty.xml", "<reference version=\"1.2.0\"/>",
         "it holds no camera, marker or scale bar entry, no coordinate system and no setting"},
        {"one.txt", header + "P1.JPG\t\t\t\nP2.JPG\t7.5\t45.25\t300\n", ""},
    };
    std::string list = "[";
    std::string expected;
    std::string paths[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        paths[i] = scratch.write(cases[i].name, cases[i].text);
        list += "r'" + paths[i] + "', ";
        expected += cases[i].why.empty() ? "True [[1.0, 2.0, 3.0], [7.5, 45.25, 300.0]]\n"
                                         : "False [[1.0, 2.0, 3.0], [1.0, 2.0, 3.0]]\n";
    }
    const std::string out = scratch / "results.txt";
    const std::string script = scratch.write(
        "load.py", "import Orbisculp\nfiles = " + list + "]\nout = r'" + out + "'\n" + R"(
with open(out, 'w') as results:
    for path in files:
        d = Orbisculp.Document()
        c = d.addChunk()
        for name in ('P1.JPG', 'P2.JPG'):
            camera = c.addCamera()
            photo = Orbisculp.Photo()
            photo.path = '/d/' + name
            camera.photo = photo
            camera.reference.location = Orbisculp.Vector([1, 2, 3])
        result = c.loadReference(path, 'xml' if path.endswith('.xml') else 'csv')
        results.write('%r %r\n' % (result, [list(k.reference.location) for k in c.cameras]))
)");
    WhenShown job("BatchJobDialog", [&](QDialog& d) {
        QComboBox* type = d.findChild<QComboBox*>("comboType");
        ASSERT_NE(type, nullptr);
        type->setCurrentIndex(type->findText("Run Script"));
        files->answer(script);
        choosePathWithItsButton(d);
        press(d, QDialogButtonBox::Ok);
    });
    testing::LogCapture log;
    EXPECT_EQ(runBatch([](QDialog& d) { click(d, "buttonAdd"); }), "Run Script 1/1 0");
    EXPECT_EQ(readText(out), expected);
    std::string said;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].why.empty()) {
            said += "Error: Can't load reference: " + paths[i] + ": " + cases[i].why + "\n";
        }
    }
    std::string errors;
    std::istringstream lines(log.all());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Error:", 0) == 0) {
            errors += line + "\n";
        }
    }
    EXPECT_EQ(errors, said) << log.all();
}

}  // namespace batch_script_roads_test
}  // namespace orb
