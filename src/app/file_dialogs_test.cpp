// The file dialogs' remembered folders: where a dialog opens for its purpose before and after a
// project is open, what a cancel leaves, and how a purpose text splits.

#include <gtest/gtest.h>

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

#include "app/file_dialogs.h"
#include "foundation/testing/test_scratch_directory.h"
#include "gui/model_view/testing/view_test_support.h"
#include "settings/testing/scratch_settings.h"

namespace orb {
namespace file_dialogs_test {

struct Answering : FileDialogBackend {
    QString answer;
    QStringList answers;
    QString lastFolder;
    QString getSaveFileName(QWidget*, const QString&, const QString& folder, const QString&,
                            QString*, QFileDialog::Options) override {
        lastFolder = folder;
        return answer;
    }
    QString getOpenFileName(QWidget*, const QString&, const QString& folder, const QString&,
                            QString*, QFileDialog::Options) override {
        lastFolder = folder;
        return answer;
    }
    QString lastCaption;
    QString lastFilter;
    QStringList getOpenFileNames(QWidget*, const QString& caption, const QString& folder,
                                 const QString& filter, QString*, QFileDialog::Options) override {
        lastFolder = folder;
        lastCaption = caption;
        lastFilter = filter;
        return answers;
    }
};

class FileDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!orb::testing::ensureViewApplication()) {
            GTEST_SKIP() << orb::testing::displayReason();
        }
        orb::testing::useScratchSettings();
        setProjectFolder(QString());
        (void)installFileDialogBackend(dialogs);
    }
    void TearDown() override {
        (void)installFileDialogBackend(nullptr);
        setProjectFolder(QString());
    }
    // A folder made under the scratch folder, as an absolute path.
    QString folder(const QString& relative) const {
        const QString path = QString::fromStdString(scratch.path()) + "/" + relative;
        QDir().mkpath(path);
        return path;
    }
    std::shared_ptr<Answering> dialogs = std::make_shared<Answering>();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    ScratchDirectory scratch;
};

TEST_F(FileDialogsTest, APurposeOpensWhereItWasLastUsedAndTheProjectFolderWins) {
    // Fresh settings: the documents folder where there is one, else the home folder.
    EXPECT_EQ(startFolder("export"), QDir(documents).exists() ? documents : QDir::homePath());
    const QString out = folder("data/out");
    dialogs->answer = out + "/a.txt";
    (void)getSaveFileName(nullptr, "Save", "export", "*.txt");
    EXPECT_EQ(startFolder("export"), out);
    EXPECT_EQ(QSettings().value("folders/export").toString(), out);
    // A new run (memory forgotten) still finds the stored folder while no project is open.
    setProjectFolder(QString());
    EXPECT_EQ(startFolder("export"), out);
    // With a project open every purpose starts there until used again.
    const QString project = folder("work/p");
    setProjectFolder(project);
    EXPECT_EQ(startFolder("export"), project);
    EXPECT_EQ(startFolder("import"), project);
    const QString elsewhere = folder("elsewhere");
    dialogs->answer = elsewhere + "/b.txt";
    (void)getOpenFileName(nullptr, "Open", "import", "*.txt");
    EXPECT_EQ(startFolder("import"), elsewhere);
    EXPECT_EQ(startFolder("export"), project);
    // A remembered folder removed since opens on what is left of its path, never on its name.
    QDir(elsewhere).removeRecursively();
    EXPECT_EQ(startFolder("import"), QString::fromStdString(scratch.path()));
}

