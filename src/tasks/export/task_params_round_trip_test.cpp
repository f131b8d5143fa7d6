// Every task of the registry with each of its parameters set to a value other than its default:
// its map saved, loaded into a fresh task of the same name, and every value found again, of the
// type it was written in. The table is written by hand from each task's list of parameters, not
// from what the task's own description visits, so that a parameter a task forgets to write or to
// read fails here; a task the table does not list, or a key of a task it does not list, fails
// too. Parameters that only one choice of another writes (the plane of a planar projection) are
// cases of their own.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "tasks/export/export_tasks.h"
#include "tasks/task_registry.h"

namespace orb {
namespace task_params_round_trip_test {

// One set of values of a task, each as the task writes it.
struct ParamCase {
    // The name the registry makes the task by. It may stand in several cases: BuildOrthomosaic,
    // ExportDem and ExportOrthomosaic have two each, and the first test merges the keys of such
    // cases before comparing.
    std::string task;
    // Only added to the trace of a failure; no lookup goes by it.
    std::string what;  // which choice of a task with coupled parameters; empty for the only one
    // Has to hold every key the task is expected to write once these values are set, since the
    // round trip compares the number of keys as well as each value.
    ParamMap values;
};

// A switch is held as the integer 1 or 0 and not as a bool, so flag(true) and Variant(1) are the
// same entry in the table.
Variant flag(bool on) {
    return Variant(on ? 1 : 0);
}
// Unsigned elements, unlike classes() below, so the two helpers hand Variant different vector
// types and can't stand in for each other. In a braced list such as {1, 4} the constants convert
// at compile time; a negative one would not compile.
Variant keys(std::vector<unsigned int> k) {
    return Variant(k);
}
// Signed elements; a task that keeps its list as unsigned has to be listed with keys() instead.
Variant classes(std::vector<int> c) {
    return Variant(c);
}
// Whole numbers in the braces, such as the 0 and 1 of a rotation, become doubles here, so a list
// may mix 0 and -5.25 freely.
Variant reals(std::vector<double> r) {
    return Variant(r);
}
// The string is built first so that the type of the value doesn't depend on what Variant makes of
// a bare character pointer. The pointer must not be null.
Variant text(const char* t) {
    return Variant(std::string(t));
}
// A coordinate system's text as a task writes it.
Variant crs(const char* name) {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and can't be used
    // in a function that returns one. A name that fails to initialise is recorded as a failure,
    // and the table is still built with whatever text the system then gives.
    CoordinateSystem system;
    EXPECT_TRUE(system.init(name)) << name;
    // The table holds the full text and not the short name passed in, so what a task writes back
    // is compared with the output of wkt() for "EPSG::32633", not with that name.
    return Variant(system.wkt());
}
Variant region() {
    // Four different numbers, each exact in binary, so that a swapped or dropped element gives a
    // different list and no rounding can blur the comparison.
    return reals({-10.5, -5.25, 10.0, 5.5});
}
// Magnification, field of view, centre, rotation row by row.
Variant viewpoint() {
    // Fourteen numbers: 1 for the magnification, 1 for the field of view, 3 for the centre and 9
    // for the rotation. The rotation is a quarter turn about the third axis with rows (0, -1, 0),
    // (1, 0, 0), (0, 0, 1). It differs from its own transpose, whose first row is (0, 1, 0), so
    // reading it column by column would show.
    return reals({2.0, 45.0, 1.0, 2.0, 3.0, 0, -1, 0, 1, 0, 0, 0, 0, 1});
}

// Built on the first call and shared by both tests. The crs() entries carry expectations, so the
// first call belongs inside a running test; a coordinate system that fails to initialise is
// reported in that test alone, since the table isn't built a second time.
const std::vector<ParamCase>& paramCases() {
    // The kind of literal is part of the expected value: 0.75f is a float, 0.001 a double, 3u
    // unsigned and 12 an int. A parameter left out of a row is expected to stay out of the saved
    // map: the KMZ row of ExportDem sets 2 keys and expects 2 back, though the other row of that
    // task lists 20. Keys that can't be written together therefore need separate rows.
    static const std::vector<ParamCase> cases = {
        {"AddPhotos",
         "",
         {{"paths", text("/data/photos/a.jpg\n/data/photos/b.jpg")}, {"layout", Variant(2)}}},
        {"AlignCameras",
         "",
         {{"filter_threshold", Variant(0.01f)},
          {"model_threshold", Variant(0.003f)},
          {"angle_threshold", Variant(5.0f)},
          {"match_level", Variant(12)},
          {"min_image", Variant(3)},
          {"filter_sigma", flag(false)},
          {"hierarchical_threshold", Variant(64)},
          {"adaptive_fitting", flag(false)},
          {"network_distribute", flag(true)},
          {"cameras", keys({1, 4})}}},
        {"AlignChunks",
         "",
         {{"align_method", Variant(2)},
          {"fit_scale", flag(false)},
          {"match_downscale", Variant(2)},
          {"match_blob_threshold", Variant(0.05f)},
          {"match_ntrees", Variant(4)},
          {"match_neighbour_checks", Variant(100)},
          {"match_point_limit", Variant(20000)},
          {"match_filter_mask", flag(true)},
          {"match_select_pairs", flag(true)},
          {"chunks", keys({0, 2})},
          {"reference", Variant(1u)}}},
        {"AnalyzePhotos", "", {{"cameras", keys({3, 5})}}},
        {"BuildContours",
         "",
         {{"source_data", Variant(1)},
          {"min_value", Variant(-100.5f)},
          {"max_value", Variant(250.25f)},
          {"interval", Variant(0.5f)},
          {"simplify", flag(true)}}},
        {"BuildDem",
         "",
         {{"projection", crs("EPSG::32633")},
          {"region", region()},
          {"resolution", Variant(0.25)},
          {"source_data", Variant(2)},
          {"interpolation", Variant(2)},
          {"nodata_value", Variant(-9999.0f)},
          {"north_up", flag(false)},
          {"network_distribute", flag(true)},
          {"classes", classes({2, 6})}}},
        {"BuildDenseCloud",
         "",
         {{"downscale", Variant(2)},
          {"filter_mode", Variant(1)},
          {"point_threshold", Variant(50)},
          {"image_cache_size", Variant(64)},
          {"optimize_range", flag(false)},
          {"density", Variant(50.0f)},
          {"reuse_depth", flag(true)},
          {"store_depth", flag(true)},
          {"network_distribute", flag(true)},
          {"cameras", keys({0, 7})}}},
        {"BuildModel",
         "",
         {{"surface_type", Variant(1)},
          {"source_data", Variant(0)},
          {"interpolation", Variant(0)},
          {"face_count", Variant(0)},
          {"face_count_custom", Variant(123456)},
          {"sharpness", Variant(2.5f)},
          {"classes", classes({2})}}},
        {"BuildOrthomosaic",
         "into a coordinate system",
         {{"projection_geo", crs("EPSG::32633")},
          {"region", region()},
          {"size_type", Variant(1)},
          {"resolution", Variant(0.05)},
          {"resolution_x", Variant(0.1)},
          {"resolution_y", Variant(0.2)},
          {"dimension", Variant(2048)},
          {"ortho_surface", Variant(0)},
          {"blending_mode", Variant(0)},
          {"hole_filling_depth", Variant(3)},
          {"color_correction", flag(true)},
          {"north_up", flag(false)},
          {"network_distribute", flag(true)}}},
        {"BuildOrthomosaic",
         "onto a plane",
         {{"projection_type", Variant(1)},
          {"projection_planar",
           reals({0.5, -0.75, 0, 12.5, 0.75, 0.5, 0, -3.25, 0, 0, 1, 0.125, 0, 0, 0, 1})}}},
        {"BuildTexture",
         "",
         {{"blending_mode", Variant(0)},
          {"texture_size", Variant(2048)},
          {"fill_holes", flag(false)},
          {"color_correction", flag(true)},
          {"cameras", keys({1})}}},
        {"BuildTiledModel",
         "",
         {{"source_data", Variant(1)},
          {"lod_type", Variant(0)},
          {"texture_format", Variant(3)},
          {"pixel_size", Variant(0.02)},
          {"face_size", Variant(100.0)},
          {"tile_size", Variant(512)},
          {"build_lod", flag(false)},
          {"classes", classes({2})},
          {"network_distribute", flag(true)}}},
        {"BuildUV",
         "",
         {{"mapping_mode", Variant(4)},
          {"texture_count", Variant(2)},
          {"camera", Variant(3u)},
          {"orthophoto_thresh", Variant(0.75f)},
          {"decimate_target", Variant(10000)},
          {"parameterizer", Variant(2)},
          {"max_overlap", Variant(0.001)},
          {"max_scaling", Variant(50.0)},
          {"min_fill_ratio", Variant(0.5)}}},
        {"ClassifyGroundPoints",
         "",
         {{"cls_from", Variant(1)},
          {"cls_to_low", Variant(8)},
          {"cls_to_ground", Variant(3)},
          {"cell_size", Variant(25.0)},
          {"max_angle", Variant(10.0)},
          {"max_distance", Variant(0.5)}}},
        {"CloseHoles", "", {{"level", Variant(50)}}},
        {"CompactDenseCloud", "", {}},
        {"DecimateModel", "", {{"target_face_count", Variant(5000)}}},
        {"DetectMarkers",
         "",
         {{"target_type", Variant(1)},
          {"tolerance", Variant(75)},
          {"inverted", flag(true)},
          {"extended", flag(true)},
          {"noparity", flag(true)},
          {"frames", keys({0, 1})}}},
        {"DuplicateChunk",
         "",
         {{"copy_depth_maps", flag(false)},
          {"copy_dense_cloud", flag(false)},
          {"copy_model", flag(false)},
          {"copy_elevation", flag(false)},
          {"copy_orthomosaic", flag(false)},
          {"copy_tiled_model", flag(false)},
          {"chunk", Variant(2u)},
          {"label", text("copy of the site")},
          {"frames", keys({0})}}},
        {"ExportCameras",
         "",
         {{"path", text("/data/out/cameras.txt")},
          {"format", Variant(1)},
          {"precision", Variant(9)},
          {"binary", flag(true)},
          {"coordinates", crs("EPSG::32633")},
          {"order_transform", Variant(1)},
          {"order_rotate", Variant(2)}}},
        {"ExportContours",
         "",
         {{"path", text("/data/out/contours.shp")},
          {"format", Variant(1)},
          {"export_points", flag(true)},
          {"export_polylines", flag(true)},
          {"export_polygons", flag(true)}}},
        {"ExportDem", "", {{"projection", crs("EPSG::32633")},  {"region", region()},
                           {"tile_width", Variant(512)},        {"tile_height", Variant(256)},
                           {"write_tiles", flag(true)},         {"write_kml", flag(true)},
                           {"write_world", flag(true)},         {"raster_format", Variant(2)},
                           {"kmz_section_depth", Variant(6)},   {"xyz_level_min", Variant(2)},
                           {"xyz_level_max", Variant(10)},      {"resolution", Variant(0.5)},
                           {"resolution_x", Variant(0.25)},     {"resolution_y", Variant(0.3)},
                           {"dimension", Variant(2048)},        {"use_dimension", flag(true)},
                           {"nodata_value", Variant(-9999.0f)}, {"north_up", flag(false)},
                           {"path", text("/data/out/dem.tif")}, {"tiff_big", flag(true)}}},
        {"ExportDem", "as KMZ", {{"format", Variant(1)}, {"path", text("/data/out/dem.kmz")}}},
        {"ExportDepth",
         "",
         {{"export_diffuse", flag(false)},
          {"export_depth", flag(false)},
          {"export_normals", flag(false)},
          {"path_diffuse", text("{filename}_d.png")},
          {"path_depth", text("{filename}_z.png")},
          {"path_normals", text("{filename}_n.png")},
          {"cameras", keys({1})}}},
        {"ExportMasks",
         "",
         {{"path", text("{filename}_m.png")}, {"file_type", Variant(1)}, {"cameras", keys({2})}}},
        {"ExportMatches",
         "",
         {{"path", text("/data/out/matches.txt")},
          {"format", Variant(1)},
          {"precision", Variant(5)},
          {"export_points", flag(false)},
          {"export_markers", flag(true)},
          {"use_labels", flag(true)},
          {"bingo_export_geoin", flag(false)},
          {"bingo_export_gps", flag(true)},
          {"bingo_path_geoin", text("geo.dat")},
          {"bingo_path_gps", text("gps.dat")}}},
        {"ExportModel",
         "",
         {{"format", Variant(2)},
          {"texture_format", Variant(2)},
          {"precision", Variant(4)},
          {"binary", flag(false)},
          {"export_normals", flag(false)},
          {"export_colors", flag(false)},
          {"export_uv", flag(false)},
          {"export_comment", flag(false)},
          {"export_cameras", flag(false)},
          {"export_texture", flag(false)},
          {"path", text("/data/out/model.ply")},
          {"comment", text("site survey")},
          {"coordinates", crs("EPSG::32633")},
          {"shift", reals({1.5, -2.0, 3.25})},
          {"viewpoint", viewpoint()},
          {"strip_camera_ext", flag(true)}}},
        {"ExportOrthomosaic",
         "",
         {{"raster_transform", Variant(1)},
          {"title", text("Site")},
          {"description", text("Survey of the site")},
          {"projection", crs("EPSG::32633")},
          {"region", region()},
          {"write_alpha", flag(false)},
          {"tile_width", Variant(512)},
          {"tile_height", Variant(256)},
          {"write_tiles", flag(true)},
          {"write_kml", flag(true)},
          {"write_world", flag(true)},
          {"raster_format", Variant(1)},
          {"kmz_section_depth", Variant(6)},
          {"xyz_level_min", Variant(2)},
          {"xyz_level_max", Variant(10)},
          {"resolution", Variant(0.5)},
          {"resolution_x", Variant(0.25)},
          {"resolution_y", Variant(0.3)},
          {"dimension", Variant(2048)},
          {"use_dimension", flag(true)},
          {"north_up", flag(false)},
          {"path", text("/data/out/ortho.tif")},
          {"tiff_big", flag(true)},
          {"tiff_compression", Variant(8)},
          {"jpeg_quality", Variant(80)}}},
        {"ExportOrthomosaic",
         "as KMZ",
         {{"format", Variant(1)}, {"path", text("/data/out/ortho.kmz")}}},
        {"ExportOrthophotos",
         "",
         {{"raster_transform", Variant(1)},
          {"projection", crs("EPSG::32633")},
          {"region", region()},
          {"write_alpha", flag(false)},
          {"write_kml", flag(true)},
          {"write_world", flag(true)},
          {"resolution", Variant(0.1)},
          {"resolution_x", Variant(0.25)},
          {"resolution_y", Variant(0.3)},
          {"north_up", flag(false)},
          {"path", text("{filename}_o.tif")},
          {"cameras", keys({1})},
          {"tiff_big", flag(true)},
          {"tiff_compression", Variant(8)},
          {"jpeg_quality", Variant(80)}}},
        {"ExportPanorama",
         "",
         {{"path", text("{group}.png")},
          {"rotation", reals({0, -1, 0, 1, 0, 0, 0, 0, 1})},
          {"region", region()},
          {"width", Variant(800)},
          {"height", Variant(400)},
          {"color_correction", flag(true)},
          {"groups", keys({0})}}},
        {"ExportPoints",
         "",
         {{"path", text("/data/out/points.las")},
          {"format", Variant(5)},
          {"precision", Variant(4)},
          {"binary", flag(false)},
          {"export_normals", flag(false)},
          {"export_colors", flag(false)},
          {"export_comment", flag(false)},
          {"dense_points", flag(false)},
          {"tile_width", Variant(500.0)},
          {"tile_height", Variant(250.0)},
          {"write_tiles", flag(true)},
          {"coordinates", crs("EPSG::32633")},
          {"shift", reals({1.5, -2.0, 3.25})},
          {"comment", text("site survey")},
          {"viewpoint", viewpoint()},
          {"classes", classes({2})}}},
        {"ExportReport",
         "",
         {{"path", text("/data/out/report.pdf")},
          {"title", text("Site")},
          {"description", text("Survey of the site")},
          {"transform", reals({2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1})}}},
        {"ExportShapes",
         "",
         {{"path", text("/data/out/shapes.shp")},
          {"format", Variant(1)},
          {"export_points", flag(true)},
          {"export_polylines", flag(true)},
          {"export_polygons", flag(true)},
          {"groups", keys({1})}}},
        {"ExportTexture", "", {{"path", text("/data/out/texture.png")}}},
        {"ExportTiledModel",
         "",
         {{"format", Variant(2)}, {"mesh_format", Variant(3)}, {"path", text("/data/out/tiles")}}},
        {"ImportCameras",
         "",
         {{"path", text("/data/in/cameras.xml")},
          {"format", Variant(1)},
          {"distortion_grids", text("/data/in/a.tif;/data/in/b.tif")}}},
        {"ImportDem",
         "",
         {{"format", Variant(0)},
          {"coordinates", crs("EPSG::32633")},
          {"path", text("/data/in/dem.tif")}}},
        {"ImportMasks",
         "",
         {{"path", text("{filename}_m.png")},
          {"method", Variant(1)},
          {"operation", Variant(2)},
          {"tolerance", Variant(20)},
          {"cameras", keys({1})}}},
        {"ImportModel",
         "",
         {{"format", Variant(2)},
          {"coordinates", crs("EPSG::32633")},
          {"shift", reals({1.5, -2.0, 3.25})},
          {"path", text("/data/in/model.ply")}}},
        {"ImportShapes",
         "",
         {{"path", text("/data/in/shapes.shp")},
          {"format", Variant(1)},
          {"boundary_type", Variant(1)},
          {"replace", flag(true)}}},
        {"InvertMasks", "", {{"cameras", keys({1, 2})}}},
        {"LoadProject", "", {}},
        {"MatchPhotos",
         "",
         {{"downscale", Variant(2)},
          {"blob_threshold", Variant(0.5f)},
          {"ntrees", Variant(4)},
          {"neighbour_checks", Variant(32)},
          {"keypoint_limit", Variant(20000)},
          {"tiepoint_limit", Variant(2000)},
          {"filter_mask", flag(true)},
          {"preselection", Variant(1)},
          {"select_neighbors", Variant(24)},
          {"filter_matches", flag(false)},
          {"known_orientation", flag(true)},
          {"network_distribute", flag(true)}}},
        {"MergeChunks",
         "",
         {{"merge_dense_clouds", flag(false)},
          {"merge_models", flag(true)},
          {"merge_markers", flag(true)},
          {"chunks", keys({0, 1})}}},
        {"OptimizeCameras",
         "",
         {{"fit_f", flag(false)},
          {"fit_cx", flag(false)},
          {"fit_cy", flag(false)},
          {"fit_b1", flag(true)},
          {"fit_b2", flag(true)},
          {"fit_k1", flag(false)},
          {"fit_k2", flag(false)},
          {"fit_k3", flag(false)},
          {"fit_k4", flag(true)},
          {"fit_p1", flag(false)},
          {"fit_p2", flag(false)},
          {"fit_p3", flag(true)},
          {"fit_p4", flag(true)},
          {"fit_s1s2", flag(true)}}},
        {"RefineMarkers", "", {}},
        {"RefinePoints",
         "",
         {{"sfm_thresh_filter", Variant(10.0f)},
          {"sfm_thresh_model", Variant(5.0f)},
          {"sfm_thresh_angle", Variant(1.0f)},
          {"sfm_match_level", Variant(5)},
          {"sfm_min_image", Variant(3)},
          {"point_limit", Variant(512)},
          {"filter_mask", flag(true)}}},
        {"ResetMasks", "", {{"cameras", keys({1, 2})}}},
        {"ResetOrthomosaic", "", {}},
        {"RunScript", "", {{"path", text("/data/scripts/site.py")}, {"args", text("--fast")}}},
        {"SaveProject", "", {}},
        {"SelectDensePoints",
         "",
         {{"method", Variant(1)},
          {"softness", Variant(2.0f)},
          {"color", Variant(0x00ff00)},
          {"channels", Variant(3)},
          {"tolerance", Variant(20)},
          {"cameras", keys({1})}}},
        {"SmoothModel", "", {{"npasses", Variant(5)}, {"cotangent_weghts", flag(true)}}},
        {"TrackMarkers", "", {{"frame_start", Variant(1)}, {"frame_end", Variant(4)}}},
        {"TriangulatePoints",
         "",
         {{"filter_threshold", Variant(10.0f)},
          {"model_threshold", Variant(5.0f)},
          {"angle_threshold", Variant(1.0f)},
          {"match_level", Variant(5)},
          {"min_image", Variant(3)}}},
        {"UndistortPhotos",
         "",
         {{"fix_principal_point", flag(false)},
          {"fix_pixel_aspect", flag(false)},
          {"path", text("{filename}_u.tif")},
          {"cameras", keys({1})}}},
        {"UpdateOrthomosaic", "", {}},
    };
    // The reference stays valid until the program ends, so callers may keep references to single
    // cases while they loop.
    return cases;
}

// Older keys a task still reads into a parameter it writes under its own key: the older key, its
// value, and the key and value it is written back under.
struct OlderKey {
    // Must be a name the table above lists as well, or the first test would count it as one more
    // task.
    std::string task;
    // Belongs here and not in the table of cases: there it would be looked for in the saved map
    // under its own name and reported as lost.
    std::string key;
    // Expected under the newer key unchanged, in type as well as in number; a key whose old values
    // need translating doesn't fit this struct as it stands.
    Variant value;
    // Has to be a key the task writes when only the older one was given.
    std::string writtenAs;
};

// Used twice: the first test adds these keys to those a task must report, and the second loads
// each one alone. For MatchPhotos, select_pairs set to 2 has to come out as preselection 2, which
// also differs from the 1 used in the table of cases.
const std::vector<OlderKey>& olderKeys() {
    static const std::vector<OlderKey> older = {
        {"MatchPhotos", "select_pairs", Variant(2), "preselection"},
    };
    return older;
}

// Starts from an empty map, so the result holds only what this one call of saveParams put there,
// with nothing left over from an earlier save.
ParamMap savedOf(const AbstractTask& task) {
    ParamMap map;
    task.saveParams(map);
    return map;
}

// Type and size come along with the text because values of different types can print alike, and
// the text alone would then not explain a mismatch. The type appears as its enumerator's number.
std::string shown(const Variant& v) {
    return "type " + std::to_string(static_cast<int>(v.type())) + " size " +
           std::to_string(v.size()) + " \"" + v.toString() + "\"";
}

// Both tests make tasks by name, so they share a fixture that fills the registry first.
class TaskParamsRoundTrip : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite, and is static because no fixture object
    // exists at that point. Without it taskNames() and createTask() would depend on some other
    // code having registered the tasks.
    static void SetUpTestSuite() { registerExportTasks(); }
};

// Compares the table with the registry in both directions: the loop over the registry finds tasks
// and keys the table lacks, and the count at the end finds names that only the table has. No value
// is loaded or saved here.
TEST_F(TaskParamsRoundTrip, EveryTaskAndEveryOneOfItsKeysIsInTheTable) {
    // Task name to the union of its keys over all its cases and older keys.
    std::map<std::string, std::set<std::string>> listed;
    for (const ParamCase& c : paramCases()) {
        // Indexing creates the entry even for a case without values, so CompactDenseCloud counts
        // as listed with an empty set and is then required to report no keys. A second case of the
        // same task adds to the same set.
        std::set<std::string>& keys = listed[c.task];
        for (const auto& entry : c.values) {
            keys.insert(entry.first);
        }
    }
    // paramKeys() is expected to report the older keys too, so MatchPhotos must name both
    // preselection and select_pairs.
    for (const OlderKey& o : olderKeys()) {
        listed[o.task].insert(o.key);
    }
    for (const std::string& name : taskNames()) {
        SCOPED_TRACE(name);
        const std::shared_ptr<AbstractTask> task = createTask(name);
        // Fatal, since the task is dereferenced below; it ends the whole test, so the names after
        // it go unchecked in that run.
        ASSERT_TRUE(task) << "the registry makes no task of this name";
        // Fatal as well, because at() below would throw for a name that isn't there.
        ASSERT_EQ(listed.count(name), 1u) << "a task the table does not list";
        // Equality of the sets covers both mistakes at once: a key the task knows and the table
        // doesn't, and a key the table lists that the task doesn't know.
        EXPECT_EQ(task->paramKeys(), listed.at(name));
    }
    // By now every registered name is known to be in the table, so a difference in size can only
    // come from extra names there: a registry of A and B against a table of A, B and C gives 2
    // against 3.
    EXPECT_EQ(listed.size(), taskNames().size()) << "the table lists a name the registry has not";
}

// Each case goes from the table into one task, from its saved map into a second task, and from
// that one's saved map back to a comparison with the table. The older keys follow in a shorter
// loop with a single load and save.
TEST_F(TaskParamsRoundTrip, EveryValueComesBackInAFreshTaskOfTheSameName) {
    for (const ParamCase& c : paramCases()) {
        // Gives a failure a heading such as "BuildOrthomosaic onto a plane", which tells apart
        // cases that share a task name.
        SCOPED_TRACE(c.task + (c.what.empty() ? "" : " " + c.what));
        const std::shared_ptr<AbstractTask> task = createTask(c.task);
        ASSERT_TRUE(task);
        // The table's values are none of the defaults, or a forgotten key would go unseen.
        const ParamMap defaults = savedOf(*createTask(c.task));
        // A key missing from the map of an untouched task passes, as there is no written default
        // the value could equal.
        for (const auto& [key, value] : c.values) {
            const auto d = defaults.find(key);
            EXPECT_TRUE(d == defaults.end() || !sameParamValue(d->second, value))
                << key << " is the default";
        }
        // The same map is judged twice: here by task name, without the task object, and then by
        // loadParams itself. A failure here isn't fatal, so the load is still tried and both
        // answers are seen.
        EXPECT_EQ(taskRefusal(c.task, c.values), "");
        // An exception that left the test body would end the test and hide the remaining cases;
        // caught here, it costs only this one.
        try {
            task->loadParams(c.values);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "refused: " << e.what();
            continue;
        }
        const ParamMap saved = savedOf(*task);
        // A new object, so a value it gives back can only come from the saved map or from its own
        // defaults, never from what the first task still holds.
        const std::shared_ptr<AbstractTask> fresh = createTask(c.task);
        try {
            fresh->loadParams(saved);
        } catch (const std::exception& e) {
            // Reached when the task accepted the table's values but not the map it wrote from
            // them, which points at saving and loading disagreeing about a key or its type.
            ADD_FAILURE() << "its own map refused: " << e.what();
            continue;
        }
        // The second task's values are seen by saving it, so a key counts as found only after it
        // was written, read and written again.
        const ParamMap again = savedOf(*fresh);
        for (const auto& [key, value] : c.values) {
            const auto found = again.find(key);
            if (found == again.end()) {
                // The first map tells the two losses apart. A key present there but not in the
                // second was dropped on the way into the fresh task; a key absent from it was
                // either not taken from the table or not written by the first task.
                ADD_FAILURE() << key << " lost: "
                              << (saved.count(key) ? "not read back" : "not in the saved map");
                continue;
            }
            // Compared with the table and not with the first saved map: were a texture size of
            // 2048 turned into 4096 by the first load, both saved maps would agree on 4096 and the
            // change would go unseen.
            EXPECT_TRUE(sameParamValue(found->second, value))
                << key << ": " << shown(found->second) << ", set " << shown(value);
        }
        // The loop above shows that each listed key came back; equal counts then show that nothing
        // else did. A row that misses a key the task writes for these values fails here.
        EXPECT_EQ(again.size(), c.values.size());
    }
    for (const OlderKey& o : olderKeys()) {
        SCOPED_TRACE(o.task + " " + o.key);
        const std::shared_ptr<AbstractTask> task = createTask(o.task);
        // The older key is loaded alone, so the newer key in the saved map can't have come from a
        // value given under its own name.
        task->loadParams({{o.key, o.value}});
        // One save is enough here, since the newer key's own trip through a fresh task is covered
        // by the cases above.
        const ParamMap saved = savedOf(*task);
        EXPECT_EQ(saved.count(o.key), 0u) << "an older key is never written";
        // Fatal, because at() on the next line would throw if the newer key weren't there.
        ASSERT_EQ(saved.count(o.writtenAs), 1u);
        EXPECT_TRUE(sameParamValue(saved.at(o.writtenAs), o.value));
    }
}

}  // namespace task_params_round_trip_test
}  // namespace orb
