/*
 * Checks the information rows against small documents built in memory, and against projects that
 * the build tasks fill and that are saved and opened again. A test puts metadata keys or
 * components on a frame, runs collect, and compares plain name and value pairs taken out of the
 * tree by the small lookup helpers. Expected texts are the untranslated English ones, so the one
 * test that installs a translator removes it before comparing. The default number locale is
 * process-wide as well: tests whose expected values carry group separators hold an EnglishNumbers
 * throughout. Tests that save a project register the components and the project storage first.
 */
#include "formats/report/chunk_info.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "dem/elevation.h"
#include "dense/depth/testing/synthetic_stereo_scene.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/component_registry.h"
#include "document/components/depth_maps.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "document/components/texture.h"
#include "document/photos/meta_data.h"
#include "formats/report/report_application.h"
#include "formats/report/testing/report_scene.h"
#include "foundation/exceptions.h"
#include "foundation/testing/log_capture.h"
#include "foundation/testing/test_scratch_directory.h"
#include "foundation/typed_image.h"
#include "image/core/image.h"
#include "ortho/orthomosaic.h"
#include "project/archive/project_xml_storage.h"
#include "project/loading/workspace.h"
#include "tasks/reconstruction_tasks.h"
#include "tiled/tiled_model.h"

namespace orb {
namespace chunk_info_test {

using Items = std::vector<ChunkInfoItem>;
using Rows = std::vector<std::pair<std::string, std::string>>;

// Grouped numbers in a known locale: "1,234".
struct EnglishNumbers {
    // A default-constructed QLocale is a copy of the current default, so it has to be taken here,
    // in the initialiser, before the body replaces that default.
    EnglishNumbers() : previous(QLocale()) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // Restoring in the destructor also covers a failed ASSERT, which returns from the test in the
    // middle.
    ~EnglishNumbers() { QLocale::setDefault(previous); }
    QLocale previous;
};

// Searches one level only and returns the first match, or null. The pointer goes into the given
// vector, so it holds only while that vector lives unchanged.
const ChunkInfoItem* findItem(const Items& items, const std::string& name) {
    for (const ChunkInfoItem& item : items) {
        if (item.name == name) {
            return &item;
        }
    }
    return nullptr;
}

// The (name, value) pairs of an item's rows; a group shows as its name and "<group>".
Rows rowsOf(const ChunkInfoItem* item) {
    Rows out;
    // A missing item reads as no rows, the same as an item without rows. A test that expects an
    // empty list therefore has to assert first that the item exists.
    if (item == nullptr) {
        return out;
    }
    for (const ChunkInfoItem& c : item->children) {
        // A group is told by its children, not by its empty value, since a plain row such as
        // "Coordinate system" can be empty too. A group without rows thus shows as its name and
        // "".
        out.emplace_back(c.name, c.children.empty() ? c.value : "<group>");
    }
    return out;
}

// Order and duplicates are kept, so comparing this list checks the order of the sections as well
// as their presence.
std::vector<std::string> namesOf(const Items& items) {
    std::vector<std::string> out;
    for (const ChunkInfoItem& item : items) {
        out.push_back(item.name);
    }
    return out;
}

// Starts from an empty vector because collectChunkInfo appends. Exceptions pass through to the
// test; the failure test calls collectChunkInfo directly, since it needs to see what is left in
// the vector.
Items collect(const std::shared_ptr<Frame>& frame) {
    Items items;
    collectChunkInfo(frame, items, ProgressCallback());
    return items;
}

// A surveyed chunk: five cameras (four aligned), 100 tie points half a pixel off.
struct Surveyed : testing::ReportScene {
    // With a key point size of 1 the scaled and the pixel errors come out as the same number; 0
    // stands for tie points without sizes and leads to the single error row.
    explicit Surveyed(float keySize = 1) {
        const auto s = sensor("cam", 1000, 0, false);
        for (int i = 0; i < 5; ++i) {
            // The cameras stand one unit apart on the x axis, from -2 to 2. The one at i = 4 stays
            // unaligned, so the count of cameras (5) differs from the aligned ones (4), which is
            // also the effective overlap the point cloud test expects.
            camera(s, {double(i) - 2, 0, 0}, {0, 0, 0}, i < 4);
        }
        // The 0.5 is the pixel offset shared by the points, which is why the expected RMS and
        // maximum errors are both 0.5.
        tiePoints(10, 50, 0.5, keySize);
        finish();
    }
};

// One frame, nothing but cameras: "General" holds exactly its three rows, the coordinate
// system present with an empty value; markers, scale bars and frames appear only when there
// are some (more than one frame).
TEST(ChunkInfo, GeneralListsCountsAndTheCoordinateSystem) {
    // The chunk pointer is held to the end of the test: a frame does not keep its chunk alive, and
    // collectChunkInfo throws null_chunk once the chunk is gone.
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();
    chunk->addCamera();
    // A system without a name still gets its row, with an empty value; the row is not left out as
    // those for markers and frames are.
    chunk->setCrs(CoordinateSystem());
    Items items = collect(frame);
    ASSERT_EQ(namesOf(items), (std::vector<std::string>{"General"}));
    EXPECT_EQ(rowsOf(&items[0]),
              (Rows{{"Cameras", "1"}, {"Aligned cameras", "0"}, {"Coordinate system", ""}}));

    CoordinateSystem wgs;
    ASSERT_TRUE(wgs.init("EPSG::4326"));
    chunk->setCrs(wgs);
    chunk->addMarker();
    // The second frame is what brings up the "Frames" row; with a single frame the count is not
    // shown.
    chunk->addFrame();
    items = collect(frame);
    EXPECT_EQ(rowsOf(&items[0]), (Rows{{"Cameras", "1"},
                                       {"Aligned cameras", "0"},
                                       {"Markers", "1"},
                                       {"Frames", "2"},
                                       {"Coordinate system", "WGS 84 (EPSG::4326)"}}));
    // Without a name there is no authority in parentheses either: the whole text is empty.
    EXPECT_EQ(crsDisplayName(CoordinateSystem()), "");
}

// Tie points with key point sizes give the three error rows in scaled and pixel terms; without
// sizes one "Reprojection error" row takes their place. Points count against the tracks.
TEST(ChunkInfo, PointCloudShowsErrorsByKeyPointSize) {
    const EnglishNumbers english;
    {
        Surveyed s;
        const Items items = collect(s.frame);
        ASSERT_EQ(namesOf(items), (std::vector<std::string>{"General", "Point Cloud"}));
        // The first number is the error scaled by the key point size, the one in parentheses is in
        // pixels. "100 of 100" sets the valid points against the tracks.
        EXPECT_EQ(rowsOf(&items[1]), (Rows{{"Points", "100 of 100"},
                                           {"RMS reprojection error", "0.5 (0.5 pix)"},
                                           {"Max reprojection error", "0.5 (0.5 pix)"},
                                           {"Mean key point size", "1 pix"},
                                           {"Effective overlap", "4"}}));
    }
    Surveyed bare(0);
    const Items items = collect(bare.frame);
    const Rows rows = rowsOf(findItem(items, "Point Cloud"));
    // Of the five rows above, the three that need key point sizes give way to one: 5 - 3 + 1 = 3.
    // The assertion also guards the access to rows[1] below.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].first, "Reprojection error");
    // Only the form is checked here, a maximum closing a pair of parentheses; the full text is
    // printed when the check fails.
    EXPECT_NE(rows[1].second.find(" max)"), std::string::npos) << rows[1].second;
}

// The alignment group from the tie points' "match/" keys and the merged "align/" keys: a match
// value replaces an align value, words only for the table's values.
TEST(ChunkInfo, AlignmentParametersFollowTheirWordTables) {
    const EnglishNumbers english;
    // A case has three possible outcomes: rows to compare, an empty list for a group that is
    // present without rows, and "none" for no group at all.
    struct Case {
        std::map<std::string, std::string> meta;
        Rows rows;  // of "Alignment parameters"; "none" as the only name: no group
    };
    // The tables treat unknown numbers differently: downscale 3 has no word and its row is left
    // out, while pair preselection 5 keeps its row with an empty value. With align 2 and match 4
    // the accuracy is "Low", the word for 4. The unknown key "align/something_else" is enough for
    // a group without rows, but "depth/duration" belongs to another step and gives none. 3725
    // seconds are 3600 + 120 + 5 and show as "1 hour 2 minutes".
    const Case kCases[] = {
        {{{"match/match_downscale", "1"}}, {{"Accuracy", "High"}}},
        {{{"align/match_downscale", "2"}, {"match/match_downscale", "4"}}, {{"Accuracy", "Low"}}},
        {{{"match/match_downscale", "3"}}, {}},
        {{{"match/match_select_pairs", "5"}}, {{"Pair preselection", ""}}},
        {{{"align/match_select_pairs", "2"}}, {{"Pair preselection", "Reference"}}},
        {{{"align/something_else", "1"}}, {}},
        {{{"match/match_point_limit", "40000"}, {"match/match_tiepoint_limit", "4000"}},
         {{"Key point limit", "40,000"}, {"Tie point limit", "4,000"}}},
        {{{"align/match_filter_mask", "true"}, {"match/match_filter_mask", "no"}},
         {{"Constrain features by mask", "No"}}},
        {{{"align/adaptive_fitting", "yes"},
          {"match/duration", "3725"},
          {"align/duration", "59.9"}},
         {{"Adaptive camera model fitting", "Yes"},
          {"Matching time", "1 hour 2 minutes"},
          {"Alignment time", "59 seconds"}}},
        {{{"depth/duration", "1"}}, {{"none", ""}}},
    };
    for (const Case& c : kCases) {
        // Each case needs its own scene: the keys stay in the cloud's metadata, and those of an
        // earlier case would mix into the rows of the next.
        Surveyed s;
        for (const auto& [key, value] : c.meta) {
            s.cloud->meta()->setValue(key, value);
        }
        // The trace shows the first key in the map's sorted order, which need not be the first one
        // written in the case: "align/" keys come before "match/" keys.
        SCOPED_TRACE(c.meta.begin()->first);
        const Items items = collect(s.frame);
        const ChunkInfoItem* cloud = findItem(items, "Point Cloud");
        ASSERT_NE(cloud, nullptr);
        const ChunkInfoItem* group = findItem(cloud->children, "Alignment parameters");
        // The emptiness check has to come first, as rows[0] does not exist for a case that expects
        // a group without rows.
        if (!c.rows.empty() && c.rows[0].first == "none") {
            EXPECT_EQ(group, nullptr);
            continue;
        }
        // Without this check a missing group would pass for the cases with no rows, since rowsOf
        // gives an empty list for null.
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(rowsOf(group), c.rows);
    }
}

// The fitted parameters from the flag list and the single fit keys, in display order with the
// k and p series shortened; the chunk's optimisation keys win over the tie points' and the
// document's metadata stays as it was.
TEST(ChunkInfo, OptimizationParametersAreNamedInOrder) {
    struct Case {
        std::map<std::string, std::string> meta;
        std::string parameters;  // empty: no row
    };
    // A run of three or more numbers is shortened, so k1 to k4 become "k1-k4" while p1 and p2 stay
    // separate. One key can stand for several parameters ("fit_k1k2k3" gives "k1-k3"). Skew shows
    // as "b2", and the result follows the display order, not the order of the keys. Unknown words
    // and doubled spaces in the flag list are ignored. "fit_aspect" alone brings up the group but
    // adds no parameter to it.
    const Case kCases[] = {
        {{{"optimize/fit_flags", "f cx cy k1 k2 k3 k4 p1 p2"}}, "f, cx, cy, k1-k4, p1, p2"},
        {{{"optimize/fit_k1k2k3", "1"}}, "k1-k3"},
        {{{"optimize/fit_k4", "1"}}, "k4"},
        {{{"optimize/fit_aspect", "true"}}, ""},
        {{{"optimize/fit_skew", "1"}, {"optimize/fit_f", "1"}, {"optimize/fit_p3", "1"}},
         "f, b2, p3"},
        {{{"optimize/fit_flags", "b1  p1 p2 p3 p4 unknown"}}, "b1, p1-p4"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.parameters);
        Surveyed s;
        for (const auto& [key, value] : c.meta) {
            s.cloud->meta()->setValue(key, value);
        }
        const Items items = collect(s.frame);
        const ChunkInfoItem* group =
            findItem(findItem(items, "Point Cloud")->children, "Optimization parameters");
        ASSERT_NE(group, nullptr);
        // An empty expected text means that the "Parameters" row is absent, not that it is there
        // with an empty value.
        const Rows expected = c.parameters.empty() ? Rows{} : Rows{{"Parameters", c.parameters}};
        EXPECT_EQ(rowsOf(group), expected);
    }

    // Both the tie points and the chunk carry an optimisation time here, 20 and 10 seconds, so the
    // row tells which of the two was taken.
    Surveyed s;
    s.cloud->meta()->setValue("optimize/duration", "20");
    auto chunkMeta = std::make_shared<MetaData>();
    chunkMeta->setValue("optimize/duration", "10");
    chunkMeta->setValue("match/duration", "99");  // matching is the tie points' only
    s.chunk->setMeta(chunkMeta);
    const Items items = collect(s.frame);
    const ChunkInfoItem* cloud = findItem(items, "Point Cloud");
    EXPECT_EQ(rowsOf(findItem(cloud->children, "Optimization parameters")),
              (Rows{{"Optimization time", "10 seconds"}}));
    // If the chunk's "match/duration" were merged in, it would bring up this group with a
    // "Matching time" row.
    EXPECT_EQ(findItem(cloud->children, "Alignment parameters"), nullptr);
    // The merge works on a copy: the tie points still hold their own 20 and have gained none of
    // the chunk's keys.
    EXPECT_EQ(s.cloud->meta()->value("optimize/duration"), "20");
    EXPECT_EQ(s.cloud->meta()->size(), 1u);
}

// Each count reads in its own number: the singular at 1, on both sides of every unit's step.
TEST(ChunkInfo, DurationsInWords) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Counts are cut off, not rounded, so 3599.9 stays at "59 minutes 59 seconds" and does not
    // become an hour. 90061 is 86400 + 3600 + 60 + 1, of which only the day and the hour show. A
    // smaller unit of zero is still printed, as in "1 day 0 hours". The last four values have no
    // meaningful count; 1e300 is finite but would not fit an integer.
    const Case kCases[] = {{0, "0 seconds"},
                           {0.9, "0 seconds"},
                           {1, "1 second"},
                           {1.9, "1 second"},
                           {2, "2 seconds"},
                           {59.9, "59 seconds"},
                           {60, "1 minute 0 seconds"},
                           {61, "1 minute 1 second"},
                           {119.9, "1 minute 59 seconds"},
                           {120, "2 minutes 0 seconds"},
                           {125.9, "2 minutes 5 seconds"},
                           {3599.9, "59 minutes 59 seconds"},
                           {3600, "1 hour 0 minutes"},
                           {3661, "1 hour 1 minute"},
                           {3725, "1 hour 2 minutes"},
                           {7260, "2 hours 1 minute"},
                           {86399.9, "23 hours 59 minutes"},
                           {86400, "1 day 0 hours"},
                           {90061, "1 day 1 hour"},
                           {176400, "2 days 1 hour"},
                           {180000, "2 days 2 hours"},
                           {-5, "0 seconds"},
                           {std::numeric_limits<double>::quiet_NaN(), "0 seconds"},
                           {std::numeric_limits<double>::infinity(), "0 seconds"},
                           {1e300, "0 seconds"}};
    for (const Case& c : kCases) {
        EXPECT_EQ(durationText(c.seconds), c.text) << c.seconds;
    }
}

// A loaded translation gives the forms, its own for a count of 1 among them: a language that
// does not tell one from many keeps its one form, and one that does keeps its singular.
TEST(ChunkInfo, DurationsTakeTheTranslationsForms) {
    // A translator can only be installed on an existing application object, so one has to be there
    // before installTranslator is called.
    ASSERT_TRUE(ensureGuiApplication());
    // German for the minutes and seconds, one form for every count of the hours and days.
    class Translation : public QTranslator {
      public:
        // Qt passes the count as n, or -1 for a text without one. The third parameter, which tells
        // equal source texts apart, is not used here.
        QString translate(const char* context, const char* source, const char* = nullptr,
                          int n = -1) const override {
            if (QByteArray(context) != "InformationDialog") {
                // A null string tells Qt that this translator has no entry, and the lookup goes on
                // to the source text. Words from other contexts thus stay English.
                return {};
            }
            const QByteArray text(source);
            if (text == "%n minutes") {
                // The returned text keeps its "%n"; Qt puts the number in after the lookup. The
                // translator only picks the form, here one for a count of 1 and one for the rest.
                return n == 1 ? QStringLiteral("%n Minute") : QStringLiteral("%n Minuten");
            }
            if (text == "%n seconds") {
                return n == 1 ? QStringLiteral("%n Sekunde") : QStringLiteral("%n Sekunden");
            }
            if (text == "%n hours") {
                // One form for every count: 3660 seconds must read "1 h 1 Minute", so a count of 1
                // must not bring back the English singular "1 hour" when a translation exists.
                return QStringLiteral("%n h");
            }
            return text == "%n days" ? QStringLiteral("%n d") : QString();
        }
        // A QTranslator that has loaded no file counts as empty, and installTranslator returns
        // false for an empty one, so the assertion below would fail without this override.
        bool isEmpty() const override { return false; }
    };
    Translation translation;
    ASSERT_TRUE(QCoreApplication::installTranslator(&translation));
    const std::pair<double, const char*> kCases[] = {{1, "1 Sekunde"},
                                                     {61, "1 Minute 1 Sekunde"},
                                                     {125, "2 Minuten 5 Sekunden"},
                                                     {3660, "1 h 1 Minute"},
                                                     {90061, "1 d 1 h"}};
    // The texts are gathered while the translator is installed and compared only after its
    // removal; the two lists share their indices.
    std::vector<std::string> shown;
    for (const auto& [seconds, text] : kCases) {
        shown.push_back(durationText(seconds));
    }
    // The translator acts on the whole process. It has to go before the test ends, or later tests
    // would read these words in place of the English ones.
    QCoreApplication::removeTranslator(&translation);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i], kCases[i].second) << kCases[i].first;
    }
}

