// The camera, contour and depth export commands run headless through their dialog doubles:
// the files read back by ogrinfo and GDAL, the questions and refusals that write nothing.

#include "commands/export/chunk_export_commands.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/export/camera_export_commands.h"
#include "commands/export/testing/export_command_doubles.h"
#include "crs/testing/geotiff_fixture.h"
#include "dem/contours.h"
#include "document/components/masks.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/photo.h"
#include "project/loading/workspace.h"
#include "tasks/export/testing/export_scene.h"

namespace orb {
namespace chunk_export_commands_test {

namespace fs = std::filesystem;
using orb::testing::ExportDoubles;
using orb::testing::runHeadless;

// Gives bare names, not paths, in a set, so tests can compare a folder's whole content with one
// equality: a missing file and an unexpected extra both fail. It does not descend into subfolders,
// and it throws if the folder does not exist.
std::set<std::string> filesOf(const std::string& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// Reads in binary mode, so bytes and line ends arrive as written. A file that cannot be opened
// gives an empty string rather than an exception, so the caller's find or parse is what fails.
std::string textOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One run covers both ends of the remembered format: the stored value picks the filter the dialog
// opens on, and the filter then chosen replaces it. The order of the filter list is compared as
// one whole string, so adding, renaming or moving a format has to be matched here.
TEST(ExportCamerasCommand, WritesTheCamerasXmlAndRemembersTheFormat) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    const std::string path = dir.path() + "/cameras.xml";
    // The stored number is the format's code, not its place in the dialog's list: 5 preselects
    // PATB, which stands at index 6 of the joined filters, just as Bundler is stored as 2 though
    // it is listed second, at index 1.
    QSettings().setValue("main/format_export_cameras", 5);  // PATB preselected
    doubles.choosers->places = {path};
    doubles.choosers->chosenFilter = "Kestrin XML (*.xml)";
    CommandExportCameras command;
    // A value other than the expected 0 goes in beforehand, so the check after the run proves that
    // opening the dialog reset it and did not merely leave a default alone.
    command.exportTask.orderRotate = 3;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_EQ(command.exportTask.orderRotate, 0);  // the dialog opened on "XYZ"
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    EXPECT_EQ(doubles.choosers->asked[0].preselected, "PATB Exterior Orientation (*.ptb)");
    EXPECT_EQ(doubles.choosers->asked[0].key, "export");
    EXPECT_EQ(doubles.choosers->asked[0].filters,
              "Kestrin XML (*.xml);;Bundler (*.out);;CHAN files (*.chan);;Boujou (*.txt);;"
              "Realviz RZML (*.rzml);;Omega Phi Kappa (*.txt);;PATB Exterior Orientation (*.ptb);;"
              "BINGO Exterior Orientation (*.dat);;AeroSys Exterior Orientation (*.orn);;"
              "Inpho Project File (*.prj)");
    const std::string xml = textOf(path);
    EXPECT_NE(xml.find("IMG_0001.JPG"), std::string::npos);
    EXPECT_NE(xml.find("IMG_0002.JPG"), std::string::npos);
    // The key that held 5 now holds 0, the code of the XML filter chosen in the dialog and not of
    // the one preselected.
    EXPECT_EQ(QSettings().value("main/format_export_cameras").toInt(), 0);
    // No aligned camera: not applicable, no dialog.
    CommandExportCameras none;
    // The chunk gets a frame but no camera, so the refusal comes from the lack of an aligned
    // camera and not from the lack of a frame.
    const auto unaligned = Chunk::create();
    unaligned->addFrame();
    // The run above already counted its own dialog, so the counter starts again from zero for the
    // check that none opens here.
    doubles.dialogs->configured = 0;
    EXPECT_FALSE(runHeadless(none, unaligned));
    EXPECT_EQ(doubles.dialogs->configured, 0);
}

TEST(ExportCamerasCommand, BundlerRunsOnlyAfterAYes) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    const std::string path = dir.path() + "/bundle.out";
    doubles.choosers->chosenFilter = "Bundler (*.out)";
    struct Case {
        CommandDialogs::Answer answer;
        bool written;
    };
    // The two refusals have to come before the Yes. All three cases share one path, so a file
    // written first would still be there when the others check that nothing exists.
    for (const Case c : {Case{CommandDialogs::No, false}, Case{CommandDialogs::Cancel, false},
                         Case{CommandDialogs::Yes, true}}) {
        doubles.dialogs->answers = {c.answer};
        // Questions pile up in the double, so without this the count of one below would hold only
        // for the first case.
        doubles.dialogs->questions.clear();
        doubles.choosers->places = {path};
        CommandExportCameras command;
        EXPECT_EQ(runHeadless(command, chunk), c.written);
        // The question follows the file, whose format is remembered whatever the answer.
        EXPECT_EQ(QSettings().value("main/format_export_cameras").toInt(), 2);
        ASSERT_EQ(doubles.dialogs->questions.size(), 1u);
        EXPECT_EQ(doubles.dialogs->questions[0], CommandExportCameras::kBundlerQuestion);
        EXPECT_EQ(fs::exists(path), c.written);
        EXPECT_TRUE(doubles.dialogs->errors.empty());  // declining is no error
    }
    // Bundler on a chunk that is not georeferenced keeps no output system, and none is asked.
    CommandExportCameras command;
    // The task starts with a valid system on purpose: the check after the run then shows that the
    // command clears it, where an untouched task would pass even if nothing were done.
    command.exportTask.coordinates = export_test::utm33n();
    doubles.dialogs->answers = {CommandDialogs::Yes};
    doubles.choosers->places = {path};
    ASSERT_TRUE(runHeadless(command, chunk));
    EXPECT_FALSE(command.exportTask.coordinates.isValid());
    // This counter is not reset anywhere in the test, so the zero covers the three answer cases
    // above as well as this run.
    EXPECT_EQ(doubles.choosers->systemsAsked, 0);

