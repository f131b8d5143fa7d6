#include "project/loading/project_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "document/model/chunk.h"
#include "document/photos/meta_data.h"
#include "formats/zip/zip_writer.h"
#include "foundation/exceptions.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/xml_document.h"
#include "project/loading/workspace.h"

namespace orb {
namespace project_file_test {

namespace fs = std::filesystem;

// Writes a data archive whose "doc.xml" holds `xml`.
void writeDataArchive(const std::string& path, const std::string& xml) {
    fs::create_directories(fs::path(path).parent_path());
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    zip.beginEntry("doc.xml", true) << xml;
    ASSERT_TRUE(zip.close());
}

std::string projectFile(const std::string& version, const std::string& dataPath) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"" + version +
           "\" path=\"" + dataPath + "\"/>\n";
}

// Every file and folder below `root`, relative to it, sorted.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(entry.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool haveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Every refusal names the file once and says why: what the file holds after its path, why it
// cannot be read in brackets.
TEST(ProjectFile, ReadsTheDataPathOrRefusesTheFileNamingItAndWhy) {
    ScratchDirectory dir;
    const std::string folder = utf8::canonicalPath(dir.path());
    const std::string named = "Can't read project: " + folder + "/site A.orx: ";
    const std::string whole = projectFile("1.2.0", "{projectname}.files/project.zip");
    struct Case {
        const char* what;
        std::string text;
        bool ok;
        std::string dataPath;  // relative to the folder when ok
        std::string reason;    // after "Can't read project: <path>: "
    };
    const Case kCases[] = {
        {"template", whole, true, "site A.files/project.zip", ""},
        {"only the first name replaced", projectFile("1.2.0", "{projectname}/{projectname}.zip"),
         true, "site A/{projectname}.zip", ""},
        {"backslashes", projectFile("1.2.0", "{projectname}.files\\project.zip"), true,
         "site A.files/project.zip", ""},
        {"absolute inside", projectFile("1.2.0", folder + "/data/project.zip"), true,
         "data/project.zip", ""},
        {"old version", projectFile("1.1.0", "{projectname}.files/project.zip"), false, "",
         "Unsupported project version"},
        {"short version", projectFile("1.2", "{projectname}.files/project.zip"), false, "",
         "Unsupported project version"},
        {"no version", "<document path=\"x.files/project.zip\"/>", false, "",
         "Unsupported project version"},
        {"no path", "<document version=\"1.2.0\"/>", false, "", "Missing files folder path"},
        {"other root", "<project version=\"1.2.0\" path=\"a/project.zip\"/>", false, "",
         "Invalid project file (its root element is not \"document\")"},
        {"an archive", "PK\x03\x04\x14\x00 binary", false, "",
         "Invalid project file (it holds binary data, not XML text)"},
        {"text, not XML", "site A\n", false, "",
         "Invalid project file (Malformed XML at line 1: Document is empty)"},
        {"empty", "", false, "", "Invalid project file (Empty XML text)"},
        {"cut short in the start tag", whole.substr(0, whole.size() / 2), false, "",
         "Invalid project file (Malformed XML at line 2: the text ends inside the start tag of "
         "element \"document\": it is cut short)"},
        {"cut short before its end tag", "<document version=\"1.2.0\" path=\"a/project.zip\">",
         false, "",
         "Invalid project file (Malformed XML at line 1: the text ends inside element "
         "\"document\": it is cut short)"},
        {"climbing out", projectFile("1.2.0", "../elsewhere/project.zip"), false, "",
         "Data path outside the project folder"},
        {"climbing out inside a name", projectFile("1.2.0", "{projectname}.files/../../x.zip"),
         false, "", "Data path outside the project folder"},
        {"absolute elsewhere", projectFile("1.2.0", "/tmp/other/project.zip"), false, "",
         "Data path outside the project folder"},
        {"the folder itself", projectFile("1.2.0", "."), false, "",
         "Data path outside the project folder"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("site A.orx", c.text);
        ProjectFileInfo info;
        info.dataPath = "unchanged";
        std::string reason;
        EXPECT_EQ(readProjectFile(path, info, &reason), c.ok);
        if (c.ok) {
            EXPECT_EQ(info.projectPath, folder + "/site A.orx");
            EXPECT_EQ(info.dataPath, folder + "/" + c.dataPath);
        } else {
            EXPECT_EQ(reason, named + c.reason);
            EXPECT_EQ(info.dataPath, "unchanged");
        }
    }
}

// A file that is not there or is no file: the system's reason in brackets; a FIFO is never
// opened (the read would wait for a writer for ever).
TEST(ProjectFile, RefusesWhatIsNoReadableFileSayingWhy) {
    ScratchDirectory dir;
    const std::string folder = utf8::canonicalPath(dir.path());
    fs::create_directory(dir / "folder.orx");
    ASSERT_EQ(::mkfifo((dir / "pipe.orx").c_str(), 0600), 0);
    const struct Case {
        const char* name;
        const char* why;
    } kCases[] = {
        {"missing.orx", "No such file or directory"},
        {"folder.orx", "Is a directory"},
        {"pipe.orx", "a FIFO, not a regular file"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ProjectFileInfo info;
        std::string reason;
        EXPECT_FALSE(readProjectFile(dir / c.name, info, &reason));
        EXPECT_EQ(reason, "Can't read project: " + folder + "/" + c.name + " (" + c.why + ")");
        EXPECT_EQ(info.dataPath, "");
    }
}

TEST(ProjectFile, WritesTheTwoAttributesAndXmllintAcceptsIt) {
    ScratchDirectory dir;
    const std::string path = dir / "p.orx";
    ASSERT_TRUE(writeProjectFile(path));
    XMLDocument doc("x");
    ASSERT_TRUE(doc.load(path));
    EXPECT_EQ(doc.root->name, "document");
    ASSERT_EQ(doc.root->attributes().size(), 2u);
    EXPECT_EQ(doc.root->attributes()[0].name, "version");
    EXPECT_EQ(doc.root->attributes()[0].value, "1.2.0");
    EXPECT_EQ(doc.root->attributes()[1].name, "path");
    EXPECT_EQ(doc.root->attributes()[1].value, "{projectname}.files/project.zip");
    EXPECT_EQ(doc.root->childCount(), 0u);
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"p.orx"});  // no temporary left

    if (!haveTool("xmllint")) {
        GTEST_SKIP() << "xmllint not installed: the project file was not checked by it";
    }
    const std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    const std::string xpath = "xmllint --xpath 'string(/document/@path)' '" + path +
                              "' 2>/dev/null | grep -qx '{projectname}.files/project.zip'";
    EXPECT_EQ(std::system(xpath.c_str()), 0);
}

TEST(ProjectFile, AFailedWriteLeavesTheEarlierFile) {
    ScratchDirectory dir;
    EXPECT_FALSE(writeProjectFile(dir / "missing-folder/p.orx"));
    // A folder in the way of the rename: the write fails and nothing is left behind.
    fs::create_directories(dir / "taken.orx/inside");
    EXPECT_FALSE(writeProjectFile(dir / "taken.orx"));
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"taken.orx", "taken.orx/inside"}));
}

