// The marker commands: markers read from an XML file into a chunk (a file that is no XML keeps
// the chunk and is reported), and the coded target sheets written to a PDF that pdfinfo opens,
// with the options kept in the settings.

#include "commands/import/marker_commands.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>

#include "commands/import/testing/import_test_support.h"
#include "crs/testing/geotiff_fixture.h"
#include "document/model/chunk.h"
#include "foundation/testing/child_process.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace marker_commands_test {

namespace fs = std::filesystem;

TEST(CommandImportMarkers, ReadsTheFileAndRefusesWhatIsNoXml) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    const auto doc = testing::inDocument(export_test::sceneChunk());
    {
        std::ofstream(dir / "markers.xml")
            << "<document><chunk><markers><marker id=\"0\" label=\"m1\"/><marker id=\"1\" "
               "label=\"m2\"/></markers></chunk></document>";
        std::ofstream(dir / "photo.xml", std::ios::binary) << "\xff\xd8\xff\xe0 not xml";
    }
    std::string chosen = dir / "photo.xml";
    scope.dialogs->onChunk = [&](AbstractCommand& cmd, const std::shared_ptr<Chunk>&) {
        dynamic_cast<CommandImportMarkers&>(cmd).path = chosen;
        return true;
    };
    EXPECT_FALSE(CommandImportMarkers().executeChunk(doc.chunk));
    EXPECT_EQ(testing::joined(scope.dialogs->errors),
              "Can't import markers: " + chosen +
                  " (The marker file is no XML text: it holds binary data)\n");
    EXPECT_EQ(doc.chunk->markerCount(), 0u);
    chosen = dir / "markers.xml";
    EXPECT_TRUE(CommandImportMarkers().executeChunk(doc.chunk));
    EXPECT_EQ(doc.chunk->markerCount(), 2u);
    EXPECT_TRUE(scope.dialogs->questions.empty());  // never offered to the network
    EXPECT_FALSE(CommandImportMarkers().configureChunk(Chunk::create()));  // no camera
}

TEST(CommandPrintMarkers, WritesSheetsAndKeepsRadiusAndCount) {
    if (!geotiff_fixture::haveTool("pdfinfo")) {
        GTEST_SKIP() << "pdfinfo (Debian poppler-utils) is not installed";
    }
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    MarkerSheetParams seen;
    scope.dialogs->onDocument = [&](AbstractCommand& cmd, const std::shared_ptr<Workspace>&) {
        auto& print = dynamic_cast<CommandPrintMarkers&>(cmd);
        seen = print.params;
        print.params.targetRadius = 12.5f;
        print.params.targetCount = 6;
        print.params.path = dir / "sheets";  // no extension is added
        return true;
    };
    CommandPrintMarkers first;
    ASSERT_TRUE(first.run()) << testing::joined(scope.dialogs->errors);
    EXPECT_EQ(seen.targetRadius, 10.0f);
    EXPECT_EQ(seen.targetCount, 5);
    EXPECT_EQ(QSettings().value("mask/target_radius").toString(), "12.5");
    ASSERT_TRUE(fs::exists(dir / "sheets"));
    const auto outcome = testing::runChildProcess({"/usr/bin/pdfinfo", dir / "sheets"}, dir.path(),
                                                  dir / "info.txt", false);
    ASSERT_TRUE(outcome.succeeded) << outcome.startError;
    std::ifstream info(dir / "info.txt");
    const std::string text((std::istreambuf_iterator<char>(info)), {});
    EXPECT_NE(text.find("Pages:"), std::string::npos) << text;

    // The next run starts from the kept radius and count; the type starts at 3 again.
    CommandPrintMarkers second;
    second.params.targetType = 5;
    scope.dialogs->onDocument = [&](AbstractCommand& cmd, const std::shared_ptr<Workspace>&) {
        seen = dynamic_cast<CommandPrintMarkers&>(cmd).params;
        return false;
    };
    EXPECT_FALSE(second.run());
    EXPECT_EQ(seen.targetRadius, 12.5f);
    EXPECT_EQ(seen.targetCount, 6);
}

TEST(CommandPrintMarkers, AFileThatCannotBeWrittenIsReported) {
    testing::ImportCommandScope scope;
    ScratchDirectory dir;
    scope.dialogs->onDocument = [&](AbstractCommand& cmd, const std::shared_ptr<Workspace>&) {
        dynamic_cast<CommandPrintMarkers&>(cmd).params.path = dir / "no/such/folder/s.pdf";
        return true;
    };
    EXPECT_FALSE(CommandPrintMarkers().run());
    ASSERT_EQ(scope.dialogs->errors.size(), 1u);
    EXPECT_NE(scope.dialogs->errors[0].find("Can't save document"), std::string::npos);
    // Accepted options without a file: nothing printed, the options kept.
    scope.dialogs->onDocument = [](AbstractCommand&, const std::shared_ptr<Workspace>&) {
        return true;
    };
    EXPECT_FALSE(CommandPrintMarkers().run());
    EXPECT_EQ(QSettings().value("mask/target_count").toInt(), 5);
}

}  // namespace marker_commands_test
}  // namespace orb