// Photos live outside the project: once a project is opened, the photos purpose starts in the
// folder photos were last added from, kept in the settings, while every other purpose starts in
// the project's folder; a stored photos folder no longer there gives way to the project's.
TEST_F(FileDialogsTest, PhotosStartWhereTheyWereLastAddedFromAfterAProjectOpens) {
    const QString flight = folder("flight");
    dialogs->answers = QStringList{flight + "/a.jpg"};
    (void)getOpenFileNames(nullptr, "Photos", "photos", imageFileFilter());
    const QString out = folder("out");
    dialogs->answer = out + "/a.txt";
    (void)getSaveFileName(nullptr, "Save", "export", "*.txt");
    const QString project = folder("work/p");
    struct Case {
        const char* key;
        QString start;
    };
    setProjectFolder(project);  // a project opened, as after a restart
    for (const Case& c : {Case{"photos", flight}, Case{"export", project}, Case{"", project}}) {
        EXPECT_EQ(startFolder(c.key).toStdString(), c.start.toStdString()) << c.key;
    }
    // Used again while the project is open, the photos purpose keeps its new folder.
    const QString second = folder("second");
    dialogs->answers = QStringList{second + "/b.jpg"};
    (void)getOpenFileNames(nullptr, "Photos", "photos", imageFileFilter());
    setProjectFolder(project);
    EXPECT_EQ(startFolder("photos").toStdString(), second.toStdString());
    QDir(second).removeRecursively();
    EXPECT_EQ(startFolder("photos").toStdString(), project.toStdString());
    setProjectFolder(QString());  // no project: the nearest folder of the stored one still there
    EXPECT_EQ(startFolder("photos").toStdString(), scratch.path());
}

TEST_F(FileDialogsTest, ACancelRemembersNothingAndTheEmptyPurposeIsShared) {
    dialogs->answer = QString();
    (void)getSaveFileName(nullptr, "Save", "export", "*.txt");
    EXPECT_FALSE(QSettings().contains("folders/export"));
    const QString shared = folder("shared");
    dialogs->answer = shared + "/x.csv";
    (void)getSaveFileName(nullptr, "Save", "", "*.csv");
    EXPECT_EQ(QSettings().value("folders/default").toString(), shared);
    (void)getOpenFileName(nullptr, "Open", "", "*.csv");
    EXPECT_EQ(dialogs->lastFolder, shared);
    // Several photos: the folder of the first is kept.
    dialogs->answers = QStringList{folder("one") + "/a.jpg", folder("two") + "/b.jpg"};
    (void)getOpenFileNames(nullptr, "Photos", "photos", imageFileFilter());
    EXPECT_EQ(startFolder("photos"), folder("one"));
}

// A name typed with another format's extension chooses that format's filter: the save dialogs'
// callers take the format from the filter, and "model.ply" left under the OBJ filter was written
// as OBJ.
TEST_F(FileDialogsTest, TheTypedExtensionChoosesItsFilter) {
    const QString filters = QStringLiteral(
        "Wavefront OBJ (*.obj);;Stanford PLY (*.ply);;XYZ Point Cloud (*.txt);;"
        "Boujou (*.txt);;Images (*.tif *.tiff);;All Files (*.*)");
    struct Case {
        const char* selected;
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"Wavefront OBJ (*.obj)", "/out/model.ply", "Stanford PLY (*.ply)"},
        {"Wavefront OBJ (*.obj)", "/out/model.PLY", "Stanford PLY (*.ply)"},
        {"Wavefront OBJ (*.obj)", "/out/model.obj", "Wavefront OBJ (*.obj)"},
        {"Wavefront OBJ (*.obj)", "/out/model", "Wavefront OBJ (*.obj)"},
        {"Wavefront OBJ (*.obj)", "/out/model.e57", "Wavefront OBJ (*.obj)"},
        {"Wavefront OBJ (*.obj)", "/out.ply/model", "Wavefront OBJ (*.obj)"},
        // Two filters of one extension: the chosen one stays, else the first.
        {"Boujou (*.txt)", "/out/cameras.txt", "Boujou (*.txt)"},
        {"Stanford PLY (*.ply)", "/out/cameras.txt", "XYZ Point Cloud (*.txt)"},
        {"Wavefront OBJ (*.obj)", "/out/ortho.tiff", "Images (*.tif *.tiff)"},
        // A catch-all never decides.
        {"All Files (*.*)", "/out/model.ply", "Stanford PLY (*.ply)"},
        {"All Files (*.*)", "/out/model.dat", "All Files (*.*)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            filterOfTypedName(filters, QString::fromLatin1(c.selected), QString::fromLatin1(c.file))
                .toStdString(),
            c.expected)
            << c.selected << ", " << c.file;
    }
    // Through the save dialog: the filter handed back is the name's.
    dialogs->answer = QStringLiteral("/out/model.ply");
    QString selected = QStringLiteral("Wavefront OBJ (*.obj)");
    EXPECT_EQ(getSaveFileName(nullptr, QString(), QStringLiteral("export"), filters, &selected),
              QStringLiteral("/out/model.ply"));
    EXPECT_EQ(selected, QStringLiteral("Stanford PLY (*.ply)"));
    dialogs->answer = QString();
    selected = QStringLiteral("Wavefront OBJ (*.obj)");
    EXPECT_TRUE(
        getSaveFileName(nullptr, QString(), QStringLiteral("export"), filters, &selected).isNull());
    EXPECT_EQ(selected, QStringLiteral("Wavefront OBJ (*.obj)"));
}