// The component sections in their order, each with its sizes and its steps' words.
TEST(ChunkInfo, ComponentSectionsShowSizesAndSettings) {
    const EnglishNumbers english;
    auto chunk = Chunk::create();
    const auto frame = chunk->addFrame();

    auto depth = std::make_shared<DepthMaps>();
    // The maps hold no data: "Count" counts the entries, so two empty ones show as 2.
    depth->setDepthMap(1, std::make_shared<DepthMap>());
    depth->setDepthMap(2, std::make_shared<DepthMap>());
    // Both numbers lie outside their word tables, with different results: the quality shows the
    // plain 32, while the row for filter mode 5 is left out.
    depth->meta()->setValue("depth/depth_downscale", "32");
    depth->meta()->setValue("depth/depth_filter_mode", "5");
    depth->meta()->setValue("depth/duration", "125.9");
    frame->setDepthMaps(depth);

    auto dense = std::make_shared<DenseCloud>();
    dense->meta()->setValue("depth/duration", "4");  // alone: no group
    frame->setDenseCloud(dense);

    auto model = std::make_shared<MeshModel>();
    // This key makes the geometry type below count. Without a downscale of zero or more, the model
    // would show "Point cloud" whatever type is stored.
    model->meta()->setValue("model/depth_downscale", "4");
    model->meta()->setValue("model/mesh_geometry_type", "1");
    model->meta()->setValue("model/mesh_surface_type", "0");
    model->meta()->setValue("model/mesh_face_count", "200000");
    model->meta()->setValue("model/mesh_filter_threshold", "0.5");
    model->meta()->setValue("atlas/atlas_blend_mode", "3");
    // No height is stored, and a missing integer reads as 0, so the row shows "8,192 x 0".
    model->meta()->setValue("atlas/atlas_width", "8192");
    model->meta()->setValue("atlas/duration_uv", "2");
    model->meta()->setValue("atlas/duration_blend", "3");
    // The width is above 999 so that the group separator shows in the "Texture" row; the unsigned
    // char pixels are what it calls "uint8".
    typed_image<unsigned char> page(1234, 10, 3);
    page.clear();
    std::string bytes;
    // A texture is made from the bytes of an encoded image, not from pixels, so the page is
    // encoded first.
    ASSERT_TRUE(encodeImage(bytes, Image(page)));
    // The page keys 3 and 5 have a gap on purpose of the count: the "x 2" in the row is the number
    // of pages, not the highest key or the span between them.
    model->setTexture(3, Texture::fromData(bytes));
    model->setTexture(5, Texture::fromData(bytes));
    frame->setModel(model);

    // A tiled model without metadata still gets its section, with no rows in it.
    auto tiled = std::make_shared<TiledModel>();
    frame->setTiledModel(tiled);

    auto dem = std::make_shared<Elevation>();
    dem->setSize(5000, 4000);
    // Outside its word table the source data shows the number itself, here "7".
    dem->meta()->setValue("elevation/source_data", "7");
    frame->setElevation(dem);

    auto ortho = std::make_shared<Orthomosaic>();
    ortho->setSize(12000, 9000);
    ortho->setChannelLayout(ChannelLayout(ChannelLayout::kRGBA));
    // Type 4 prints as "uint16", behind the 4 channels of the RGBA layout.
    ortho->setDataType(4);
    // Blending mode 9 has no word and adds no row, as the expected rows of the orthomosaic below
    // show.
    ortho->setBlendingMode(9);
    ortho->meta()->setValue("orthomosaic/ortho_surface", "1");
    ortho->meta()->setValue("orthomosaic/color_correction", "1");
    frame->setOrthomosaic(ortho);

    const Items items = collect(frame);
    // The frame has no tie points, so "Point Cloud" is missing between "General" and "Depth Maps",
    // and the indices below follow from this list.
    ASSERT_EQ(namesOf(items),
              (std::vector<std::string>{"General", "Depth Maps", "Dense Point Cloud", "Model",
                                        "Tiled Model", "DEM", "Orthomosaic"}));
    EXPECT_EQ(rowsOf(&items[1]), (Rows{{"Count", "2"}, {"Reconstruction parameters", "<group>"}}));
    EXPECT_EQ(rowsOf(&items[1].children[1]),
              (Rows{{"Quality", "32"}, {"Processing time", "2 minutes 5 seconds"}}));
    // The cloud's only key is the depth maps' duration, which does not bring up a parameter group
    // by itself.
    EXPECT_EQ(rowsOf(&items[2]), (Rows{{"Points", "0"}}));
    EXPECT_EQ(rowsOf(&items[3]), (Rows{{"Faces", "0"},
                                       {"Vertices", "0"},
                                       {"Texture", "1,234 x 10 x 2, uint8"},
                                       {"Reconstruction parameters", "<group>"},
                                       {"Texturing parameters", "<group>"}}));
    // The rows come in the table's display order, not in the order the keys were set: the surface
    // type is first although it was set after the quality and the geometry.
    EXPECT_EQ(rowsOf(&items[3].children[3]), (Rows{{"Surface type", "Arbitrary"},
                                                   {"Geometry type", "Smooth"},
                                                   {"Quality", "Medium"},
                                                   {"Face count", "200,000"},
                                                   {"Filter threshold", "0.5"}}));
    EXPECT_EQ(rowsOf(&items[3].children[4]), (Rows{{"Blending mode", "Mosaic"},
                                                   {"Texture size", "8,192 x 0"},
                                                   {"UV mapping time", "2 seconds"},
                                                   {"Blending time", "3 seconds"}}));
    EXPECT_TRUE(items[4].children.empty());
    EXPECT_EQ(rowsOf(&items[5]), (Rows{{"Size", "5,000 x 4,000"},
                                       {"Coordinate system", ""},
                                       {"Reconstruction parameters", "<group>"}}));
    EXPECT_EQ(rowsOf(&items[5].children[2]), (Rows{{"Source data", "7"}}));
    EXPECT_EQ(rowsOf(&items[6]), (Rows{{"Size", "12,000 x 9,000"},
                                       {"Coordinate system", ""},
                                       {"Channels", "4, uint16"},
                                       {"Reconstruction parameters", "<group>"}}));
    EXPECT_EQ(rowsOf(&items[6].children[3]),
              (Rows{{"Surface", "Mesh"}, {"Enable color correction", "Yes"}}));
}