    // On a georeferenced chunk the question says first which system the file holds, none is
    // asked, and the file is in the chunk's local metres: the tie point at internal (0, 0, 0),
    // kOriginHeight above the ellipsoid, is (0, 0, 100), not a point in degrees or a map grid's
    // millions.
    const auto referenced = export_test::sceneChunk();
    export_test::georeference(*referenced);
    CommandExportCameras georeferenced;
    doubles.dialogs->answers = {CommandDialogs::Yes};
    // The run before this left its plain Bundler question in the list; it must go so that index 0
    // is the question of the georeferenced chunk.
    doubles.dialogs->questions.clear();
    doubles.choosers->places = {path};
    ASSERT_TRUE(runHeadless(georeferenced, referenced));
    ASSERT_EQ(doubles.dialogs->questions.size(), 1u);
    EXPECT_EQ(doubles.dialogs->questions[0], std::string(CommandExportCameras::kBundlerLocalFrame) +
                                                 "\n\n" + CommandExportCameras::kBundlerQuestion);
    EXPECT_EQ(doubles.choosers->systemsAsked, 0);
    EXPECT_FALSE(georeferenced.exportTask.coordinates.isValid());
    std::istringstream lines(textOf(path));
    std::string line;
    for (int i = 0; i < 2 + 5 * 3 && std::getline(lines, line);) {
        ++i;  // the header, the counts and the three cameras' blocks
    }
    ASSERT_TRUE(std::getline(lines, line));
    double x = 1, y = 1, z = 1;
    ASSERT_TRUE(static_cast<bool>(std::istringstream(line) >> x >> y >> z)) << line;
    EXPECT_NEAR(x, 0, 1e-6);
    EXPECT_NEAR(y, 0, 1e-6);
    // Height is the telling axis: x and y are 0 at the chunk's origin, while z has to carry the
    // origin's height above the ellipsoid, which a plain copy of the internal point (0, 0, 0)
    // would lose.
    EXPECT_NEAR(z, export_test::kOriginHeight, 1e-6);
}

// The formats of world coordinates ask the output system on a georeferenced chunk (the chunk's
// preset); the others, and a chunk in local coordinates, keep none. A cancel there cancels.
TEST(ExportCamerasCommand, WorldCoordinateFormatsAskTheOutputSystemOfAGeoreferencedChunk) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto local = export_test::sceneChunk();
    const auto referenced = export_test::sceneChunk();
    export_test::georeference(*referenced);
    CoordinateSystem wgs84;
    ASSERT_TRUE(wgs84.init("EPSG::4326"));
    struct Case {
        const char* filter;
        bool referenced;
        bool cancel;
        bool asked;
        bool configured;
        const char* system;  // the output system's authority, "" none
    };
    // Each row pairs a filter with a chunk. PATB appears twice, once on each kind of chunk, to
    // show that the format alone does not bring up the system dialog. The cancelled row is the
    // only one whose configuration must fail.
    const Case kCases[] = {
        {"PATB Exterior Orientation (*.ptb)", true, false, true, true, "EPSG::4326"},
        {"Omega Phi Kappa (*.txt)", true, true, true, false, ""},
        {"Kestrin XML (*.xml)", true, false, false, true, ""},
        {"Bundler (*.out)", true, false, false, true, ""},
        {"PATB Exterior Orientation (*.ptb)", false, false, false, true, ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.filter);
        doubles.choosers->places = {dir.path() + "/cameras.txt"};
        doubles.choosers->chosenFilter = c.filter;
        doubles.choosers->system = wgs84;
        doubles.choosers->cancelSystem = c.cancel;
        // The doubles live for the whole table, so the counter, the cancel flag and the answers
        // are set again for each row; otherwise the cancelled row would also cancel the ones after
        // it.
        doubles.choosers->systemsAsked = 0;
        doubles.dialogs->answers = {CommandDialogs::Yes};  // Bundler's question
        CommandExportCameras command;
        // The test stops at configureChunk and reads what it left in the task, since the output
        // system is settled there and running the export would add nothing to the check.
        EXPECT_EQ(command.configureChunk(c.referenced ? referenced : local), c.configured);
        EXPECT_EQ(doubles.choosers->systemsAsked, c.asked ? 1 : 0);
        // A cancelled configuration leaves no system worth comparing, so the last column counts
        // only for accepted rows.
        if (c.configured) {
            EXPECT_EQ(command.exportTask.coordinates.authority(), c.system);
        }
    }
    EXPECT_TRUE(doubles.dialogs->errors.empty());
}