// The open dialogs hand back the filter the chosen file's extension names, as the save dialog
// does: the camera import takes its format from it, and "cams.xml" chosen under the Bundler
// filter was read as Bundler. Several files take the filter their extensions name alike.
TEST_F(FileDialogsTest, TheChosenFilesExtensionChoosesItsOpenFilter) {
    const QString filters = QStringLiteral(
        "Kestrin XML (*.xml);;BINGO (*.dat);;Bundler (*.out);;Realviz RZML (*.rzml);;"
        "VisionMap Detailed Report (*.txt);;BAL (*.txt)");
    struct Case {
        const char* selected;
        const char* file;  // null: cancelled
        const char* expected;
    };
    const Case cases[] = {
        {"Bundler (*.out)", "/in/cams.xml", "Kestrin XML (*.xml)"},
        {"Kestrin XML (*.xml)", "/in/cams.out", "Bundler (*.out)"},
        {"Kestrin XML (*.xml)", "/in/cams.OUT", "Bundler (*.out)"},
        {"BAL (*.txt)", "/in/cams.txt", "BAL (*.txt)"},
        {"Kestrin XML (*.xml)", "/in/cams.txt", "VisionMap Detailed Report (*.txt)"},
        {"Bundler (*.out)", "/in/cams", "Bundler (*.out)"},
        {"Bundler (*.out)", "/in/cams.csv", "Bundler (*.out)"},
        {"Bundler (*.out)", nullptr, "Bundler (*.out)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "cancelled");
        dialogs->answer = c.file != nullptr ? QString::fromLatin1(c.file) : QString();
        QString selected = QString::fromLatin1(c.selected);
        EXPECT_EQ(getOpenFileName(nullptr, QString(), QString(), filters, &selected),
                  dialogs->answer);
        EXPECT_EQ(selected.toStdString(), c.expected);
    }
    struct Several {
        QStringList files;
        const char* expected;
    };
    const Several several[] = {
        {{"/in/a.out", "/in/b.OUT"}, "Bundler (*.out)"},
        {{"/in/a.out", "/in/b.xml"}, "Kestrin XML (*.xml)"},  // mixed: the one left chosen
    };
    for (const Several& c : several) {
        SCOPED_TRACE(c.files.join(", ").toStdString());
        dialogs->answers = c.files;
        QString selected = QStringLiteral("Kestrin XML (*.xml)");
        EXPECT_EQ(getOpenFileNames(nullptr, QString(), QString(), filters, &selected), c.files);
        EXPECT_EQ(selected.toStdString(), c.expected);
    }
}

// A name typed without an extension gets the chosen filter's first one, so that the file says
// what it holds; a name with an extension of its own, a catch-all filter or one that names no
// plain extension keep it as typed.
TEST_F(FileDialogsTest, ANameWithoutExtensionGetsTheChosenFiltersOwn) {
    struct Case {
        const char* selected;
        const char* file;
        const char* expected;
    };
    const Case cases[] = {
        {"Stanford PLY (*.ply)", "/out/points_ply", "/out/points_ply.ply"},
        {"Images (*.tif *.tiff)", "/out/ortho", "/out/ortho.tif"},
        {"*.txt", "/out/notes", "/out/notes.txt"},
        {"Stanford PLY (*.ply)", "/out/scans.2017/cloud", "/out/scans.2017/cloud.ply"},
        {"Stanford PLY (*.ply)", "/out/scan.v2", "/out/scan.v2"},
        {"Stanford PLY (*.ply)", "/out/cloud.PLY", "/out/cloud.PLY"},
        {"All Files (*.*)", "/out/notes", "/out/notes"},
        {"All Files (*)", "/out/notes", "/out/notes"},
        {"Archives (*.tar.*)", "/out/backup", "/out/backup"},
        {"", "/out/notes", "/out/notes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(completedSaveName(QString::fromLatin1(c.selected), QString::fromLatin1(c.file))
                      .toStdString(),
                  c.expected)
            << c.selected << ", " << c.file;
    }
    // Through the save dialog: the completed name is the one handed back and remembered.
    dialogs->answer = QStringLiteral("/out/points_ply");
    QString selected = QStringLiteral("Stanford PLY (*.ply)");
    EXPECT_EQ(
        getSaveFileName(nullptr, QString(), QStringLiteral("export"),
                        QStringLiteral("Wavefront OBJ (*.obj);;Stanford PLY (*.ply)"), &selected),
        QStringLiteral("/out/points_ply.ply"));
    EXPECT_EQ(selected, QStringLiteral("Stanford PLY (*.ply)"));
}

TEST_F(FileDialogsTest, APurposeTextSplitsIntoKeyAndSuggestedName) {
    const QString project = folder("work/p");
    setProjectFolder(project);
    struct Case {
        const char* purpose;
        const char* start;  // below the project folder
    };
    const Case cases[] = {
        {"project/scan", "/scan"},
        {"export//name", "/name"},
        {"/export", ""},
        {"export/name/more", "/name"},
    };
    dialogs->answer = QString();
    for (const Case& c : cases) {
        (void)getSaveFileName(nullptr, "Save", c.purpose, "*");
        EXPECT_EQ(dialogs->lastFolder, project + c.start) << c.purpose;
    }
}

TEST_F(FileDialogsTest, ThePhotoFileChooserOpensThePhotosFolderAndGivesUtf8Paths) {
    const ScratchDirectory photos;
    const QString folder = QString::fromStdString(photos.path());
    QSettings().setValue("folders/photos", folder);
    const PhotoFileChooser chooser = photoFileChooser(nullptr);
    dialogs->answers = {};
    EXPECT_TRUE(chooser("Add Frames").empty());  // cancelled
    EXPECT_EQ(dialogs->lastFolder, folder);
    EXPECT_EQ(dialogs->lastCaption, "Add Frames");
    EXPECT_EQ(dialogs->lastFilter, imageFileFilter());

    // The chosen photo's folder is there, as a dialog's answer always is.
    QDir().mkpath(folder + "/sub");
    const QString chosen = folder + "/sub/" + QString::fromUtf8("\xc3\xa9t\xc3\xa9.jpg");
    dialogs->answers = {chosen};
    EXPECT_EQ(chooser("Add Frames"),
              (std::vector<std::string>{photos.path() + "/sub/\xc3\xa9t\xc3\xa9.jpg"}));
    EXPECT_EQ(startFolder("photos"), folder + "/sub");
}

}  // namespace file_dialogs_test
}  // namespace orb