TEST(ProjectFile, AnEarlierFileIsReplacedWholeNotOverwrittenInPlace) {
    ScratchDirectory dir;
    const std::string path = dir.write("p.orx", "earlier contents");
    // A second name for the earlier file: writing in place would change what it shows.
    fs::create_hard_link(path, dir / "witness");
    ASSERT_TRUE(writeProjectFile(path));
    EXPECT_EQ(slurp(dir / "witness"), "earlier contents");
    EXPECT_NE(slurp(path).find("{projectname}.files/project.zip"), std::string::npos);
    EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"p.orx", "witness"}));
}

TEST(ProjectFile, OpenProjectRefusesBadFilesAndKeepsTheDocument) {
    ScratchDirectory dir;
    const char* kTexts[] = {"<document version=\"1.1.0\" path=\"a.files/project.zip\"/>",
                            "<document version=\"1.2\" path=\"a.files/project.zip\"/>",
                            "<document version=\"1.2.0\"/>",
                            "<document version=\"1.2.0\" path=\"../../etc/project.zip\"/>",
                            "<other version=\"1.2.0\" path=\"a.files/project.zip\"/>"};
    for (const char* text : kTexts) {
        const std::string path = dir.write("a.orx", text);
        auto w = std::make_shared<Workspace>();
        w->addChunk()->setLabel("mine");
        w->setPath("/before.orx");
        w->meta()->setValue("k", "v");
        std::string reason;
        EXPECT_FALSE(w->openProject(path, &reason)) << text;
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(w->chunkCount(), 1u);
        EXPECT_EQ(w->chunkAt(0)->label(), "mine");
        EXPECT_EQ(w->path(), "/before.orx");
        EXPECT_EQ(w->meta()->value("k"), "v");
        EXPECT_TRUE(w->isLoaded());
    }
}