// Splits a dialog's joined filter string at each ";;". For "A;;B" the first find gives 1, "A" is
// stored and the scan goes on from 3; the next find gives npos, "B" is stored and the list
// returned. The result has at least one entry, even for an empty input.
std::vector<std::string> filtersOf(const std::string& joined) {
    std::vector<std::string> list;
    for (std::size_t from = 0;;) {
        const std::size_t to = joined.find(";;", from);
        // For the last filter the length is npos - from, a huge number, which substr cuts to what
        // is left of the string, so the tail needs no branch of its own.
        list.push_back(joined.substr(from, to - from));
        if (to == std::string::npos) {
            return list;
        }
        from = to + 2;
    }
}

// "BAL (*.txt)" is the eleventh filter, after Inpho's, only while debug mode is on; there a
// remembered BAL is preselected and writes the BAL file (its header counting the aligned cameras)
// without asking an output system, even of a georeferenced chunk. Off, or with the key absent,
// the remembered BAL preselects the XML. The batch editor never offers it.
TEST(ExportCamerasCommand, BalIsOfferedLastOnlyInDebugMode) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    export_test::georeference(*chunk);
    struct Case {
        int debug;  // -1: the key absent
        std::size_t count;
        const char* last;
        const char* preselected;
        std::int32_t format;
    };
    // Rows 1 and 2 expect the same result from different stores: an absent key has to behave like
    // an explicit 0. In row 3 the count, the last filter and the preselected one change together.
    const Case kCases[] = {
        {-1, 10, "Inpho Project File (*.prj)", "Kestrin XML (*.xml)", TaskExportCameras::Xml},
        {0, 10, "Inpho Project File (*.prj)", "Kestrin XML (*.xml)", TaskExportCameras::Xml},
        {1, 11, "BAL (*.txt)", "BAL (*.txt)", TaskExportCameras::Bal},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.debug);
        QSettings settings;
        if (c.debug < 0) {
            settings.remove("main/debug_mode");
        } else {
            settings.setValue("main/debug_mode", c.debug);
        }
        // Set again in each pass, because a run remembers the format it used: after the first row
        // the store holds the XML code, and the later rows would no longer start from a remembered
        // BAL.
        settings.setValue("main/format_export_cameras", TaskExportCameras::Bal);
        settings.sync();
        // Adding 1 turns the cases -1, 0 and 1 into cameras0.txt, cameras1.txt and cameras2.txt,
        // so the BAL check reads a file of its own run and not one left by an earlier row.
        const std::string path = dir.path() + "/cameras" + std::to_string(c.debug + 1) + ".txt";
        doubles.choosers->asked.clear();
        doubles.choosers->places = {path};
        doubles.choosers->systemsAsked = 0;
        CommandExportCameras command;
        ASSERT_TRUE(runHeadless(command, chunk))
            << ::testing::PrintToString(doubles.dialogs->errors);
        ASSERT_EQ(doubles.choosers->asked.size(), 1u);
        const std::vector<std::string> filters = filtersOf(doubles.choosers->asked[0].filters);
        EXPECT_EQ(filters.size(), c.count);
        EXPECT_EQ(filters.back(), c.last);
        EXPECT_EQ(doubles.choosers->asked[0].preselected, c.preselected);
        // This test enters no filter of its own, so the format the task ends with follows from the
        // one preselected. It is the remembered BAL in debug mode and the XML otherwise, and the
        // store is rewritten to match.
        EXPECT_EQ(command.exportTask.format, c.format);
        EXPECT_EQ(QSettings().value("main/format_export_cameras").toInt(), c.format);
        EXPECT_EQ(doubles.choosers->systemsAsked, 0);
        if (c.format == TaskExportCameras::Bal) {
            EXPECT_FALSE(command.exportTask.coordinates.isValid());
            std::istringstream text(textOf(path));
            std::size_t cameras = 0, points = 0, observations = 0;
            // A BAL file begins with three counts: cameras, points and observations. Extraction
            // skips white space, so the check does not depend on how the header is spaced.
            ASSERT_TRUE(text >> cameras >> points >> observations) << textOf(path);
            EXPECT_EQ(cameras, chunk->alignedCameraCount());
            EXPECT_GT(points, 0u);
            // A tie point is seen by at least two cameras, so for example 10 points need 20
            // observations or more. Fewer would mean points written without enough views to fix
            // them.
            EXPECT_GE(observations, 2 * points);
        }
        // The batch editor's path and choices stay the ten formats.
        const std::vector<CommandProperty*> records = command.properties();
        // The properties are read by position: the first carries the file filter and the second
        // the format choices. Reordering what properties() returns breaks these checks. They run
        // in the debug row too, which is where an eleventh entry could slip in.
        EXPECT_EQ(filtersOf(records[0]->filter.toStdString()).size(), 10u);
        EXPECT_FALSE(records[1]->choiceValues.contains(QVariant(TaskExportCameras::Bal)));
        EXPECT_EQ(records[1]->choiceValues.size(), 10);
    }
    // Takes the key out of the store again, so debug mode does not carry over to code that reads
    // the same settings later.
    QSettings().remove("main/debug_mode");
}

