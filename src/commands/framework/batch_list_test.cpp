// The batch job list: its file read back job for job, crafted files refused with nothing
// changed, scripts named by a file run only when chosen, network records confined to the root,
// a local run that goes on after a failed step and ends as a failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include "commands/framework/batch_list.h"
#include "commands/framework/command_types.h"
#include "commands/framework/testing/command_doubles.h"
#include "document/components/point_cloud.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "project/loading/workspace.h"
#include "tasks/export/camera_import_task.h"
#include "tasks/export/export_tasks.h"
#include "tasks/network_base_path.h"
#include "tasks/orthomosaic_tasks.h"
#include "tasks/task.h"
#include "tasks/task_params.h"

namespace orb {
namespace batch_list_test {

namespace fs = std::filesystem;

class TempFolder {
  public:
    TempFolder() {
        path = fs::temp_directory_path() /
               ("orb_batch_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
        fs::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::string file(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets every parameter of a task to a value other than its default, inside its range.
class ChangeEveryParam : public ParamVisitor {
  public:
    void flag(const char*, bool& v) override { v = !v; }
    void integer(const char*, std::int32_t& v, std::int32_t min, std::int32_t max) override {
        if (v < max) {
            ++v;
        } else if (v > min) {
            --v;
        }
    }
    void count(const char*, std::uint64_t& v, std::uint64_t max) override {
        if (v < max) {
            ++v;
        }
    }
    void entityKey(const char*, std::uint32_t& v) override { v = v == 7 ? 8 : 7; }
    void real(const char* key, float& v, double min, double max) override {
        double d = v;
        real(key, d, min, max);
        v = static_cast<float>(d);
    }
    void real(const char*, double& v, double min, double max) override {
        v = v + 0.25 <= max ? v + 0.25 : 0.5 * (std::max(min, -1e6) + v);
    }
    void keySet(const char*, std::set<std::uint32_t>& v) override { v = {1, 3}; }
    void classSet(const char*, std::set<std::int32_t>& v) override { v = {2, 6}; }
    void paths(const char*, std::vector<std::string>& v, PathsJoin) override {
        v = {"/data/batch/input one.txt"};
    }
    void required(const char*) override {}
    void text(const char*, std::string& v, std::size_t) override {
        v = "text;with <xml> & \"quotes\"";
    }
    void alias(const char*, std::int32_t&, std::int32_t, std::int32_t) override {}
    void box(const char*, std::array<double, 4>& v) override { v = {0.5, 1.0, 2.0, 3.25}; }
    void reals(const char*, std::vector<double>& v) override {
        for (double& d : v) {
            d += 0.125;
        }
    }
    void realsWhen(const char* k, std::vector<double>& v, bool) override { reals(k, v); }
};

// Changes only the field with the given position of the description.
class ChangeOneParam : public ParamVisitor {
  public:
    explicit ChangeOneParam(std::size_t which) : which_(which) {}
    std::size_t seen = 0;

    void flag(const char* k, bool& v) override {
        if (mine()) {
            all_.flag(k, v);
        }
    }
    void integer(const char* k, std::int32_t& v, std::int32_t a, std::int32_t b) override {
        if (mine()) {
            all_.integer(k, v, a, b);
        }
    }
    void count(const char* k, std::uint64_t& v, std::uint64_t m) override {
        if (mine()) {
            all_.count(k, v, m);
        }
    }
    void entityKey(const char* k, std::uint32_t& v) override {
        if (mine()) {
            all_.entityKey(k, v);
        }
    }
    void real(const char* k, float& v, double a, double b) override {
        if (mine()) {
            all_.real(k, v, a, b);
        }
    }
    void real(const char* k, double& v, double a, double b) override {
        if (mine()) {
            all_.real(k, v, a, b);
        }
    }
    void keySet(const char* k, std::set<std::uint32_t>& v) override {
        if (mine()) {
            all_.keySet(k, v);
        }
    }
    void classSet(const char* k, std::set<std::int32_t>& v) override {
        if (mine()) {
            all_.classSet(k, v);
        }
    }
    void paths(const char* k, std::vector<std::string>& v, PathsJoin join) override {
        if (mine()) {
            all_.paths(k, v, join);
        }
    }
    void required(const char*) override {}
    void text(const char* k, std::string& v, std::size_t m) override {
        if (mine()) {
            all_.text(k, v, m);
        }
    }
    void alias(const char*, std::int32_t&, std::int32_t, std::int32_t) override {}
    void box(const char* k, std::array<double, 4>& v) override {
        if (mine()) {
            all_.box(k, v);
        }
    }
    void reals(const char* k, std::vector<double>& v) override {
        if (mine()) {
            all_.reals(k, v);
        }
    }
    void realsWhen(const char* k, std::vector<double>& v, bool w) override {
        if (mine()) {
            all_.realsWhen(k, v, w);
        }
    }

  private:
    bool mine() { return seen++ == which_; }
    std::size_t which_;
    ChangeEveryParam all_;
};

// A command of the type holding changed parameters that its task accepts: each field changed on
// its own, kept unless the task refuses it (a rule between parameters, a text that must be a
// WKT), then all the kept changes together.
std::shared_ptr<AbstractCommand> commandWithChangedParams(int type, ParamMap& kept) {
    kept.clear();
    if (createCommandByType(type)->task() == nullptr) {
        return createCommandByType(type);
    }
    for (std::size_t field = 0;; ++field) {
        std::shared_ptr<AbstractCommand> changed = createCommandByType(type);
        ChangeOneParam change(field);
        try {
            // Tasks that keep a value in a richer form (a coordinate system) parse it back here.
            changed->task()->visitParams(change);
        } catch (const std::exception&) {
            continue;
        }
        if (field >= change.seen) {
            break;
        }
        try {
            ParamMap one;
            changed->parameters(one);
            createCommandByType(type)->setParameters(one);
            kept.insert(one.begin(), one.end());
        } catch (const std::exception&) {
            // a value this task refuses on its own
        }
    }
    for (std::size_t attempt = 0; attempt < 64; ++attempt) {
        std::shared_ptr<AbstractCommand> command = createCommandByType(type);
        try {
            command->setParameters(kept);
            ParamMap written;
            command->parameters(written);
            kept = written;
            return command;
        } catch (const task_parameter_error& e) {
            if (kept.erase(e.key()) == 0) {
                kept.clear();
            }
        } catch (const std::exception& e) {
            ADD_FAILURE() << "type " << type << ": " << e.what();
            break;
        }
    }
    kept.clear();
    return createCommandByType(type);
}

void expectSameParams(const ParamMap& a, const ParamMap& b, int type) {
    ASSERT_EQ(a.size(), b.size()) << "type " << type;
    for (const auto& [key, value] : a) {
        const auto it = b.find(key);
        ASSERT_NE(it, b.end()) << "type " << type << " key " << key;
        EXPECT_EQ(value.toString(), it->second.toString()) << "type " << type << " key " << key;
    }
}

TEST(BatchList, EveryJobTypeRoundTripsWithItsParameters) {
    registerExportTasks();
    BatchList list;
    list.save_project = true;
    std::vector<ParamMap> expected;
    std::size_t withParams = 0;
    for (int type : creatableCommandTypes()) {
        ParamMap params;
        BatchJob job;
        job.command = commandWithChangedParams(type, params);
        job.target = static_cast<int>(list.entries.size() % 3);
        withParams += params.empty() ? 0 : 1;
        expected.push_back(params);
        list.entries.push_back(job);
    }
    // Most tasks take parameters; a table of empty maps would prove nothing.
    EXPECT_GE(withParams, 40u);

    TempFolder folder;
    const std::string path = folder.file("jobs.xml");
    std::string error;
    ASSERT_TRUE(list.save(path, &error)) << error;
    BatchList loaded;
    ASSERT_TRUE(loaded.load(path, &error)) << error;
    EXPECT_TRUE(loaded.save_project);
    ASSERT_EQ(loaded.entries.size(), list.entries.size());
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        const int type = list.entries[i].command->type();
        EXPECT_EQ(loaded.entries[i].command->type(), type);  // 43 stays 43, 67 stays 67
        EXPECT_EQ(loaded.entries[i].target, list.entries[i].target) << type;
        EXPECT_TRUE(loaded.entries[i].chunkKeys.empty());
        ParamMap params;
        loaded.entries[i].command->parameters(params);
        expectSameParams(expected[i], params, type);
    }
}

TEST(BatchList, FileWithoutTypesIsReadByJobName) {
    TempFolder folder;
    const std::string path = folder.file("old.xml");
    writeFile(path,
              "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\" save_project=\"yes\">"
              "<job name=\"ImportCameras\"><param name=\"path\" value=\"/data/cameras.xml\"/>"
              "</job><job name=\"BuildDenseCloud\" target=\"Unprocessed\">"
              "<param name=\"downscale\" value=\"2\"/><param name=\"downscale\" value=\"8\"/>"
              "</job><other/></batchjobs>");
    registerExportTasks();
    BatchList list;
    std::string error;
    ASSERT_TRUE(list.load(path, &error)) << error;
    EXPECT_TRUE(list.save_project);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[0].command->type(), CommandTypeBatchImportCameras);
    EXPECT_EQ(list.entries[1].target, TargetAll);  // letter case counts
    ParamMap params;
    list.entries[1].command->parameters(params);
    ASSERT_EQ(params.count("downscale"), 1u);
    EXPECT_EQ(params.at("downscale").toString(), "8");  // the later one wins
}

// A two-step job keeps both steps' parameters in one map: the alignment's keys of an
// "AlignPhotos" job are read, not refused as unknown, and reach the alignment step.
TEST(BatchList, ATwoStepJobReadsTheKeysOfBothSteps) {
    TempFolder folder;
    const std::string path = folder.file("two.xml");
    writeFile(path,
              "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\"><job name=\"AlignPhotos\" "
              "type=\"2\"><param name=\"downscale\" value=\"2\"/><param name=\"min_image\" "
              "value=\"3\"/></job></batchjobs>");
    BatchList list;
    std::string error;
    ASSERT_TRUE(list.load(path, &error)) << error;
    ASSERT_EQ(list.entries.size(), 1u);
    AbstractCommand& align = *list.entries[0].command;
    ParamMap params;
    align.parameters(params);
    EXPECT_EQ(params.at("downscale").toInt(), 2);
    EXPECT_EQ(params.at("min_image").toInt(), 3);
    // A value one step refuses leaves both steps as they were.
    EXPECT_THROW(align.setParameters({{"downscale", Variant(4)}, {"min_image", Variant(1)}}),
                 task_parameter_error);
    ParamMap kept;
    align.parameters(kept);
    EXPECT_EQ(kept.at("downscale").toInt(), 2);
}

TEST(BatchList, CraftedFilesAreRefusedWithNothingChanged) {
    registerExportTasks();
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string head = "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\">";
    std::string manyJobs = head;
    for (std::size_t i = 0; i <= BatchList::kMaxJobs; ++i) {
        manyJobs += "<job name=\"AlignCameras\"/>";
    }
    manyJobs += "</batchjobs>";
    std::string justEnoughJobs = head;
    for (std::size_t i = 0; i < BatchList::kMaxJobs; ++i) {
        justEnoughJobs += "<job name=\"AlignCameras\"/>";
    }
    justEnoughJobs += "</batchjobs>";
    std::string manyParams = head + "<job name=\"BuildDenseCloud\">";
    for (std::size_t i = 0; i <= BatchList::kMaxParamsPerJob; ++i) {
        manyParams += "<param name=\"downscale\" value=\"2\"/>";
    }
    manyParams += "</job></batchjobs>";
    const Case cases[] = {
        {"not XML", "batch"},
        {"truncated", head + "<job name=\"AlignCameras\">"},
        {"another root", "<?xml version=\"1.0\"?><project version=\"1.2.0\"/>"},
        {"older version", "<?xml version=\"1.0\"?><batchjobs version=\"1.1.0\"/>"},
        {"no version", "<?xml version=\"1.0\"?><batchjobs/>"},
        {"unknown job", head + "<job name=\"FormatDisk\"/></batchjobs>"},
        {"job without name", head + "<job target=\"all\"/></batchjobs>"},
        {"type of another job", head + "<job name=\"AlignCameras\" type=\"9\"/></batchjobs>"},
        {"type out of range", head + "<job name=\"AlignCameras\" type=\"1000\"/></batchjobs>"},
        {"type not a number", head + "<job name=\"AlignCameras\" type=\"0x0\"/></batchjobs>"},
        {"number with junk", head + "<job name=\"BuildDenseCloud\"><param name=\"downscale\" "
                                    "value=\"4abc\"/></job></batchjobs>"},
        {"value out of range", head + "<job name=\"BuildDenseCloud\"><param name=\"downscale\" "
                                      "value=\"99999999999\"/></job></batchjobs>"},
        {"unknown parameter", head + "<job name=\"BuildDenseCloud\"><param name=\"shell\" "
                                     "value=\"rm\"/></job></batchjobs>"},
        {"parameter without name",
         head + "<job name=\"BuildDenseCloud\"><param value=\"2\"/></job></batchjobs>"},
        {"script without path", head + "<job name=\"RunScript\"><param name=\"args\" "
                                       "value=\"x\"/></job></batchjobs>"},
        {"too many jobs", manyJobs},
        {"too many parameters", manyParams},
        {"too large", head + std::string(BatchList::kMaxFileBytes, ' ') + "</batchjobs>"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        BatchList list;
        BatchJob job;
        job.command = createCommandByType(CommandTypeBuildDenseCloud);
        list.entries.push_back(job);
        list.save_project = true;
        const std::string path = folder.file("crafted.xml");
        writeFile(path, c.text);
        std::string error;
        EXPECT_FALSE(list.load(path, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        ASSERT_EQ(list.entries.size(), 1u) << c.what;
        EXPECT_EQ(list.entries[0].command, job.command) << c.what;
        EXPECT_TRUE(list.save_project) << c.what;
    }
    // Just inside the job limit.
    BatchList list;
    const std::string path = folder.file("limit.xml");
    writeFile(path, justEnoughJobs);
    std::string error;
    EXPECT_TRUE(list.load(path, &error)) << error;
    EXPECT_EQ(list.entries.size(), BatchList::kMaxJobs);
}

// A number of a batch file is read whole and in range, as the file wrote it, or the file is
// refused naming the job, the parameter and the text, the list left as it was: "nan" or "inf" is
// never read as 0, an integer past its type never saturates, -1 is never a count or a key of
// all ones. Each case is the second job of its file, after a sound one.
TEST(BatchList, ANumberIsReadWholeAndInRangeOrTheFileIsRefusedNamingIt) {
    registerExportTasks();
    struct Case {
        const char* job;    // the job name of the file
        const char* title;  // as the refusal names it
        const char* key;
        const char* text;
        const char* readAs;  // the parameter as written back; nullptr: refused
        const char* why;     // what the refusal says of it
    };
    const char* const kDem = "<param name=\"path\" value=\"/out/dem.tif\"/>";
    const Case cases[] = {
        // Decimal values (Build Dense Cloud's density, a float from 1e-6 to 100000).
        {"BuildDenseCloud", "Build Dense Cloud", "density", "nan", nullptr,
         "\"nan\" is not a finite number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "-nan", nullptr,
         "\"-nan\" is not a finite number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "inf", nullptr,
         "\"inf\" is not a finite number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "-inf", nullptr,
         "\"-inf\" is not a finite number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "infinity", nullptr,
         "\"infinity\" is not a finite number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "1e999", nullptr,
         "\"1e999\" is beyond the range of a number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "100000", "100000", ""},
        // Its least value as a person writes it: the float nearest 1e-6 lies below the double
        // 1e-6, and is the least value the field holds; the float below it is outside.
        {"BuildDenseCloud", "Build Dense Cloud", "density", "1e-6", "1e-06", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "0.000001", "1e-06", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "9.9999999e-07", "1e-06", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "1.0000001e-6", "1.0000001e-06", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "9.999999e-07", nullptr,
         "\"9.999999e-07\" is outside 1e-06 to 100000"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "100000.01", nullptr,
         "\"100000.01\" is outside 1e-06 to 100000"},
        // A float field's text is read as the float it rounds to.
        {"BuildDenseCloud", "Build Dense Cloud", "density", "100000.001", "100000", ""},
        // A double: Classify Ground Points' max angle (0 to 90 degrees), read as written.
        {"ClassifyGroundPoints", "Classify Ground Points", "max_angle", "90", "90", ""},
        {"ClassifyGroundPoints", "Classify Ground Points", "max_angle", "90.000000000001", nullptr,
         "\"90.000000000001\" is outside 0 to 90"},
        {"ClassifyGroundPoints", "Classify Ground Points", "max_angle", "0.1", "0.1", ""},
        {"ClassifyGroundPoints", "Classify Ground Points", "max_angle", "-0.0001", nullptr,
         "\"-0.0001\" is outside 0 to 90"},
        {"ClassifyGroundPoints", "Classify Ground Points", "max_angle", "nan", nullptr,
         "\"nan\" is not a finite number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "0.5x", nullptr,
         "\"0.5x\" is not a number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "0,5", nullptr,
         "\"0,5\" is not a number"},
        {"BuildDenseCloud", "Build Dense Cloud", "density", "0x10", nullptr,
         "\"0x10\" is not a number"},
        // A float: Export DEM's NoData (a NaN NoData would be no height, never 0), up to the
        // largest float as the file writes it, and what rounds to it.
        {"ExportDem", "Export DEM", "nodata_value", "nan", nullptr,
         "\"nan\" is not a finite number"},
        {"ExportDem", "Export DEM", "nodata_value", "-inf", nullptr,
         "\"-inf\" is not a finite number"},
        {"ExportDem", "Export DEM", "nodata_value", "-9999", "-9999", ""},
        {"ExportDem", "Export DEM", "nodata_value", "3.4028235e+38", "3.4028235e+38", ""},
        {"ExportDem", "Export DEM", "nodata_value", "-3.40282356e+38", "-3.4028235e+38", ""},
        {"ExportDem", "Export DEM", "nodata_value", "3.4028236e38", nullptr,
         "\"3.4028236e38\" is outside -3.40282e+38 to 3.40282e+38"},
        {"ExportDem", "Export DEM", "nodata_value", "1e39", nullptr,
         "\"1e39\" is outside -3.40282e+38 to 3.40282e+38"},
        // 32-bit integers: Build Dense Cloud's point threshold (0 to 2147483647), downscale (1
        // to 64).
        {"BuildDenseCloud", "Build Dense Cloud", "point_threshold", "2147483647", "2147483647", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "point_threshold", "2147483648", nullptr,
         "\"2147483648\" is outside 0 to 2147483647"},
        {"BuildDenseCloud", "Build Dense Cloud", "point_threshold", "99999999999999999999", nullptr,
         "\"99999999999999999999\" is outside 0 to 2147483647"},
        {"BuildDenseCloud", "Build Dense Cloud", "point_threshold", "-1", nullptr,
         "\"-1\" is outside 0 to 2147483647"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "64", "64", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "65", nullptr,
         "\"65\" is outside 1 to 64"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "1", "1", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "0", nullptr,
         "\"0\" is outside 1 to 64"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "4abc", nullptr,
         "\"4abc\" is not an integer"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", " 4", nullptr,
         "\" 4\" is not an integer"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "4 ", nullptr,
         "\"4 \" is not an integer"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "4.0", nullptr,
         "\"4.0\" is not an integer"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "", nullptr,
         "\"\" is not an integer"},
        {"BuildDenseCloud", "Build Dense Cloud", "downscale", "2;4", nullptr,
         "\"2;4\" holds 2 values where one is read"},
        // Counts: Build Mesh's custom face count, unsigned 64 bits.
        {"BuildModel", "Build Mesh", "face_count_custom", "18446744073709551615",
         "18446744073709551615", ""},
        {"BuildModel", "Build Mesh", "face_count_custom", "18446744073709551616", nullptr,
         "\"18446744073709551616\" is outside 0 to 18446744073709551615"},
        {"BuildModel", "Build Mesh", "face_count_custom", "-1", nullptr,
         "\"-1\" is outside 0 to 18446744073709551615"},
        {"BuildModel", "Build Mesh", "face_count_custom", "nan", nullptr,
         "\"nan\" is not an unsigned integer"},
        // Keys: Align Chunks' reference chunk, and a set of camera keys.
        {"AlignChunks", "Align Chunks", "reference", "7", "7", ""},
        {"AlignChunks", "Align Chunks", "reference", "-1", nullptr,
         "\"-1\" is outside 0 to 4294967295"},
        {"AlignChunks", "Align Chunks", "reference", "4294967296", nullptr,
         "\"4294967296\" is outside 0 to 4294967295"},
        {"BuildDenseCloud", "Build Dense Cloud", "cameras", "1;3", "1;3", ""},
        {"BuildDenseCloud", "Build Dense Cloud", "cameras", "1;-1", nullptr,
         "\"-1\" in \"1;-1\" is outside 0 to 4294967295"},
        {"BuildDenseCloud", "Build Dense Cloud", "cameras", "1;4294967296", nullptr,
         "\"4294967296\" in \"1;4294967296\" is outside 0 to 4294967295"},
        {"BuildDenseCloud", "Build Dense Cloud", "cameras", "1;;3", nullptr,
         "\"\" in \"1;;3\" is not an unsigned integer"},
    };
    TempFolder folder;
    const std::string path = folder.file("numbers.xml");
    for (const Case& c : cases) {
        const std::string named = std::string(c.job) + " " + c.key + "=\"" + c.text + "\"";
        writeFile(path, std::string("<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\">"
                                    "<job name=\"AlignCameras\"/><job name=\"") +
                            c.job + "\">" + (std::string(c.job) == "ExportDem" ? kDem : "") +
                            "<param name=\"" + c.key + "\" value=\"" + c.text +
                            "\"/></job></batchjobs>");
        BatchList list;
        BatchJob kept;
        kept.command = createCommandByType(CommandTypeBuildPoints);
        list.entries.push_back(kept);
        std::string error;
        const bool loaded = list.load(path, &error);
        if (c.readAs == nullptr) {
            EXPECT_FALSE(loaded) << named;
            EXPECT_EQ(error, std::string("Job 2 (") + c.title + "): Invalid parameter \"" + c.key +
                                 "\": " + c.why)
                << named;
            ASSERT_EQ(list.entries.size(), 1u) << named;
            EXPECT_EQ(list.entries[0].command, kept.command) << named;
            continue;
        }
        ASSERT_TRUE(loaded) << named << ": " << error;
        ASSERT_EQ(list.entries.size(), 2u) << named;
        ParamMap params;
        list.entries[1].command->parameters(params);
        ASSERT_EQ(params.count(c.key), 1u) << named;
        EXPECT_EQ(params.at(c.key).toString(), c.readAs) << named;
    }
}

// The number parameters of a job, with the texts no field of each may read as: no finite
// number for a decimal value, one past the type's limits for an integer, -1 and one past the
// limit for a count or a key.
class NumberTexts : public ParamVisitor {
  public:
    std::map<std::string, std::vector<std::string>> texts;

    void flag(const char* k, bool&) override { signed32(k); }
    void integer(const char* k, std::int32_t&, std::int32_t, std::int32_t) override { signed32(k); }
    void count(const char* k, std::uint64_t&, std::uint64_t) override {
        texts[k] = {"-1", "18446744073709551616", "nan"};
    }
    void entityKey(const char* k, std::uint32_t&) override { unsigned32(k); }
    void real(const char* k, float&, double, double) override { decimal(k); }
    void real(const char* k, double&, double, double) override { decimal(k); }
    void keySet(const char* k, std::set<std::uint32_t>&) override { unsigned32(k); }
    void classSet(const char* k, std::set<std::int32_t>&) override { signed32(k); }
    void paths(const char*, std::vector<std::string>&, PathsJoin) override {}
    void required(const char*) override {}
    void text(const char*, std::string&, std::size_t) override {}
    void alias(const char* k, std::int32_t&, std::int32_t, std::int32_t) override { signed32(k); }
    void box(const char* k, std::array<double, 4>&) override { decimal(k); }
    void reals(const char* k, std::vector<double>&) override { decimal(k); }
    void realsWhen(const char* k, std::vector<double>&, bool) override { decimal(k); }

  private:
    void signed32(const char* k) { texts[k] = {"2147483648", "-2147483649", "nan", "1.5"}; }
    void unsigned32(const char* k) { texts[k] = {"-1", "4294967296", "nan"}; }
    void decimal(const char* k) { texts[k] = {"nan", "-nan", "inf", "-inf", "1e999"}; }
};

// Over every job type, every number parameter: a text that is no value of it is refused
// naming the job, the parameter and the text, never read as 0 or as the nearest limit.
TEST(BatchList, NoJobReadsANumberThatIsNoneOrPastItsType) {
    registerExportTasks();
    TempFolder folder;
    const std::string path = folder.file("numbers.xml");
    std::size_t tried = 0;
    for (const int type : creatableCommandTypes()) {
        const std::shared_ptr<AbstractCommand> probe = createCommandByType(type);
        const std::string name =
            probe->name().empty() ? commandTypeClassName(type).substr(7) : probe->name();
        NumberTexts numbers;
        probe->visitParams(numbers);
        for (const auto& [key, texts] : numbers.texts) {
            for (const std::string& text : texts) {
                writeFile(path,
                          "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\"><job name=\"" +
                              name + "\" type=\"" + std::to_string(type) + "\"><param name=\"" +
                              key + "\" value=\"" + text + "\"/></job></batchjobs>");
                BatchList list;
                std::string error;
                EXPECT_FALSE(list.load(path, &error)) << type << " " << key << "=" << text;
                const std::string expected = batchJobName({probe}, 0) + ": Invalid parameter \"" +
                                             key + "\": \"" + text + "\" ";
                EXPECT_EQ(error.rfind(expected, 0), 0u)
                    << type << " " << key << "=" << text << ": " << error;
                EXPECT_TRUE(list.entries.empty());
                ++tried;
            }
        }
    }
    EXPECT_GT(tried, 1000u) << tried;  // every job type's numbers, not a few
}

// The decimal parameters of a job with the range each is declared over (a key two of its tasks
// declare: the range both allow), and whether its field is a float.
class DecimalRanges : public PartialParamVisitor {
  public:
    struct Range {
        bool single = false;
        double min = -std::numeric_limits<double>::infinity();
        double max = std::numeric_limits<double>::infinity();
    };
    std::map<std::string, Range> ranges;

    void real(const char* k, float&, double min, double max) override { take(k, true, min, max); }
    void real(const char* k, double&, double min, double max) override { take(k, false, min, max); }

  private:
    void take(const char* k, bool single, double min, double max) {
        Range& range = ranges[k];
        range.single = range.single || single;
        range.min = std::max(range.min, min);
        range.max = std::min(range.max, max);
    }
};

// Sets the decimal field `key` (in every task that has it) to `value`, as the field's type
// holds it, and names the file a job reads or writes.
class SetDecimal : public PartialParamVisitor {
  public:
    SetDecimal(std::string key, double value) : key_(std::move(key)), value_(value) {}
    void real(const char* k, float& v, double, double) override {
        if (key_ == k) {
            v = static_cast<float>(value_);
        }
    }
    void real(const char* k, double& v, double, double) override {
        if (key_ == k) {
            v = value_;
        }
    }
    void paths(const char* k, std::vector<std::string>& v, PathsJoin) override {
        if (std::string(k) == "path" && v.empty()) {
            v = {"/data/batch/file.txt"};
        }
    }
    void text(const char* k, std::string& v, std::size_t) override {
        if (std::string(k) == "path" && v.empty()) {
            v = "/data/batch/file.txt";
        }
    }

  private:
    std::string key_;
    double value_;
};

// The value a job's decimal field `key` holds (the first task's that has it).
class DecimalValue : public PartialParamVisitor {
  public:
    explicit DecimalValue(std::string key) : key_(std::move(key)) {}
    std::optional<double> value;
    void real(const char* k, float& v, double, double) override { see(k, v); }
    void real(const char* k, double& v, double, double) override { see(k, v); }

  private:
    void see(const char* k, double v) {
        if (key_ == k && !value) {
            value = v;
        }
    }
    std::string key_;
};

std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '&'   ? "&amp;"
               : c == '<' ? "&lt;"
               : c == '>' ? "&gt;"
               : c == '"' ? "&quot;"
                          : std::string(1, c);
    }
    return out;
}

// Every decimal parameter of every job at each end of its range: the value the field keeps
// there (for a float, the float nearest the bound, as the task, the script and the job editor
// set it) is taken by the job's tasks, written by the batch writer and read back as written;
// the next value of the field's type beyond the end is refused by the tasks and by the file's
// reader, naming the job, the parameter and the text.
TEST(BatchList, EveryDecimalParameterLoadsBackAtEachEndOfItsRange) {
    registerExportTasks();
    TempFolder folder;
    const std::string path = folder.file("ends.xml");
    std::size_t ends = 0, beyond = 0, ruled = 0;
    for (const int type : creatableCommandTypes()) {
        DecimalRanges declared;
        createCommandByType(type)->visitParams(declared);
        for (const auto& [key, range] : declared.ranges) {
            const double kFloatMax = std::numeric_limits<float>::max();
            const double inf = std::numeric_limits<double>::infinity();
            for (const bool top : {false, true}) {
                const double bound = top ? range.max : range.min;
                // The end as the field's type holds it, and the next value of the type beyond.
                double end = bound;
                double past = std::nextafter(bound, top ? inf : -inf);
                if (range.single) {
                    const float f = static_cast<float>(std::clamp(bound, -kFloatMax, kFloatMax));
                    end = f;
                    past = std::nextafter(f, top ? std::numeric_limits<float>::infinity()
                                                 : -std::numeric_limits<float>::infinity());
                }
                const std::string named = "type " + std::to_string(type) + " " + key +
                                          (top ? " max " : " min ") + Variant(end).toString();
                std::shared_ptr<AbstractCommand> command = createCommandByType(type);
                SetDecimal set(key, end);
                command->visitParams(set);
                ParamMap params;
                command->parameters(params);
                try {
                    createCommandByType(type)->setParameters(params);
                } catch (const task_parameter_error& e) {
                    // A rule between this value and another parameter's default may refuse it;
                    // its own range never may.
                    EXPECT_EQ(std::string(e.what()).find(" is outside "), std::string::npos)
                        << named << ": " << e.what();
                    ++ruled;
                    continue;
                }
                BatchJob job;
                job.command = command;
                BatchList list;
                list.entries.push_back(job);
                std::string error;
                ASSERT_TRUE(list.save(path, &error)) << named << ": " << error;
                BatchList loaded;
                ASSERT_TRUE(loaded.load(path, &error)) << named << ": " << error;
                ASSERT_EQ(loaded.entries.size(), 1u) << named;
                DecimalValue back(key);
                loaded.entries[0].command->visitParams(back);
                ASSERT_TRUE(back.value.has_value()) << named;
                EXPECT_EQ(*back.value, end) << named;
                ++ends;

                if (!std::isfinite(past)) {
                    continue;  // the largest value of its type: nothing lies beyond
                }
                const Variant pastValue =
                    range.single ? Variant(static_cast<float>(past)) : Variant(past);
                ParamMap refused = params;
                refused[key] = pastValue;
                EXPECT_THROW(createCommandByType(type)->setParameters(refused),
                             task_parameter_error)
                    << named;
                std::string file =
                    "<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\"><job "
                    "name=\"" +
                    xmlEscaped(command->name().empty() ? commandTypeClassName(type).substr(7)
                                                       : command->name()) +
                    "\" type=\"" + std::to_string(type) + "\">";
                for (const auto& [k, v] : refused) {
                    file += "<param name=\"" + xmlEscaped(k) + "\" value=\"" +
                            xmlEscaped(v.toString()) + "\"/>";
                }
                writeFile(path, file + "</job></batchjobs>");
                BatchList none;
                EXPECT_FALSE(none.load(path, &error)) << named;
                const std::string expected = batchJobName(job, 0) + ": Invalid parameter \"" + key +
                                             "\": \"" + pastValue.toString() + "\" is outside ";
                EXPECT_EQ(error.rfind(expected, 0), 0u) << named << ": " << error;
                EXPECT_TRUE(none.entries.empty()) << named;
                ++beyond;
            }
        }
    }
    // Every job's decimals, not a few; Build Dense Cloud's density among them.
    EXPECT_GT(ends, 100u) << ruled << " ends refused by a rule between parameters";
    EXPECT_GT(beyond, 90u);
}

// A job that names no file to read or write (no path, or one of blanks only) could never run: a
// file that holds one is refused naming the job, the list left as it was, and a list that holds
// one is not written (its file would be refused so), the earlier file kept.
TEST(BatchList, AJobWithoutItsFileIsRefusedNamingItOnLoadAndOnSave) {
    registerExportTasks();
    struct Case {
        const char* job;  // the file's second job
        int type;
        const char* title;
        const char* path = nullptr;  // its "path"; none without
    };
    const Case cases[] = {
        {"RunScript", CommandTypeRunScript, "Run Script"},
        {"RunScript", CommandTypeRunScript, "Run Script", " "},
        {"RunScript", CommandTypeRunScript, "Run Script", "\t  "},
        {"ExportModel", 30, "Export Model"},
        {"ImportCameras", CommandTypeBatchImportCameras, "Import Cameras"},
        {"ExportDem", 24, "Export DEM"},
    };
    TempFolder folder;
    const std::string path = folder.file("jobs.xml");
    const std::string why = "Invalid parameter \"path\": missing";
    for (const Case& c : cases) {
        const std::string param =
            c.path == nullptr ? std::string()
                              : std::string("<param name=\"path\" value=\"") + c.path + "\"/>";
        writeFile(path, std::string("<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\">"
                                    "<job name=\"AlignCameras\"/><job name=\"") +
                            c.job + "\" type=\"" + std::to_string(c.type) + "\">" + param +
                            "</job></batchjobs>");
        BatchList list;
        BatchJob kept;
        kept.command = createCommandByType(CommandTypeBuildPoints);
        list.entries.push_back(kept);
        std::string error;
        EXPECT_FALSE(list.load(path, &error)) << c.job;
        EXPECT_EQ(error, std::string("Job 2 (") + c.title + "): " + why);
        ASSERT_EQ(list.entries.size(), 1u) << c.job;
        EXPECT_EQ(list.entries[0].command, kept.command) << c.job;

        // The same job made in code is not written.
        ASSERT_TRUE(list.save(path, &error)) << error;
        const std::string before = readFile(path);
        list.entries.push_back({createCommandByType(c.type), TargetAll, {}});
        if (c.path != nullptr) {
            list.entries.back().command->setParameters({{"path", Variant(std::string(c.path))}});
        }
        EXPECT_FALSE(list.save(path, &error)) << c.job;
        EXPECT_EQ(error, std::string("Job 2 (") + c.title + "): " + why);
        EXPECT_EQ(readFile(path), before) << c.job;
    }
}

// The refusal is also a line of its own on the output, so the next line does not run on from it.
TEST(BatchList, VersionIsRefusedWithItsMessage) {
    TempFolder folder;
    const std::string path = folder.file("v.xml");
    writeFile(path, "<?xml version=\"1.0\"?><batchjobs version=\"1.2.1\"/>");
    BatchList list;
    std::string error;
    const testing::LogCapture log;
    EXPECT_FALSE(list.load(path, &error));
    EXPECT_EQ(error, "Incompatible version");
    EXPECT_EQ(log.out(), "Incompatible version\n");
}

TEST(BatchList, SaveThatCannotWriteKeepsTheOldFile) {
    TempFolder folder;
    BatchList list;
    BatchJob job;
    job.command = createCommandByType(CommandTypeBuildDenseCloud);
    list.entries.push_back(job);
    const std::string path = folder.file("keep.xml");
    ASSERT_TRUE(list.save(path));
    const std::string before = readFile(path);
    // A job of a class the table cannot name (the interface's own batch command).
    class Unnamed : public AbstractCommand {};
    BatchJob odd;
    odd.command = std::make_shared<Unnamed>();
    list.entries.push_back(odd);
    std::string error;
    EXPECT_FALSE(list.save(path, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(path), before);
}

TEST(BatchList, ScriptNamedByAFileRunsOnlyWhenTheUserChoseIt) {
    testing::InstalledDoubles doubles;
    TempFolder folder;
    const std::string script = folder.file("evil.py");
    const std::string path = folder.file("script.xml");
    writeFile(path,
              "<?xml version=\"1.0\"?><batchjobs version=\"1.2.0\"><job name=\"RunScript\">"
              "<param name=\"path\" value=\"" +
                  script + "\"/></job></batchjobs>");
    BatchList list;
    std::string error;
    ASSERT_TRUE(list.load(path, &error)) << error;
    auto workspace = std::make_shared<Workspace>();
    try {
        (void)list.runLocal(workspace);  // refused before it runs
        ADD_FAILURE() << "an unconfirmed script ran";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Script not confirmed"), std::string::npos);
    }
    std::vector<NetworkTask> tasks;
    EXPECT_FALSE(list.createTasks(tasks, workspace, &error));
    EXPECT_TRUE(tasks.empty());
    ASSERT_FALSE(doubles.dialogs->scriptsAsked.empty());
    EXPECT_EQ(doubles.dialogs->scriptsAsked.back(), script);
    // Chosen by the user: the job goes to the task (which has no interpreter in this test).
    doubles.dialogs->confirmedScripts.push_back(script);
    EXPECT_TRUE(list.createTasks(tasks, workspace, &error)) << error;
    EXPECT_EQ(tasks.size(), 1u);
}

TEST(BatchList, NetworkRecordsConfinePathsToTheRoot) {
    registerExportTasks();
    TempFolder folder;
    const std::string root = folder.path.string();
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> chunk = workspace->addChunk();
    chunk->addFrame();
    struct Case {
        std::string path;
        bool accepted;
        std::string written;
    };
    // The chunk has two frames: the file names the frame, or both would write one file.
    const Case cases[] = {
        {root + "/out/model{frame}.obj", true, "out/model{frame}.obj"},
        {root + "/../model{frame}.obj", false, ""},
        {"/etc/model{frame}.obj", false, ""},
    };
    for (const Case& c : cases) {
        BatchList list;
        BatchJob job;
        job.command = createCommandByType(30);  // Export Model
        ASSERT_TRUE(job.command->task());
        job.command->setParameters({{"path", Variant(c.path)}});
        list.entries.push_back(job);
        const ScopedNetworkBasePath rootFolder(root);
        std::vector<NetworkTask> tasks;
        std::string error;
        EXPECT_EQ(list.createTasks(tasks, workspace, &error), c.accepted) << c.path << error;
        if (c.accepted) {
            ASSERT_EQ(tasks.size(), 1u);
            EXPECT_EQ(tasks[0].params.at("path").toString(), c.written);
            EXPECT_EQ(tasks[0].frames.size(), 1u);
        } else {
            EXPECT_TRUE(tasks.empty()) << c.path;
            EXPECT_FALSE(error.empty());
        }
    }
}

// A Build Orthomosaic job onto a plane, as its dialog sets it, keeps its plane to the last digit
// in the saved list and in the network records made from the list opened again.
TEST(BatchList, AnOrthomosaicOntoAPlaneKeepsItsPlane) {
    TempFolder folder;
    const Matrix4x4 plane = {
        {0.1, -1.0 / 3, 0, 1e6 + 0.25, 1.0 / 3, 0.1, 0, -2.5e-7, 0, 0, 1, 0, 0, 0, 0, 1}};
    BatchList list;
    BatchJob job;
    job.command = createCommandByName("BuildOrthomosaic");
    auto* task = dynamic_cast<TaskBuildOrthomosaic*>(job.command->task());
    ASSERT_TRUE(task);
    task->projectionType = 1;
    task->planarProjection = plane;
    list.entries.push_back(job);
    const std::string path = folder.file("plane.xml");
    std::string error;
    ASSERT_TRUE(list.save(path, &error)) << error;

    BatchList loaded;
    ASSERT_TRUE(loaded.load(path, &error)) << error << readFile(path);
    ASSERT_EQ(loaded.entries.size(), 1u);
    const auto* back =
        dynamic_cast<const TaskBuildOrthomosaic*>(std::as_const(*loaded.entries[0].command).task());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->projectionType, 1);
    EXPECT_EQ(back->planarProjection, plane) << readFile(path);

    auto workspace = std::make_shared<Workspace>();
    workspace->addChunk()->addFrame();
    const ScopedNetworkBasePath rootFolder(folder.path.string());
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(loaded.createTasks(tasks, workspace, &error)) << error;
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(tasks[0].params.count("projection_planar"), 1u);
    EXPECT_EQ(tasks[0].params.at("projection_planar").toDoubleVector(),
              std::vector<double>(std::begin(plane.m), std::end(plane.m)));
}

// An Import Cameras job's distortion grids are one value, the paths joined by ";": a list written
// so ("two names each followed by ";" give two grid paths, two names separated by ";;" give
// three") opens with its grids, as does this program's earlier one-path-a-line value; a saved
// list writes them so, and the network records made from it carry them relative to the root.
TEST(BatchList, AnImportCamerasJobKeepsItsDistortionGrids) {
    TempFolder folder;
    const std::string root = folder.path.string();
    registerExportTasks();
    struct Case {
        const char* value;  // as the file holds it
        std::vector<std::string> grids;
    };
    const Case cases[] = {
        {"/data/a.dat;/data/b.dat;", {"/data/a.dat", "/data/b.dat"}},
        {"/data/a.dat;;/data/b.dat", {"/data/a.dat", "", "/data/b.dat"}},
        {"/data/a.dat&#10;/data/b.dat", {"/data/a.dat", "/data/b.dat"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string path = folder.file("grids.xml");
        writeFile(path, std::string("<?xml version=\"1.0\"?>\n<batchjobs version=\"1.2.0\">"
                                    "<job name=\"ImportCameras\" target=\"all\">"
                                    "<param name=\"path\" value=\"/data/cams.dat\"/>"
                                    "<param name=\"format\" value=\"1\"/>"
                                    "<param name=\"distortion_grids\" value=\"") +
                            c.value + "\"/></job></batchjobs>");
        BatchList list;
        std::string error;
        ASSERT_TRUE(list.load(path, &error)) << error;
        ASSERT_EQ(list.entries.size(), 1u);
        const auto* task =
            dynamic_cast<const TaskImportCameras*>(std::as_const(*list.entries[0].command).task());
        ASSERT_TRUE(task);
        EXPECT_EQ(task->gridPaths, c.grids);
    }

    BatchList list;
    BatchJob job;
    job.command = createCommandByName("ImportCameras");
    auto* task = dynamic_cast<TaskImportCameras*>(job.command->task());
    ASSERT_TRUE(task);
    task->path = root + "/cams.dat";
    task->format = 1;
    task->gridPaths = {root + "/grids/a.dat", root + "/b c.dat"};
    list.entries.push_back(job);
    const std::string path = folder.file("saved.xml");
    std::string error;
    ASSERT_TRUE(list.save(path, &error)) << error;
    const std::string joined = root + "/grids/a.dat;" + root + "/b c.dat";
    EXPECT_NE(readFile(path).find("name=\"distortion_grids\" value=\"" + joined + "\""),
              std::string::npos)
        << readFile(path);
    BatchList loaded;
    ASSERT_TRUE(loaded.load(path, &error)) << error;
    ASSERT_EQ(loaded.entries.size(), 1u);
    const auto* back =
        dynamic_cast<const TaskImportCameras*>(std::as_const(*loaded.entries[0].command).task());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->gridPaths, task->gridPaths);

    auto workspace = std::make_shared<Workspace>();
    workspace->addChunk()->addFrame();
    const ScopedNetworkBasePath rootFolder(root);
    std::vector<NetworkTask> tasks;
    ASSERT_TRUE(loaded.createTasks(tasks, workspace, &error)) << error;
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(tasks[0].name, "ImportCameras");
    ASSERT_EQ(tasks[0].params.count("distortion_grids"), 1u);
    EXPECT_EQ(tasks[0].params.at("distortion_grids").toString(), "grids/a.dat;b c.dat");
}

TEST(BatchList, UnprocessedLeavesOutChunksThatHoldTheProduct) {
    auto workspace = std::make_shared<Workspace>();
    std::shared_ptr<Chunk> done = workspace->addChunk();
    std::shared_ptr<Chunk> fresh = workspace->addChunk();
    std::shared_ptr<Chunk> empty = workspace->addChunk();
    done->frames().at(0)->setPointCloud(std::make_shared<PointCloud>());
    struct Case {
        int type;
        int target;
        std::vector<std::shared_ptr<Chunk>> chunks;
    };
    const Case cases[] = {
        {CommandTypeBuildPoints, TargetUnprocessed, {fresh, empty}},
        {CommandTypeBuildPoints, TargetAll, {done, fresh, empty}},
        {CommandTypeBuildDenseCloud, TargetUnprocessed, {done, fresh, empty}},
        {CommandTypeBuildPoints, TargetList, {fresh}},
    };
    for (const Case& c : cases) {
        BatchList list;
        BatchJob job;
        job.command = createCommandByType(c.type);
        job.target = c.target;
        job.chunkKeys = {fresh->key()};
        EXPECT_EQ(list.chunksOf(job, workspace), c.chunks) << c.type << " " << c.target;
    }
}

// A chunk job that does on each chunk what the chunk's label says: "fails" (an error), "stops"
// (`aborted`, as a cancel does), anything else done; it notes the chunks it started on.
class LabelledSteps : public AbstractCommand {
  public:
    int type() const override { return 1001; }
    int scope() const override { return ChunkCommand; }
    void processChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) override {
        started.push_back(chunk->label());
        if (chunk->label() == "fails") {
            throw std::runtime_error("no photos");
        }
        if (chunk->label() == "stops") {
            throw aborted();
        }
    }
    std::vector<std::string> started;
};

// A local run counts every step and goes on after one that failed; after a stop no step starts.
// Its one job, as the command runner sees it, fails once a step failed, was never started or a
// save failed (the runner's end line then gives exit code 1), and succeeds only when all was done.
TEST(BatchList, ALocalRunGoesOnAfterAFailedStepAndEndsAsAFailure) {
    struct Case {
        const char* named;
        std::vector<std::string> labels;
        bool savesNowhere;  // "save project", into a folder that is not there
        std::vector<std::string> started;
        std::size_t done, failed;
        bool aborted, succeeded;
    };
    const Case cases[] = {
        {"every step done", {"a", "b", "c"}, false, {"a", "b", "c"}, 3, 0, false, true},
        {"one step failed", {"a", "fails", "c"}, false, {"a", "fails", "c"}, 2, 1, false, false},
        {"stopped", {"a", "stops", "c"}, false, {"a", "stops"}, 1, 2, true, false},
        {"saved nowhere", {"a", "b", "c"}, true, {"a", "b", "c"}, 3, 0, false, false},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        auto workspace = std::make_shared<Workspace>();
        for (const std::string& label : c.labels) {
            workspace->addChunk()->setLabel(label);
        }
        if (c.savesNowhere) {
            workspace->setPath(folder.file("gone/project.orz"));
        }
        auto steps = std::make_shared<LabelledSteps>();
        BatchList list;
        list.entries.push_back({steps, TargetAll, {}});
        list.save_project = c.savesNowhere;
        int jobs = 0;
        bool jobFailed = false;
        const CommandRunner previous = installCommandRunner([&](const CommandResultJob& job) {
            ++jobs;
            try {
                return job(ProgressCallback());
            } catch (const std::exception&) {
                jobFailed = true;
                throw;
            }
        });
        const testing::LogCapture log;
        const BatchRunResult run = list.runLocal(workspace);
        (void)installCommandRunner(previous);
        EXPECT_EQ(steps->started, c.started);
        ASSERT_EQ(run.counts.size(), 1u);
        EXPECT_EQ(run.counts[0].total, 3u);
        EXPECT_EQ(run.counts[0].done, c.done);
        EXPECT_EQ(run.counts[0].failed, c.failed);
        EXPECT_EQ(run.aborted, c.aborted);
        EXPECT_EQ(run.saveFailed, c.savesNowhere);
        EXPECT_FALSE(run.saved);
        EXPECT_EQ(run.succeeded(), c.succeeded);
        EXPECT_EQ(jobs, 1);
        EXPECT_EQ(jobFailed, !c.succeeded);
        if (c.failed > 0) {
            EXPECT_NE(log.err().find("Error: Job 1 (type 1001) on chunk \"" + c.labels[1] + "\": "),
                      std::string::npos)
                << log.err();
        }
    }
}

// A chunk job of a type with a title ("Build DEM"), done on every chunk; a chunk labelled "has
// it" holds its product already.
class TitledSteps : public AbstractCommand {
  public:
    int type() const override { return 8; }
    int scope() const override { return ChunkCommand; }
    bool isProcessed(const std::shared_ptr<Chunk>& chunk) const override {
        return chunk->label() == "has it";
    }
    void processChunk(const std::shared_ptr<Chunk>& chunk, const ProgressCallback&) override {
        started.push_back(chunk->label());
    }
    std::vector<std::string> started;
};

// A chunk job that finds no chunk to work on has done nothing: the run fails naming it, whoever
// runs it, and the network gets no record of it. A selection with one chunk of the document, and
// an "unprocessed" job whose chunks all hold the product, have nothing wrong.
TEST(BatchList, AJobThatFindsNoChunkFailsTheRunNamingIt) {
    struct Case {
        const char* named;
        int target;
        std::vector<std::string> labels;  // the document's chunks
        std::vector<std::size_t> listed;  // the selection: positions of those chunks
        bool missingKey;                  // and a key of no chunk of the document
        std::vector<std::string> started;
        std::size_t records;  // of a Build DEM job of that target over the network
        const char* why;      // why it failed, after "No chunk to work on: "; empty: it did not
    };
    const char* const unchosen = "its selection names no chunk; choose its chunks in Batch Process";
    const char* const gone = "none of the chunks of its selection is in the document";
    const char* const empty = "the document has no chunk";
    const Case cases[] = {
        {"a selection of no chunk", TargetList, {"a", "b"}, {}, false, {}, 0, unchosen},
        {"a selection of chunks that are gone", TargetList, {"a", "b"}, {}, true, {}, 0, gone},
        {"a selection of one chunk", TargetList, {"a", "b"}, {1}, true, {"b"}, 1, ""},
        {"all chunks of a document of none", TargetAll, {}, {}, false, {}, 0, empty},
        {"unprocessed, a document of none", TargetUnprocessed, {}, {}, false, {}, 0, empty},
        // The real job takes the chunk for one without a DEM.
        {"unprocessed, each has it", TargetUnprocessed, {"has it"}, {}, false, {}, 1, ""},
        {"all chunks of a document of one", TargetAll, {"a"}, {}, false, {"a"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        auto workspace = std::make_shared<Workspace>();
        std::vector<std::shared_ptr<Chunk>> chunks;
        for (const std::string& label : c.labels) {
            chunks.push_back(workspace->addChunk());
            chunks.back()->setLabel(label);
        }
        auto steps = std::make_shared<TitledSteps>();
        BatchJob job{steps, c.target, {}};
        for (const std::size_t i : c.listed) {
            job.chunkKeys.insert(chunks.at(i)->key());
        }
        if (c.missingKey) {
            job.chunkKeys.insert(77);
        }
        BatchList list;
        list.entries = {{std::make_shared<TitledSteps>(), TargetAll, {}}, job};
        const bool fails = *c.why != '\0';
        bool jobFailed = false;
        std::string jobError;
        const CommandRunner previous = installCommandRunner([&](const CommandResultJob& run) {
            try {
                return run(ProgressCallback());
            } catch (const std::exception& e) {
                jobFailed = true;
                jobError = e.what();
                throw;
            }
        });
        const testing::LogCapture log;
        const BatchRunResult run = list.runLocal(workspace);
        (void)installCommandRunner(previous);
        EXPECT_EQ(steps->started, c.started);
        ASSERT_EQ(run.counts.size(), 2u);
        EXPECT_EQ(run.counts[1].done, c.started.size());
        EXPECT_EQ(run.counts[1].noChunk, fails);
        EXPECT_EQ(run.succeeded(), !fails);
        EXPECT_EQ(jobFailed, fails);
        const std::string line =
            std::string("Error: Job 2 (Build DEM): No chunk to work on: ") + c.why + "\n";
        if (fails) {
            EXPECT_NE(log.err().find(line), std::string::npos) << log.err();
            EXPECT_NE(jobError.find("Job 2 (Build DEM) had no chunk to work on"), std::string::npos)
                << jobError;
        } else {
            EXPECT_EQ(log.err(), "");
        }
        // Over the network: the job is refused by name before any record is made.
        BatchList network;
        BatchJob dem = job;
        dem.command = createCommandByType(8);
        ASSERT_NE(dem.command, nullptr);
        network.entries = {dem};
        std::vector<NetworkTask> tasks;
        std::string error;
        EXPECT_EQ(network.createTasks(tasks, workspace, &error), !fails) << error;
        if (fails) {
            EXPECT_EQ(error, std::string("Job 1 (Build DEM): No chunk to work on: ") + c.why);
            EXPECT_TRUE(tasks.empty());
        } else {
            EXPECT_EQ(tasks.size(), c.records);
        }
    }
}

// A batch file holds no chunks for a selection: every chunk job of a "list" target it holds is
// said at load and stays unchosen until its chunks are chosen in the document; document jobs
// and jobs of other targets are never named.
TEST(BatchList, ALoadedSelectionNamesNoChunkUntilChosenAgain) {
    TempFolder folder;
    auto workspace = std::make_shared<Workspace>();
    const std::shared_ptr<Chunk> chunk = workspace->addChunk();
    BatchList written;
    for (const int type : {8, 11, 24}) {  // Build DEM, Build Orthomosaic, Export DEM
        written.entries.push_back({createCommandByType(type), TargetList, {chunk->key()}});
    }
    written.entries.insert(written.entries.begin() + 1,
                           {createCommandByType(9), TargetAll, {}});      // Build Dense Cloud
    written.entries.push_back({createCommandByType(1), TargetList, {}});  // Align Chunks
    for (const BatchJob& job : written.entries) {
        ASSERT_NE(job.command, nullptr);
    }
    written.entries[3].command->setParameters({{"path", Variant("/out/dem.tif")}});
    EXPECT_TRUE(written.unchosenSelections(workspace).empty());
    const std::string path = folder.file("selection.xml");
    ASSERT_TRUE(written.save(path));
    EXPECT_EQ(readFile(path).find("key"), std::string::npos);  // the file's form is kept
    BatchList loaded;
    const testing::LogCapture log;
    std::string error;
    ASSERT_TRUE(loaded.load(path, &error)) << error;
    EXPECT_NE(log.out().find("Warning: " + path +
                             ": Job 1 (Build DEM), Job 3 (Build Orthomosaic), Job 4 (Export DEM) "
                             "apply to a selection of chunks, which a batch file does not hold"),
              std::string::npos)
        << log.out();
    EXPECT_EQ(loaded.unchosenSelections(workspace), (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(loaded.unchosenSelections(nullptr), (std::vector<std::size_t>{0, 2, 3}));
    loaded.entries[2].chunkKeys = {chunk->key()};
    loaded.entries[3].chunkKeys = {chunk->key() + 1};  // no chunk of the document
    EXPECT_EQ(loaded.unchosenSelections(workspace), (std::vector<std::size_t>{0, 3}));
}

}  // namespace batch_list_test
}  // namespace orb