TEST(ProjectFile, AMissingDataArchiveFailsWithItsPath) {
    ScratchDirectory dir;
    const std::string path =
        dir.write("a.orx", projectFile("1.2.0", "{projectname}.files/project.zip"));
    auto w = std::make_shared<Workspace>();
    const std::string data = utf8::canonicalPath(dir.path()) + "/a.files/project.zip";
    try {
        (void)w->openProject(path);
        FAIL() << "no exception";
    } catch (const disk_io_error& e) {
        EXPECT_EQ(std::string(e.what()), "Can't read project: " + data);
    }
    EXPECT_EQ(w->dataPath(), data);
    EXPECT_FALSE(w->isLoaded());
    EXPECT_EQ(tree(dir.path()), std::vector<std::string>{"a.orx"});  // nothing created
}

TEST(ProjectFile, OpenProjectReadsOnlyTheDocumentDescription) {
    ScratchDirectory dir;
    const std::string path =
        dir.write("a.orx", projectFile("1.2.0", "{projectname}.files/project.zip"));
    writeDataArchive(dir / "a.files/project.zip",
                     "<document version=\"1.2.0\"><chunks next_id=\"9\" active_id=\"4\">"
                     "<chunk id=\"4\" path=\"4/chunk.zip\"/><chunk id=\"1\" path=\"1/chunk.zip\"/>"
                     "</chunks><meta><property name=\"Info/Author\" value=\"me\"/></meta>"
                     "</document>");
    auto w = std::make_shared<Workspace>();
    w->addChunk();
    ASSERT_TRUE(w->openProject(path));
    const std::string folder = utf8::canonicalPath(dir.path());
    EXPECT_EQ(w->path(), folder + "/a.orx");
    EXPECT_EQ(w->dataPath(), folder + "/a.files/project.zip");
    EXPECT_TRUE(w->isLoaded());
    EXPECT_FALSE(w->isModified());
    EXPECT_EQ(w->chunkKeys(), (std::vector<std::int32_t>{4, 1}));
    EXPECT_EQ(w->nextChunkKey(), 9);
    EXPECT_EQ(w->activeChunkKey(), 4);
    EXPECT_EQ(w->meta()->value("Info/Author"), "me");
    for (const auto& chunk : w->chunkHandles()) {
        EXPECT_FALSE(chunk->isLoaded());
        EXPECT_EQ(chunk->path(),
                  folder + "/a.files/" + std::to_string(chunk->key()) + "/chunk.zip");
    }
    w->load();  // loaded: does not look at the disk again
    EXPECT_EQ(w->chunkCount(), 2u);
}