// Builds one open contour line at the given height. Leaving polygon false is what makes the writer
// treat it as a polyline, which the exportPolylines option of the test then selects.
std::shared_ptr<contours::Segment> contourLine(double value, std::vector<vector2<double>> points) {
    auto s = std::make_shared<contours::Segment>();
    s->value = value;
    s->polygon = false;
    s->vertices = std::move(points);
    return s;
}

TEST(ExportContoursCommand, WritesAShapefileThatOgrReads) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto lines = std::make_shared<Contours>();
    lines->crs = export_test::utm33n();
    // Two segments of about ten metres at different heights, given in metres of the UTM system set
    // just above. Each has to come out as one feature, hence the count of 2 in the ogrinfo check.
    lines->segments = {contourLine(100, {{500000, 5000000}, {500010, 5000000}}),
                       contourLine(110, {{500000, 5000010}, {500010, 5000012}})};
    chunk->addFrame()->setContours(lines);
    const std::string path = dir.path() + "/contours.shp";
    doubles.choosers->places = {path};
    // The callback plays the user in the options dialog: it gets the command being configured and
    // changes its task before the dialog is accepted. The cast is to a reference, so a command of
    // another type throws instead of being skipped silently.
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        dynamic_cast<CommandExportContours&>(c).exportTask.exportPolylines = true;
    };
    CommandExportContours command;
    EXPECT_FALSE(command.supportsNetwork(nullptr));
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    const std::string info =
        geotiff_fixture::run("ogrinfo -so -al " + geotiff_fixture::quote(path));
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("Line String"), std::string::npos) << info;
}