// The model's geometry and quality rows: without a non-negative depth downscale the model is
// from points, whatever its stored geometry says.
TEST(ChunkInfo, ModelGeometryAndQualityFollowTheDepthDownscale) {
    struct Case {
        const char* downscale;  // null: absent
        const char* geometry;
        Rows rows;
    };
    // An absent downscale is not the same as 0, although a missing integer otherwise reads as 0:
    // absent gives "Point cloud" alone, while "0" keeps the stored "Sharp" and shows the quality
    // as "0". Geometry 2 is from points too, and then the quality is left out even with a
    // downscale of 4.
    const Case kCases[] = {
        {nullptr, "1", {{"Geometry type", "Point cloud"}}},
        {"4", "1", {{"Geometry type", "Smooth"}, {"Quality", "Medium"}}},
        {"4", "2", {{"Geometry type", "Point cloud"}}},
        {"-1", "0", {{"Geometry type", "Point cloud"}}},
        {"0", "0", {{"Geometry type", "Sharp"}, {"Quality", "0"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.downscale ? c.downscale : "absent") + "/" + c.geometry);
        auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        auto model = std::make_shared<MeshModel>();
        if (c.downscale != nullptr) {
            model->meta()->setValue("model/depth_downscale", c.downscale);
        }
        model->meta()->setValue("model/mesh_geometry_type", c.geometry);
        frame->setModel(model);
        const Items items = collect(frame);
        // The metadata holds only "model/" keys, so no texturing group follows and the last row of
        // the section is the reconstruction group.
        EXPECT_EQ(rowsOf(&findItem(items, "Model")->children.back()), c.rows);
    }
}

// The value of the row `name` in the first group of the section `section`; "-" when absent.
std::string groupValue(const Items& items, const std::string& section, const std::string& name) {
    const ChunkInfoItem* s = findItem(items, section);
    // The conditional gives a temporary vector that lives as long as the loop. The found row
    // points into that copy, so the value is returned as a string of its own.
    for (const ChunkInfoItem& group : s ? s->children : Items()) {
        if (!group.children.empty()) {
            const ChunkInfoItem* row = findItem(group.children, name);
            // The search ends at the first group, even when a later one has the row;
            // parameterValue below goes through the groups until one has it.
            return row ? row->value : "-";
        }
    }
    return "-";
}

// Build Dense Cloud at each filter mode over the photos of a tilted plane, six cameras at their
// true poses with tie points on it: the saved project, opened again, shows the mode under the
// depth maps kept and under the cloud, in Build Dense Cloud's words.
TEST(ChunkInfo, TheFilteringABuildWasGivenShowsUnderItsDepthMapsAndCloud) {
    registerDocumentComponents();
    registerDenseCloudComponent();
    installProjectXmlStorage();
    struct Case {
        int mode;
        const char* word;
    };
    const Case kCases[] = {{0, "Mild"}, {1, "Moderate"}, {2, "Aggressive"}, {3, "Disabled"}};
    testing::LogCapture quiet;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.word);
        // Each filter mode gets its own directory, so no project is saved over the files of
        // another case.
        ScratchDirectory dir;
        const auto scene = testing::denseCloudReadyScene(dir.path(), 10, 0.05, -0.03);
        ASSERT_TRUE(scene);
        TaskBuildDenseCloud task;
        // "store_depth" keeps the depth maps on the frame; the "Depth Maps" section checked below
        // depends on it.
        task.loadParams({{"downscale", Variant(1)},
                         {"filter_mode", Variant(c.mode)},
                         {"store_depth", Variant(1)}});
        task.applyToFrame(scene->frame, ProgressCallback());
        auto document = std::make_shared<Workspace>();
        ASSERT_TRUE(document->insertChunk(scene->chunk));
        ASSERT_TRUE(document->saveAll(dir / "p.orx", ProgressCallback()));
        // The project is opened into a second workspace, so the rows come from what was written to
        // disk and not from the objects the task filled in memory.
        auto opened = std::make_shared<Workspace>();
        ASSERT_TRUE(opened->openProject(dir / "p.orx"));
        const Items items = collect(opened->chunkByKey(0)->frameAt(0));
        // The same mode is recorded twice, under "depth/depth_filter_mode" with the depth maps and
        // under "dense_cloud/depth_filter_mode" with the cloud, and each section reads its own
        // key.
        EXPECT_EQ(groupValue(items, "Depth Maps", "Filtering mode"), c.word);
        EXPECT_EQ(groupValue(items, "Dense Point Cloud", "Depth filtering"), c.word);
        EXPECT_EQ(groupValue(items, "Depth Maps", "Quality"), "Ultra High");
    }
}