TEST(ProjectFile, ChunkArchivesOutsideTheDataFolderAreRefused) {
    const char* kPaths[] = {"../../outside/chunk.zip", "../0/chunk.zip", "/etc/chunk.zip",
                            "0/../../a.files2/0/chunk.zip"};
    for (const char* chunkPath : kPaths) {
        ScratchDirectory dir;
        const std::string path =
            dir.write("a.orx", projectFile("1.2.0", "{projectname}.files/project.zip"));
        writeDataArchive(dir / "a.files/project.zip",
                         std::string("<document version=\"1.2.0\"><chunks next_id=\"2\">"
                                     "<chunk id=\"0\" path=\"0/chunk.zip\"/>"
                                     "<chunk id=\"1\" path=\"") +
                             chunkPath + "\"/></chunks></document>");
        // What the hostile paths point at exists, so only the check stands in the way.
        fs::create_directories(dir / "outside");
        fs::create_directories(dir / "a.files2/0");
        dir.write("outside/chunk.zip", "decoy");
        const auto before = tree(dir.path());
        auto w = std::make_shared<Workspace>();
        try {
            (void)w->openProject(path);
            FAIL() << "no exception for " << chunkPath;
        } catch (const disk_io_error& e) {
            EXPECT_NE(std::string(e.what()).find("chunk archive outside the data folder"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(w->chunkCount(), 0u) << chunkPath;
        EXPECT_FALSE(w->isLoaded());
        (void)w->saveData(ProgressCallback());  // an unloaded document writes nothing: see below
        EXPECT_EQ(tree(dir.path()), before) << chunkPath;
        EXPECT_EQ(slurp(dir / "outside/chunk.zip"), "decoy");
    }
}

TEST(ProjectFile, AValidDataArchiveOutsideTheProjectFolderIsNotOpened) {
    ScratchDirectory dir;
    fs::create_directories(dir / "project");
    fs::create_directories(dir / "elsewhere");
    writeDataArchive(dir / "elsewhere/project.zip",
                     "<document version=\"1.2.0\"><chunks next_id=\"1\">"
                     "<chunk id=\"0\" path=\"0/chunk.zip\"/></chunks></document>");
    const std::string path =
        dir.write("project/a.orx", projectFile("1.2.0", "../elsewhere/project.zip"));
    const auto before = tree(dir.path());
    auto w = std::make_shared<Workspace>();
    std::string reason;
    EXPECT_FALSE(w->openProject(path, &reason));
    EXPECT_EQ(reason, "Can't read project: " + utf8::canonicalPath(path) +
                          ": Data path outside the project folder");
    EXPECT_EQ(w->dataPath(), "");
    EXPECT_FALSE(w->saveData(ProgressCallback()));
    EXPECT_EQ(tree(dir.path()), before);
}

TEST(ProjectFile, SaveDataWithoutADataPathFailsAndDeletesNothing) {
    auto w = std::make_shared<Workspace>();
    w->addChunk();
    EXPECT_FALSE(w->saveData(ProgressCallback()));
    EXPECT_TRUE(w->isModified());
}

TEST(ProjectFile, AppendNullFailsAndAppendWithoutDataPathKeepsPathsEmpty) {
    auto w = std::make_shared<Workspace>();
    EXPECT_FALSE(w->append(nullptr, {}, ProgressCallback()));
    auto other = std::make_shared<Workspace>();
    other->addChunk()->setLabel("first");
    other->addChunk()->setLabel("second");
    other->chunkAt(0)->addCamera();
    w->addChunk();
    ASSERT_TRUE(w->append(other, {}, ProgressCallback()));
    ASSERT_EQ(w->chunkCount(), 3u);
    EXPECT_EQ(w->chunkAt(1)->label(), "first");
    EXPECT_EQ(w->chunkAt(1)->key(), 1);
    EXPECT_EQ(w->chunkAt(1)->cameraCount(), 1u);
    EXPECT_EQ(w->chunkAt(2)->label(), "second");
    EXPECT_EQ(w->chunkAt(2)->path(), "");
    EXPECT_EQ(other->chunkCount(), 2u);  // the other document is not changed
    EXPECT_EQ(other->chunkAt(0)->key(), 0);
}

TEST(ProjectFile, CopyTakesTheChosenChunksUnderTheirKeys) {
    auto w = std::make_shared<Workspace>();
    for (int i = 0; i < 3; ++i) {
        w->addChunk();
    }
    w->setActiveChunkKey(2);
    w->meta()->setValue("a", "1");
    auto copy = w->copy({2, 0, 7});
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->chunkKeys(), (std::vector<std::int32_t>{0, 2}));
    EXPECT_EQ(copy->chunkAt(1)->label(), "Chunk 3");
    EXPECT_NE(copy->chunkAt(1), w->chunkByKey(2));
    EXPECT_EQ(copy->nextChunkKey(), 3);
    EXPECT_EQ(copy->activeChunkKey(), -1);
    EXPECT_EQ(copy->meta()->value("a"), "1");
    EXPECT_NE(copy->meta(), w->meta());
    EXPECT_EQ(copy->path(), "");
    EXPECT_EQ(w->copyAll()->chunkCount(), 3u);
}

}  // namespace project_file_test

}  // namespace orb