TEST(ExportDepthCommand, WritesTheChosenImagesOfEveryAlignedCameraIntoTheFolder) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportDepth&>(c);
        command.exportTask.exportDiffuse = false;  // the scene's photos are not on disk
        command.exportTask.pathDepth = "{filenum}_depth.png";
        command.exportTask.pathNormals = "{filenum}_normals.png";
        command.choice.applyTo = 2;
    };
    doubles.choosers->places = {dir.path()};
    CommandExportDepth command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // One folder, asked after the options under the default folder key.
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    EXPECT_TRUE(doubles.choosers->asked[0].folder);
    EXPECT_EQ(doubles.choosers->asked[0].key, "");
    // The scene has three cameras, but files appear for only two, numbered from 0, because just
    // the aligned ones are exported. Comparing the whole folder also shows that no diffuse image
    // was written.
    EXPECT_EQ(filesOf(dir.path()), (std::set<std::string>{"0_depth.png", "0_normals.png",
                                                          "1_depth.png", "1_normals.png"}));
    if (geotiff_fixture::haveTool("gdalinfo")) {
        const std::string info =
            geotiff_fixture::run("gdalinfo " + geotiff_fixture::quote(dir.path() + "/0_depth.png"));
        EXPECT_NE(info.find("Size is 400, 300"), std::string::npos) << info;
    }
    // The templates are remembered as file names, without the folder.
    QSettings settings;
    EXPECT_EQ(settings.value("main/depth/export_depth").toString(), "{filenum}_depth.png");
}

TEST(ExportDepthCommand, ACameraChoiceThatNamesNoCameraIsRefused) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = export_test::sceneChunk();
    // Each value fails for want of cameras: 0 needs a current photo and 1 a selection, and neither
    // is given; 4 is refused in the same way. The errors are cleared in each pass so that exactly
    // one is expected every time.
    for (const int applyTo : {0, 1, 4}) {
        doubles.dialogs->errors.clear();
        doubles.dialogs->enter = [&](AbstractCommand& c) {
            auto& command = dynamic_cast<CommandExportDepth&>(c);
            command.choice.applyTo = applyTo;  // no current photo, no selection
        };
        doubles.choosers->places = {dir.path()};
        doubles.choosers->asked.clear();
        CommandExportDepth command;
        EXPECT_FALSE(runHeadless(command, chunk)) << applyTo;
        EXPECT_EQ(doubles.dialogs->errors.size(), 1u) << applyTo;
        EXPECT_TRUE(doubles.choosers->asked.empty()) << "refused before the folder is asked";
    }
    // Checked once after all three refusals, since they share the folder: one stray file from any
    // of them would show here.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The current photo alone.
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportDepth&>(c);
        command.exportTask.exportDiffuse = false;
        command.exportTask.exportNormals = false;
        command.choice.applyTo = 0;
        // With a current camera given, the choice 0 that was refused above is accepted. Key 1 is
        // the second camera, so its photo is IMG_0002.
        command.choice.currentCamera = 1;
    };
    doubles.choosers->places = {dir.path()};
    CommandExportDepth command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // No template is entered in this test, so the name comes from the one the dialog opened with,
    // built from the photo's file name. Diffuse and normals are off, which leaves a single file.
    EXPECT_EQ(filesOf(dir.path()), std::set<std::string>{"IMG_0002_depth.png"});
}