// Every key a build's table names for its product, as the product carries it in the saved
// project, of the value's form, and the row of the chunk information that reads it: the local
// builds of one frame from its depth maps to its texture (Build Dense Cloud at downscale 1,
// filter mode 1 and density 50, Build Model, Build UV, Build Texture with blending 2, size 256,
// no hole filling). A key written under one name and read under another fails here. The
// texture is built over a model that still holds what earlier versions recorded of its blending
// ("atlas/blending_mode", "atlas/duration"): those go, so the rows show this build.
// The value of row `name` in any parameter group of `section`; "-" without one.
std::string parameterValue(const Items& items, const std::string& section,
                           const std::string& name) {
    const ChunkInfoItem* s = findItem(items, section);
    // Groups are searched in display order, so when two of them have a row of the same name the
    // first one wins. Plain value rows have no children and are passed over.
    for (const ChunkInfoItem& group : s ? s->children : Items()) {
        if (const ChunkInfoItem* row = findItem(group.children, name)) {
            return row->value;
        }
    }
    return "-";
}

TEST(ChunkInfo, EveryBuildRecordsTheKeysItsRowsAreReadFrom) {
    registerDocumentComponents();
    registerDenseCloudComponent();
    installProjectXmlStorage();
    EnglishNumbers english;
    testing::LogCapture quiet;
    ScratchDirectory dir;
    const auto scene = testing::denseCloudReadyScene(dir.path(), 10, 0.05, -0.03);
    ASSERT_TRUE(scene);
    const std::shared_ptr<Frame>& frame = scene->frame;
    // The builds run in a fixed order on one frame, as each works on what the one before left
    // there: depth maps and cloud, model, UV, texture.
    TaskBuildDenseCloud dense;
    dense.loadParams({{"downscale", Variant(1)},
                      {"filter_mode", Variant(1)},
                      {"density", Variant(50.0f)},
                      {"store_depth", Variant(1)}});
    dense.applyToFrame(frame, ProgressCallback());
    // The model is built with its default parameters, yet the table below expects a downscale and
    // a filter mode of 1 in its metadata: the settings given to the dense cloud have to be carried
    // on to the model.
    TaskBuildModel().applyToFrame(frame, ProgressCallback());
    TaskBuildUV().applyToFrame(frame, ProgressCallback());
    ASSERT_TRUE(frame->model());
    // Puts the two older keys on the model between the UV and the texture build. The texture build
    // has to remove them, which the last two checks confirm on the opened project.
    frame->model()->meta()->setValue("atlas/blending_mode", "0");
    frame->model()->meta()->setValue("atlas/duration", "7");
    TaskBuildTexture texture;
    texture.loadParams({{"blending_mode", Variant(2)},
                        {"texture_size", Variant(256)},
                        {"fill_holes", Variant(0)}});
    texture.applyToFrame(frame, ProgressCallback());
    auto document = std::make_shared<Workspace>();
    ASSERT_TRUE(document->insertChunk(scene->chunk));
    ASSERT_TRUE(document->saveAll(dir / "p.orx", ProgressCallback()));
    auto opened = std::make_shared<Workspace>();
    ASSERT_TRUE(opened->openProject(dir / "p.orx"));
    // The opened workspace stays in scope for the rest of the test, and with it the chunk that
    // this frame needs.
    const std::shared_ptr<Frame> saved = opened->chunkByKey(0)->frameAt(0);
    ASSERT_TRUE(saved->depthMaps() && saved->denseCloud() && saved->model());
    const Items items = collect(saved);

    enum class Form { Integer, Real, Seconds, Flag };
    enum class Product { DepthMaps, DenseCloud, Model };
    struct Key {
        Product product;
        const char* key;
        Form form;
        const char* value;    // null: any value of the form
        const char* section;  // null: no row reads it
        const char* row;
        const char* shown;  // null: a duration's words, or any text
    };
    // Entries without a section are checked only for being recorded and well formed. Width and
    // height are two keys read by one row, so both expect "256 x 256".
    const Key kKeys[] = {
        {Product::DepthMaps, "depth/depth_downscale", Form::Integer, "1", "Depth Maps", "Quality",
         "Ultra High"},
        {Product::DepthMaps, "depth/depth_filter_mode", Form::Integer, "1", "Depth Maps",
         "Filtering mode", "Moderate"},
        {Product::DepthMaps, "depth/duration", Form::Seconds, nullptr, "Depth Maps",
         "Processing time", nullptr},
        {Product::DenseCloud, "dense_cloud/resolution", Form::Real, nullptr, nullptr, nullptr,
         nullptr},
        {Product::DenseCloud, "dense_cloud/density", Form::Real, "50", nullptr, nullptr, nullptr},
        {Product::DenseCloud, "dense_cloud/duration", Form::Seconds, nullptr, "Dense Point Cloud",
         "Dense cloud generation time", nullptr},
        {Product::DenseCloud, "depth/duration", Form::Seconds, nullptr, "Dense Point Cloud",
         "Depth maps generation time", nullptr},
        {Product::DenseCloud, "dense_cloud/depth_downscale", Form::Integer, "1",
         "Dense Point Cloud", "Quality", "Ultra High"},
        {Product::DenseCloud, "dense_cloud/depth_filter_mode", Form::Integer, "1",
         "Dense Point Cloud", "Depth filtering", "Moderate"},
        {Product::Model, "model/resolution", Form::Real, nullptr, nullptr, nullptr, nullptr},
        {Product::Model, "model/mesh_object_type", Form::Integer, "0", "Model", "Surface type",
         "Arbitrary"},
        {Product::Model, "model/mesh_source_data", Form::Integer, "1", "Model", "Source data",
         "Dense"},
        {Product::Model, "model/mesh_interpolation", Form::Integer, "1", "Model", "Interpolation",
         "Enabled"},
        {Product::Model, "model/mesh_face_count", Form::Integer, nullptr, "Model", "Face count",
         nullptr},
        {Product::Model, "model/duration", Form::Seconds, nullptr, "Model", "Processing time",
         nullptr},
        {Product::Model, "model/depth_downscale", Form::Integer, "1", "Model", "Quality",
         "Ultra High"},
        {Product::Model, "model/depth_filter_mode", Form::Integer, "1", "Model", "Depth filtering",
         "Moderate"},
        {Product::Model, "atlas/atlas_mapping_mode", Form::Integer, "1", "Model", "Mapping mode",
         "Generic"},
        {Product::Model, "atlas/atlas_count", Form::Integer, "1", nullptr, nullptr, nullptr},
        {Product::Model, "atlas/duration_uv", Form::Seconds, nullptr, "Model", "UV mapping time",
         nullptr},
        {Product::Model, "atlas/atlas_blend_mode", Form::Integer, "2", "Model", "Blending mode",
         "Max intensity"},
        {Product::Model, "atlas/atlas_width", Form::Integer, "256", "Model", "Texture size",
         "256 x 256"},
        {Product::Model, "atlas/atlas_height", Form::Integer, "256", "Model", "Texture size",
         "256 x 256"},
        {Product::Model, "atlas/fill_holes", Form::Flag, "false", "Model", "Enable hole filling",
         "No"},
        {Product::Model, "atlas/color_correction", Form::Flag, "false", "Model",
         "Enable color correction", "No"},
        {Product::Model, "atlas/duration_blend", Form::Seconds, nullptr, "Model", "Blending time",
         nullptr},
    };
    for (const Key& k : kKeys) {
        SCOPED_TRACE(k.key);
        const MetaData& meta = k.product == Product::DepthMaps    ? *saved->depthMaps()->meta()
                               : k.product == Product::DenseCloud ? *saved->denseCloud()->meta()
                                                                  : *saved->model()->meta();
        // A missing key is reported and the loop goes on, so one run lists every key that was not
        // recorded.
        if (!meta.contains(k.key)) {
            ADD_FAILURE() << "not recorded";
            continue;
        }
        const std::string value = meta.value(k.key);
        const double number = stringToDouble(value);
        switch (k.form) {
            case Form::Integer:
                // Text that is not a number reads as 0, so reading alone would accept it. Writing
                // the number back and comparing also rejects forms such as "01".
                EXPECT_EQ(value, std::to_string(stringToInt(value)));
                break;
            case Form::Real:
                EXPECT_TRUE(std::isfinite(number) && number > 0) << value;
                break;
            case Form::Seconds:
                // Zero is allowed, since a step may be that short. But empty or non-numeric text
                // also reads as 0, so the characters of the text are checked as well.
                EXPECT_TRUE(std::isfinite(number) && number >= 0 && !value.empty() &&
                            value.find_first_not_of("0123456789.e+-") == std::string::npos)
                    << value;
                break;
            case Form::Flag:
                // The reader would take "yes" and "1" for true too; the builds are held to the two
                // words "true" and "false".
                EXPECT_TRUE(value == "true" || value == "false") << value;
                break;
        }
        if (k.value != nullptr) {
            EXPECT_EQ(value, k.value);
        }
        if (k.section != nullptr) {
            const std::string shown = parameterValue(items, k.section, k.row);
            EXPECT_NE(shown, "-") << k.section << " / " << k.row;
            if (k.shown != nullptr) {
                EXPECT_EQ(shown, k.shown);
            } else if (k.form == Form::Seconds) {
                // The time differs from run to run, so the expected words are made from the stored
                // number. This ties the row to this very key and not to another duration of the
                // product.
                EXPECT_EQ(shown, durationText(number));
            }
        }
    }
    EXPECT_FALSE(saved->model()->meta()->contains("atlas/blending_mode"));
    EXPECT_FALSE(saved->model()->meta()->contains("atlas/duration"));
}

// Failures: no frame, a frame whose chunk is gone; a cancelled statistics step keeps the
// sections already appended and drops the one under construction.
TEST(ChunkInfo, FailuresPassOnAndKeepFinishedSections) {
    Items items;
    EXPECT_THROW(collectChunkInfo(nullptr, items, ProgressCallback()), null_frame);
    {
        auto chunk = Chunk::create();
        const auto frame = chunk->addFrame();
        // Drops the only owner of the chunk while the frame lives on, which makes the null_chunk
        // case.
        chunk.reset();
        EXPECT_THROW(collectChunkInfo(frame, items, ProgressCallback()), null_chunk);
    }
    // Both errors come before any row is built, so the vector the two calls shared is still empty.
    EXPECT_TRUE(items.empty());

    struct Cancelling : ProgressCallback {
        // Only the percentage throws, not the status. Percentages come from the tie point
        // statistics alone, so "General" is finished by then and "Point Cloud" is the section that
        // is lost.
        void setProgress(double) const override { throw aborted(); }
    };
    Surveyed s;
    // An item that was there before the call shows that the vector is not cleared and that new
    // sections go after it.
    items.push_back({"earlier", "", {}});
    EXPECT_THROW(collectChunkInfo(s.frame, items, Cancelling()), aborted);
    EXPECT_EQ(namesOf(items), (std::vector<std::string>{"earlier", "General"}));
}

}  // namespace chunk_info_test
}  // namespace orb