TEST(ExportShapesCommand, WritesTheChosenGroupsAsAShapefileThatOgrReads) {
    if (!geotiff_fixture::haveTool("ogrinfo")) {
        GTEST_SKIP() << "ogrinfo (gdal-bin) is not installed";
    }
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    auto chunk = Chunk::create();
    auto shapes = std::make_shared<Shapes>();
    shapes->setCrs(export_test::utm33n());
    auto roads = shapes->addGroup();
    roads->setLabel("Roads");
    // Has to come before the shapes are added: addShape is given no group, so the active one
    // decides where they go, and the layer name read back at the end depends on it.
    shapes->setActiveGroup(roads);
    for (int i = 0; i < 2; ++i) {
        auto shape = shapes->addShape();
        shape->type = Shape::Point;
        shape->label = "P" + std::to_string(i);
        shape->vertexList = {{500000.0 + i, 5000000, 0}};
    }
    chunk->addFrame()->setShapes(shapes);
    const std::string path = dir.path() + "/roads.shp";
    // The refused case runs first, because both use the same path: once the file has been written,
    // the check that it does not exist could not hold.
    for (const bool chosen : {false, true}) {
        doubles.dialogs->errors.clear();
        doubles.choosers->places = {path};
        doubles.dialogs->enter = [&](AbstractCommand& c) {
            auto& command = dynamic_cast<CommandExportShapes&>(c);
            command.exportTask.exportPoints = true;
            if (chosen) {
                // The shapes are picked by group id, not by label or by the active group, so
                // having an active group is not enough for the export to run.
                command.exportTask.groupIds = {static_cast<std::uint32_t>(roads->id)};
            }
        };
        CommandExportShapes command;
        // No group chosen: refused before anything is written, not an empty file.
        EXPECT_EQ(runHeadless(command, chunk), chosen);
        EXPECT_EQ(doubles.dialogs->errors.empty(), chosen);
        EXPECT_EQ(fs::exists(path), chosen);
    }
    // Run without -so, unlike the contour test, so that ogrinfo prints each feature's attributes;
    // the LAYER value is not part of the summary.
    const std::string info =
        geotiff_fixture::run("ogrinfo -ro -al " + geotiff_fixture::quote(path));
    EXPECT_NE(info.find("Feature Count: 2"), std::string::npos) << info;
    EXPECT_NE(info.find("LAYER (String) = Roads"), std::string::npos) << info;
}

// The export scene with a 4 x 3 mask (value 20 x + 5 y) on cameras 0 and 2.
std::shared_ptr<Chunk> maskedChunk() {
    const auto chunk = export_test::sceneChunk();
    const auto frame = chunk->frameAt(0);
    auto masks = std::make_shared<Masks>();
    // Camera 1 is left without a mask on purpose, so that the export test can see it passed over
    // without an error.
    for (const EntityKey key : {0u, 2u}) {
        typed_image<unsigned char> m(4, 3, 1);
        for (std::size_t y = 0; y < 3; ++y) {
            for (std::size_t x = 0; x < 4; ++x) {
                // The largest value, at x = 3 and y = 2, is 60 + 10 = 70, well inside a byte. All
                // twelve pixels differ, because a full column of y adds at most 10 while a step in
                // x adds 20.
                m.at(x, y, 0) = static_cast<unsigned char>(20 * x + 5 * y);
            }
        }
        auto mask = std::make_shared<Mask>();
        mask->setImage(m);
        masks->setMask(key, mask, 0);
    }
    frame->setMasks(masks);
    return chunk;
}

TEST(ExportMasksCommand, WritesTheMasksIntoTheChosenFolderAndRemembersTheTemplate) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    const auto chunk = maskedChunk();
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportMasks&>(c);
        // Checked inside the callback because this is the moment the dialog opens: it is the
        // template offered before the user's change two lines further down.
        EXPECT_EQ(command.choice.fileTemplate, "{filename}_mask.png");
        command.choice.applyTo = 2;
        command.choice.fileTemplate = "{filename}-m.png";
    };
    doubles.choosers->places = {dir.path()};
    CommandExportMasks command;
    ASSERT_TRUE(runHeadless(command, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    // Only cameras 0 and 2 hold masks, so the names run from IMG_0001 to IMG_0003 with no
    // IMG_0002; a camera without a mask yields no file.
    EXPECT_EQ(filesOf(dir.path()), (std::set<std::string>{"IMG_0001-m.png", "IMG_0003-m.png"}));
    if (geotiff_fixture::haveTool("gdalinfo")) {
        const std::string info = geotiff_fixture::run(
            "gdalinfo " + geotiff_fixture::quote(dir.path() + "/IMG_0003-m.png"));
        EXPECT_NE(info.find("Size is 4, 3"), std::string::npos) << info;
    }
    EXPECT_EQ(QSettings().value("mask/export_template").toString(), "{filename}-m.png");

    // One camera chosen: the file the user named.
    doubles.dialogs->enter = [&](AbstractCommand& c) {
        auto& command = dynamic_cast<CommandExportMasks&>(c);
        command.choice.applyTo = 1;
        // A choice that names a single camera turns the folder dialog into a file dialog, and the
        // path given there is used as it stands, without the template remembered a moment ago.
        command.choice.selectedCameras = {2};
    };
    doubles.choosers->places = {dir.path() + "/only.png"};
    // The first run's folder request is dropped, so the size and index checks below speak of the
    // second run alone.
    doubles.choosers->asked.clear();
    CommandExportMasks one;
    ASSERT_TRUE(runHeadless(one, chunk)) << ::testing::PrintToString(doubles.dialogs->errors);
    EXPECT_TRUE(fs::exists(dir.path() + "/only.png"));
    ASSERT_EQ(doubles.choosers->asked.size(), 1u);
    EXPECT_FALSE(doubles.choosers->asked[0].folder);
    EXPECT_EQ(doubles.choosers->asked[0].filters,
              "JPEG (*.jpg);;PNG (*.png);;TIFF (*.tif);;BMP (*.bmp);;All Files (*.*)");
}

TEST(ExportPanoramaCommand, TheStationChoiceDecidesGroupsWorkspaceAndPath) {
    const ExportDoubles doubles;
    const auto chunk = export_test::sceneChunk();
    const auto station = chunk->addCameraGroup();
    station->setType(CameraGroup::Station);
    station->setSelected(true);
    // The station gets all the scene's cameras, so it is a group with content and the selected one
    // at the same time.
    for (const auto& camera : chunk->cameras()) {
        camera->setGroup(station);
    }
    struct Case {
        int applyTo;
        bool accepted;
        std::size_t groups;
        bool wholeWorkspace;
        const char* path;
    };
    // The groups column is the size of the task's key set, where 0 stands for no restriction:
    // choices 1 and 2 both empty it and differ only in wholeWorkspace. For these two the path is
    // the chosen folder joined with the template, while choice 0 keeps the file name as given.
    const Case kCases[] = {
        {0, true, 1, false, "/out/one.jpg"},              // the selected station: its own file
        {1, true, 0, false, "/out/{group}-{frame}.png"},  // every station: folder and template
        {2, true, 0, true, "/out/{group}-{frame}.png"},   // the entire workspace
        {3, false, 1, false, ""},                         // no such choice
    };
    for (const Case& c : kCases) {
        doubles.dialogs->errors.clear();
        doubles.dialogs->enter = [&](AbstractCommand& command) {
            auto& panorama = dynamic_cast<CommandExportPanorama&>(command);
            // The set already holds the selected station when the dialog opens, so the empty set
            // expected of choices 1 and 2 shows that the command cleared it afterwards.
            EXPECT_EQ(panorama.exportTask.groups, KeySet{station->key}) << "the selection";
            panorama.choice.applyTo = c.applyTo;
            panorama.choice.fileTemplate = "{group}-{frame}.png";
        };
        // A file for the one station, else a folder.
        doubles.choosers->places = {c.applyTo == 0 ? "/out/one.jpg" : "/out"};
        CommandExportPanorama command;
        // Only the configuration runs, so the paths under /out are compared as text and the folder
        // need not exist.
        EXPECT_EQ(command.configureChunk(chunk), c.accepted) << c.applyTo;
        EXPECT_EQ(doubles.dialogs->errors.empty(), c.accepted) << c.applyTo;
        if (c.accepted) {
            EXPECT_EQ(command.exportTask.groups.size(), c.groups) << c.applyTo;
            EXPECT_EQ(command.wholeWorkspace, c.wholeWorkspace) << c.applyTo;
            EXPECT_EQ(command.exportTask.path, c.path) << c.applyTo;
        }
    }
    EXPECT_EQ(QSettings().value("main/panorama/export_template").toString(), "{group}-{frame}.png");
}

// Gives a workspace chunk a camera with the photo "/data/IMG_0001.JPG" and a 4 x 3 mask on it.
void addMaskedCamera(const std::shared_ptr<Chunk>& chunk) {
    const auto camera = chunk->addCamera();
    const auto photo = Photo::create();
    photo->setPath("/data/IMG_0001.JPG");
    // Relies on a chunk from the workspace having a first frame already, unlike one from
    // Chunk::create, to which the other tests add a frame themselves.
    const auto frame = chunk->frameAt(0);
    // The camera is added to the chunk, but the photo belongs to its counterpart in the frame,
    // found by the same key; the mask below is filed under that key too.
    frame->cameraByKey(camera->key)->setPhoto(photo, 0);
    auto masks = std::make_shared<Masks>();
    auto mask = std::make_shared<Mask>();
    mask->setImage(typed_image<unsigned char>(4, 3, 1));
    masks->setMask(camera->key, mask, 0);
    frame->setMasks(masks);
}

TEST(ExportMasksCommand, EntireWorkspaceWritesEveryChunkApartOrNothing) {
    const ExportDoubles doubles;
    const ScratchDirectory dir;
    auto workspace = std::make_shared<Workspace>();
    for (const char* label : {"north", "south"}) {
        const auto chunk = workspace->addChunk();
        chunk->setLabel(label);
        addMaskedCamera(chunk);
    }
    struct Case {
        const char* fileTemplate;
        std::set<std::string> written;  // empty: refused
    };
    // The refused template comes first, as both rows write to one folder and the first expects it
    // empty. "{filename}_mask.png" would give IMG_0001_mask.png for both chunks, one overwriting
    // the other; with "{chunklabel}" in front the names differ.
    const Case kCases[] = {
        {"{filename}_mask.png", {}},  // the same photo name in both chunks
        {"{chunklabel}-{filename}.png", {"north-IMG_0001.png", "south-IMG_0001.png"}},
    };
    for (const Case& c : kCases) {
        doubles.dialogs->errors.clear();
        doubles.dialogs->enter = [&](AbstractCommand& command) {
            auto& masks = dynamic_cast<CommandExportMasks&>(command);
            masks.choice.applyTo = 3;
            masks.choice.fileTemplate = c.fileTemplate;
        };
        doubles.choosers->places = {dir.path()};
        CommandExportMasks command;
        // The command is started on the first chunk only, yet files of both are expected: with
        // choice 3 the chunk serves as the way into its workspace.
        EXPECT_EQ(command.executeChunk(workspace->chunkAt(0)), !c.written.empty())
            << c.fileTemplate;
        EXPECT_EQ(doubles.dialogs->errors.size(), c.written.empty() ? 1u : 0u) << c.fileTemplate;
        // For the refused row this demands an empty folder, so the clash has to be found before
        // the first chunk's mask is written and not when the second one meets it.
        EXPECT_EQ(filesOf(dir.path()), c.written) << c.fileTemplate;
    }
}

}  // namespace chunk_export_commands_test
}  // namespace orb
