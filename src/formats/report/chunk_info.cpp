/*
 * Gathers the facts about a frame and its chunk into a tree of name and value rows: a general
 * section first, then one for each component the frame holds. Each section puts its direct figures
 * on top and hangs groups of processing parameters below them, read from the component's metadata
 * through InfoMeta. Most parameter rows appear only when their key is stored. Numeric codes become
 * words through small tables, and the words, like the row names, pass through Qt's translation
 * under the context of the dialog they belong to. Durations are cut to their two largest units.
 */
#include "formats/report/chunk_info.h"

#include <QCoreApplication>
#include <QString>

#include <cmath>
#include <cstdint>
#include <set>

#include "crs/coordinate_system.h"
#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/image_codecs.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/texture.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/photos/meta_data.h"
#include "foundation/exceptions.h"
#include "ortho/orthomosaic.h"
#include "ortho/survey_statistics.h"
#include "tiled/tiled_model.h"

namespace orb {

namespace {

// The context of section titles and general row names. Names shared with a processing dialog are
// looked up under that dialog's context instead, since Qt finds a translation by context and
// source text together.
constexpr const char* kInfoContext = "InformationDialog";
// Durations past this (a hundred thousand years) are no durations but damaged metadata.
constexpr double kLongestDurationSeconds = 1e5 * 365.25 * 86400;

// The text is both the key and the fallback: Qt hands back the source text when it finds no
// translation, so a word without one appears in English and the row is kept.
std::string infoTr(const char* context, const char* text) {
    return QCoreApplication::translate(context, text).toStdString();
}

std::string infoWord(const char* text) {
    return infoTr(kInfoContext, text);
}

// The L in the marker asks for the digit grouping of the default locale: 1234567 reads "1,234,567"
// in an English one.
std::string infoGrouped(std::uint64_t n) {
    return QString("%L1").arg(static_cast<qulonglong>(n)).toStdString();
}

// The signed form, for counts read from metadata: a stored -1 reads "-1", where the unsigned form
// would turn it into a number of twenty digits.
std::string infoGroupedInt(std::int64_t n) {
    return QString("%L1").arg(static_cast<qlonglong>(n)).toStdString();
}

// Each arg fills the lowest marker still open, so the width has to come first: 4000 and 3000 read
// "4,000 x 3,000" in an English locale.
std::string infoSize(std::uint64_t w, std::uint64_t h) {
    return QString("%L1 x %L2")
        .arg(static_cast<qulonglong>(w))
        .arg(static_cast<qulonglong>(h))
        .toStdString();
}

std::string infoReal(double v) {
    return QString::number(v, 'g', 6).toStdString();
}

std::string infoYesNo(bool v) {
    return infoWord(v ? "Yes" : "No");
}

// The metadata conventions of the catalogue over one map.
struct InfoMeta {
    // Borrowed, not copied, so the map must outlive this view. That is why the sections keep a
    // named empty map beside it, to refer to when a component has no metadata.
    const MetaData& meta;

    bool has(const std::string& key) const { return meta.contains(key); }
    // Asks about a family of keys where `has` asks about a single one; the sections use it to
    // decide whether a parameter group is added at all.
    bool group(const std::string& prefix) const { return meta.containsPrefix(prefix); }
    // The value goes to the conversion whether the key exists or not, so a caller that must tell a
    // missing key from a stored 0 asks `has` first.
    std::int32_t integer(const std::string& key) const { return stringToInt(meta.value(key)); }
    double real(const std::string& key) const { return stringToDouble(meta.value(key)); }
    // Exactly three spellings count as true, case included; any other text, "True" and "2" among
    // them, reads as false.
    bool boolean(const std::string& key) const {
        const std::string v = meta.value(key);
        return v == "yes" || v == "true" || v == "1";
    }
    std::string seconds(const std::string& key) const { return durationText(real(key)); }
};

// Pairs a stored code with its untranslated word. Translation waits until a row is made, so the
// tables can be compile-time constants and still follow the language in use.
struct InfoWord {
    int value;
    const char* word;
};

// The word of `value` in the table, or null.
const char* infoLookup(const InfoWord* table, std::size_t n, int value) {
    // Searched rather than indexed, because codes may have gaps, as 1, 2, 4, 8, 16 do.
    for (std::size_t i = 0; i < n; ++i) {
        if (table[i].value == value) {
            return table[i].word;
        }
    }
    // Null lets the callers choose what an unknown code does: appendWord drops the row,
    // wordOrNumber shows the bare number.
    return nullptr;
}

// Takes the length from the array's type, so a table can grow without a count to keep in step.
template <std::size_t N>
const char* infoLookup(const InfoWord (&table)[N], int value) {
    return infoLookup(table, N, value);
}

// Appends the row when the value has a word in the table (context `context`).
template <std::size_t N>
void appendWord(ChunkInfoItem& parent, const std::string& name, const InfoWord (&table)[N],
                int value, const char* context) {
    if (const char* word = infoLookup(table, value)) {
        appendItem(parent, name, infoTr(context, word));
    }
}

// The word, or the number itself when it has none.
template <std::size_t N>
std::string wordOrNumber(const InfoWord (&table)[N], int value, const char* context) {
    const char* word = infoLookup(table, value);
    // With the quality table, 4 gives "Medium" and an unlisted 3 gives "3".
    return word != nullptr ? infoTr(context, word) : std::to_string(value);
}

// The code is the stored downscale, so a smaller number is a finer setting.
constexpr InfoWord kQualityWords[] = {
    {1, "Ultra High"}, {2, "High"}, {4, "Medium"}, {8, "Low"}, {16, "Lowest"}};
constexpr InfoWord kFilterWords[] = {
    {0, "Mild"}, {1, "Moderate"}, {2, "Aggressive"}, {3, "Disabled"}};
constexpr InfoWord kBlendWords[] = {
    {0, "Average"}, {1, "Min intensity"}, {2, "Max intensity"}, {3, "Mosaic"}, {4, "Disabled"}};
// Also keyed by a downscale, but starting at 0: the same 1 is "High" here and "Ultra High" in the
// quality table, so the two cannot stand in for each other.
constexpr InfoWord kAccuracyWords[] = {
    {0, "Highest"}, {1, "High"}, {2, "Medium"}, {4, "Low"}, {8, "Lowest"}};
constexpr InfoWord kPairWords[] = {{0, "Disabled"}, {1, "Generic"}, {2, "Reference"}};

// The leading comma lets the suffix follow a count or a size directly: "4" with tag 2 becomes "4,
// uint8". An unlisted tag adds nothing and leaves the text before it complete.
std::string dataTypeSuffix(int tag) {
    switch (tag) {
        case 2:
            return ", uint8";
        case 4:
            return ", uint16";
        case 6:
            return ", uint32";
        case 7:
            return ", float32";
        case 10:
            return ", float64";
        default:
            return {};
    }
}

// --- General and Point Cloud ---

ChunkInfoItem generalSection(const Chunk& chunk) {
    ChunkInfoItem s{infoWord("General"), "", {}};
    appendItem(s, infoWord("Cameras"), std::to_string(chunk.cameraCount()));
    appendItem(s, infoWord("Aligned cameras"), std::to_string(chunk.alignedCameraCount()));
    // Camera rows appear even at 0, but markers and scale bars only when there are some, and
    // frames only from two upwards.
    if (const std::size_t n = chunk.markerCount(); n != 0) {
        appendItem(s, infoWord("Markers"), std::to_string(n));
    }
    if (const std::size_t n = chunk.scalebarCount(); n != 0) {
        appendItem(s, infoWord("Scale bars"), std::to_string(n));
    }
    if (const std::size_t n = chunk.frameCount(); n > 1) {
        appendItem(s, infoWord("Frames"), std::to_string(n));
    }
    appendItem(s, infoWord("Coordinate system"), crsDisplayName(chunk.frameBase()->crs()));
    return s;
}

// The chunk's alignment and optimisation values win over the point cloud's.
constexpr const char* kChunkOverrides[] = {
    "align/duration",      "align/adaptive_fitting", "optimize/duration", "optimize/fit_f",
    "optimize/fit_aspect", "optimize/fit_cxcy",      "optimize/fit_b1",   "optimize/fit_b2",
    "optimize/fit_k1k2k3", "optimize/fit_p1p2",      "optimize/fit_skew", "optimize/fit_k4",
    "optimize/fit_p3",     "optimize/fit_p4",        "optimize/fit_flags"};

// A row fed by an "align/" key and a "match/" key: the match value wins when present.
bool pairedInteger(const InfoMeta& m, const std::string& name, std::int32_t& value) {
    const std::string a = "align/" + name, b = "match/" + name;
    if (!m.has(a) && !m.has(b)) {
        // `value` keeps what it held before, so the caller must go by the result and not by the
        // number.
        return false;
    }
    // An "align/" value of 1 beside a "match/" value of 2 gives 2.
    value = m.has(b) ? m.integer(b) : m.integer(a);
    return true;
}

ChunkInfoItem alignmentGroup(const InfoMeta& m) {
    const char* dialog = "AlignPhotosDialog";
    ChunkInfoItem g{infoWord("Alignment parameters"), "", {}};
    // Shared by the two rows below; no value leaks from one to the other, as each reads it only
    // after pairedInteger returned true and so has set it.
    std::int32_t v = 0;
    if (pairedInteger(m, "match_downscale", v)) {
        appendWord(g, infoTr(dialog, "Accuracy"), kAccuracyWords, v, dialog);
    }
    if (pairedInteger(m, "match_select_pairs", v)) {
        const char* word = infoLookup(kPairWords, v);
        // An unknown code keeps this row, with an empty value, whereas the accuracy row above is
        // dropped in that case.
        appendItem(g, infoTr(dialog, "Pair preselection"),
                   word != nullptr ? infoTr(dialog, word) : std::string());
    }
    if (m.has("match/match_point_limit")) {
        appendItem(g, infoTr(dialog, "Key point limit"),
                   infoGroupedInt(m.integer("match/match_point_limit")));
    }
    if (m.has("match/match_tiepoint_limit")) {
        appendItem(g, infoTr(dialog, "Tie point limit"),
                   infoGroupedInt(m.integer("match/match_tiepoint_limit")));
    }
    // The precedence of pairedInteger written out again, because this setting is read as a boolean
    // and may be stored as a word such as "yes".
    if (m.has("align/match_filter_mask") || m.has("match/match_filter_mask")) {
        const bool on = m.has("match/match_filter_mask") ? m.boolean("match/match_filter_mask")
                                                         : m.boolean("align/match_filter_mask");
        appendItem(g, infoTr(dialog, "Constrain features by mask"), infoYesNo(on));
    }
    if (m.has("align/adaptive_fitting")) {
        appendItem(g, infoTr(dialog, "Adaptive camera model fitting"),
                   infoYesNo(m.boolean("align/adaptive_fitting")));
    }
    if (m.has("match/duration")) {
        appendItem(g, infoWord("Matching time"), m.seconds("match/duration"));
    }
    if (m.has("align/duration")) {
        appendItem(g, infoWord("Alignment time"), m.seconds("align/duration"));
    }
    return g;
}

// "k1-k4" / "k1-k3" when the first three are all fitted, else each one fitted.
void appendSeries(const std::set<std::string>& names, char letter, std::vector<std::string>& out) {
    // Puts one digit behind the letter, so it works for indices 0 to 9 only; the calls here stay
    // within 1 to 4.
    const auto has = [&](int i) {
        return names.count(std::string(1, letter) + char('0' + i)) != 0;
    };
    const char* dialog = "OptimizeCamerasDialog";
    const std::string l(1, letter);
    if (has(1) && has(2) && has(3)) {
        // The joined string is a temporary that lives to the end of the whole expression, so the
        // pointer from c_str() stays valid during the translation. The range is itself the key
        // looked up, so a translation file needs "k1-k4" as a text of its own.
        out.push_back(infoTr(dialog, (l + (has(4) ? "1-" + l + "4" : "1-" + l + "3")).c_str()));
        return;
    }
    // Reached when one of the first three is missing: k1, k2 and k4 come out as three separate
    // names.
    for (int i = 1; i <= 4; ++i) {
        if (has(i)) {
            out.push_back(infoTr(dialog, (l + char('0' + i)).c_str()));
        }
    }
}

// Collects the names of the fitted parameters from two kinds of metadata, a list of names in one
// key and a number per parameter or set of parameters, then prints them in a fixed order. Both go
// into one set, so a name given by both is shown once.
ChunkInfoItem optimizationGroup(const InfoMeta& m) {
    ChunkInfoItem g{infoWord("Optimization parameters"), "", {}};
    std::set<std::string> names;
    if (m.has("optimize/fit_flags")) {
        const std::string flags = m.meta.value("optimize/fit_flags");
        std::size_t start = 0;
        // Splits at spaces and skips empty pieces. "f  k1" with two spaces gives "f" at 0, nothing
        // at 2 and "k1" at 3, where no further space is found and the loop ends. An empty value
        // passes through once and adds nothing.
        while (start <= flags.size()) {
            const std::size_t space = flags.find(' ', start);
            const std::size_t end = space == std::string::npos ? flags.size() : space;
            if (end > start) {
                names.insert(flags.substr(start, end - start));
            }
            if (space == std::string::npos) {
                break;
            }
            start = space + 1;
        }
    }
    // The stored number decides, not the presence of the key: a 0 leaves the parameter out.
    const auto fitted = [&](const char* key) { return m.integer(key) != 0; };
    // One key can add several names, and two keys can add the same one: fit_aspect and fit_b1 both
    // give b1, fit_skew and fit_b2 both give b2. The set absorbs the repeat.
    const struct {
        const char* key;
        std::vector<const char*> adds;
    } kFits[] = {{"optimize/fit_f", {"f"}},
                 {"optimize/fit_cxcy", {"cx", "cy"}},
                 {"optimize/fit_aspect", {"b1"}},
                 {"optimize/fit_b1", {"b1"}},
                 {"optimize/fit_skew", {"b2"}},
                 {"optimize/fit_b2", {"b2"}},
                 {"optimize/fit_k1k2k3", {"k1", "k2", "k3"}},
                 {"optimize/fit_k4", {"k4"}},
                 {"optimize/fit_p1p2", {"p1", "p2"}},
                 {"optimize/fit_p3", {"p3"}},
                 {"optimize/fit_p4", {"p4"}}};
    for (const auto& fit : kFits) {
        if (fitted(fit.key)) {
            names.insert(fit.adds.begin(), fit.adds.end());
        }
    }
    std::vector<std::string> shown;
    // The set is sorted by text, which would put f after cy; this list sets the order shown. A
    // name from the flags that is neither here nor among k1 to k4 and p1 to p4 is not shown.
    for (const char* name : {"f", "b1", "b2", "cx", "cy"}) {
        if (names.count(name) != 0) {
            shown.push_back(infoTr("OptimizeCamerasDialog", name));
        }
    }
    appendSeries(names, 'k', shown);
    appendSeries(names, 'p', shown);
    // With nothing fitted there is no row at all, rather than one with an empty value.
    if (!shown.empty()) {
        std::string joined;
        for (const std::string& s : shown) {
            joined += (joined.empty() ? "" : ", ") + s;
        }
        appendItem(g, infoWord("Parameters"), joined);
    }
    if (m.has("optimize/duration")) {
        appendItem(g, infoWord("Optimization time"), m.seconds("optimize/duration"));
    }
    return g;
}

ChunkInfoItem pointCloudSection(const Chunk& chunk, const std::shared_ptr<PointCloud>& cloud,
                                const ProgressCallback& progress) {
    ChunkInfoItem s{infoWord("Point Cloud"), "", {}};
    ReprojectionStats stats;
    // The errors are worked out from the cloud on each call instead of being read from metadata,
    // which is why this section, alone among them, takes the progress.
    computePointCloudStatistics(cloud, stats, progress);
    // Reads as valid points "of" all tracks; a cloud without tracks has no total to set against,
    // so the row is left out.
    if (const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks()) {
        appendItem(s, infoWord("Points"),
                   infoGroupedInt(cloud->validPointCount()) + " " + infoWord("of") + " " +
                       infoGrouped(tracks->elements.size()));
    }
    const std::string pix = infoTr("Units", "pix");
    // With a key point size each error is given twice, normalized and then in pixels in brackets.
    // With a size of 0 a single row holds the normalized figures alone, as in "0.2 (0.9 max)".
    if (stats.meanKeyPointSize != 0) {  // NaN counts as not 0
        appendItem(
            s, infoWord("RMS reprojection error"),
            infoReal(stats.rmsNormalizedError) + " (" + infoReal(stats.rmsError) + " " + pix + ")");
        appendItem(
            s, infoWord("Max reprojection error"),
            infoReal(stats.maxNormalizedError) + " (" + infoReal(stats.maxError) + " " + pix + ")");
        appendItem(s, infoWord("Mean key point size"),
                   infoReal(stats.meanKeyPointSize) + " " + pix);
    } else {
        appendItem(s, infoWord("Reprojection error"),
                   infoReal(stats.rmsNormalizedError) + " (" + infoReal(stats.maxNormalizedError) +
                       " " + infoWord("max") + ")");
    }
    appendItem(s, infoWord("Effective overlap"), infoReal(cloud->meanTrackLength()));

    // The overrides are set on this local map, and `m` below refers to it, so it has to stay in
    // scope until both groups are built.
    MetaData merged;
    if (const std::shared_ptr<MetaData> own = cloud->meta()) {
        merged = *own;
    }
    if (const std::shared_ptr<MetaData> chunkMeta = chunk.meta()) {
        for (const char* key : kChunkOverrides) {
            // A key the chunk lacks leaves the cloud's value standing. With "align/duration" 60 in
            // the cloud and 90 in the chunk, 90 is shown. Keys outside the list, the "match/" ones
            // among them, come from the cloud alone.
            if (chunkMeta->contains(key)) {
                merged.setValue(key, chunkMeta->value(key));
            }
        }
    }
    const InfoMeta m{merged};
    // Matching and alignment share one group, so keys of either family are enough to open it.
    if (m.group("match") || m.group("align")) {
        s.children.push_back(alignmentGroup(m));
    }
    if (m.group("optimize")) {
        s.children.push_back(optimizationGroup(m));
    }
    return s;
}

// --- The component sections ---

ChunkInfoItem reconstructionGroup() {
    // The title is shared by the sections of several components; each call makes a new group,
    // which the section fills and then moves into its children.
    return {infoWord("Reconstruction parameters"), "", {}};
}

ChunkInfoItem depthMapsSection(const DepthMaps& depth) {
    ChunkInfoItem s{infoWord("Depth Maps"), "", {}};
    appendItem(s, infoWord("Count"), std::to_string(depth.items().size()));
    // Kept in a local because `m` only refers to the map: a pointer that ended with the expression
    // might be the last owner and take the map with it.
    const std::shared_ptr<MetaData> meta = depth.meta();
    const MetaData none;
    // A component without metadata reads from the empty map, so no group is opened and the section
    // ends with its direct figures. The sections below do the same.
    const InfoMeta m{meta ? *meta : none};
    if (m.group("depth")) {
        const char* dialog = "BuildDenseCloudDialog";
        ChunkInfoItem g = reconstructionGroup();
        if (m.has(kDepthDownscaleKey)) {
            // An unlisted quality still shows as its number, while an unlisted filtering mode
            // below loses its row.
            appendItem(g, infoTr(dialog, "Quality"),
                       wordOrNumber(kQualityWords, m.integer(kDepthDownscaleKey), dialog));
        }
        if (m.has(kDepthFilterModeKey)) {
            appendWord(g, infoTr(dialog, "Filtering mode"), kFilterWords,
                       m.integer(kDepthFilterModeKey), dialog);
        }
        if (m.has("depth/duration")) {
            appendItem(g, infoWord("Processing time"), m.seconds("depth/duration"));
        }
        s.children.push_back(std::move(g));
    }
    return s;
}

ChunkInfoItem denseCloudSection(const DenseCloud& dense) {
    ChunkInfoItem s{infoWord("Dense Point Cloud"), "", {}};
    appendItem(s, infoWord("Points"), infoGrouped(dense.pointCount()));
    const std::shared_ptr<MetaData> meta = dense.meta();
    const MetaData none;
    const InfoMeta m{meta ? *meta : none};
    if (m.group("dense_cloud")) {
        const char* dialog = "BuildDenseCloudDialog";
        ChunkInfoItem g = reconstructionGroup();
        if (m.has("dense_cloud/depth_downscale")) {
            appendItem(
                g, infoTr(dialog, "Quality"),
                wordOrNumber(kQualityWords, m.integer("dense_cloud/depth_downscale"), dialog));
        }
        if (m.has("dense_cloud/depth_filter_mode")) {
            appendWord(g, infoTr(dialog, "Depth filtering"), kFilterWords,
                       m.integer("dense_cloud/depth_filter_mode"), dialog);
        }
        // A "depth/" key inside the "dense_cloud" group: the time of the depth maps stands apart
        // from the cloud's own. It is looked at only when the group is opened by a "dense_cloud"
        // key.
        if (m.has("depth/duration")) {
            appendItem(g, infoWord("Depth maps generation time"), m.seconds("depth/duration"));
        }
        if (m.has("dense_cloud/duration")) {
            appendItem(g, infoWord("Dense cloud generation time"),
                       m.seconds("dense_cloud/duration"));
        }
        s.children.push_back(std::move(g));
    }
    return s;
}

// The size of the first texture from its stored header; empty when unknown.
std::string textureText(const MeshModel& model) {
    const std::set<std::uint64_t> ids = model.textureIds();
    if (ids.empty()) {
        return {};
    }
    // The set is ordered, so the texture described is the one with the lowest id. The others add
    // to the count alone; their sizes are not compared.
    const std::shared_ptr<Texture> texture = model.textureById(*ids.begin());
    if (!texture) {
        return {};
    }
    const ImageInfo info = imageInfoOfData(texture->imageData);
    // A size of 0 counts as an unknown header. The empty text makes modelSection leave out the
    // row.
    if (info.width == 0 || info.height == 0) {
        return {};
    }
    std::string text = infoSize(info.width, info.height);
    // Two textures of 4096 x 4096 with tag 2 read "4,096 x 4,096 x 2, uint8" in an English locale;
    // a single one has no third number.
    if (ids.size() > 1) {
        text += QString(" x %L1").arg(static_cast<qulonglong>(ids.size())).toStdString();
    }
    return text + dataTypeSuffix(static_cast<int>(info.dataType));
}

// Settles the surface, geometry and quality first, because they depend on more than one key, and
// only then adds the rows in display order.
ChunkInfoItem modelReconstructionGroup(const InfoMeta& m) {
    const char* dialog = "BuildModelDialog";
    const char* dense = "BuildDenseCloudDialog";
    // No table below has a word for -1, so a missing key drops its row in appendWord without a
    // test of its own.
    const auto optional = [&](const char* key) { return m.has(key) ? m.integer(key) : -1; };
    std::int32_t surface = optional("model/mesh_object_type");
    // When both keys are stored, the surface type replaces the object type read before it.
    if (m.has("model/mesh_surface_type")) {
        surface = m.integer("model/mesh_surface_type");
    }
    const std::int32_t source = optional("model/mesh_source_data");
    const std::int32_t interpolation = optional("model/mesh_interpolation");
    std::int32_t geometry = optional("model/mesh_geometry_type");
    bool hasQuality = false;
    std::int32_t quality = 0;
    const std::int32_t d = optional("model/depth_downscale");
    // The depth downscale tells whether depth maps were used. Downscale 4 with geometry 0 gives
    // "Sharp" and quality "Medium". A missing or negative downscale makes the geometry "Point
    // cloud" whatever was stored, so that row appears even without its key. A stored geometry of 2
    // hides the quality even when a downscale is there.
    if (m.has("model/depth_downscale") && d >= 0) {
        quality = d;
        hasQuality = geometry != 2;
    } else {
        geometry = 2;  // built from the points: no depth maps, no quality
    }
    static constexpr InfoWord kSurface[] = {{0, "Arbitrary"}, {1, "Height field"}};
    static constexpr InfoWord kSource[] = {{0, "Sparse"}, {1, "Dense"}};
    static constexpr InfoWord kInterpolation[] = {
        {0, "Disabled"}, {1, "Enabled"}, {2, "Extrapolated"}};
    // Codes are particular to each key: 2 is "Point cloud" here, but "Height field" for the method
    // and "Extrapolated" for the interpolation.
    static constexpr InfoWord kGeometry[] = {{0, "Sharp"}, {1, "Smooth"}, {2, "Point cloud"}};
    static constexpr InfoWord kMethod[] = {
        {0, "Exact"}, {1, "Smooth"}, {2, "Height field"}, {3, "Fast"}};
    ChunkInfoItem g = reconstructionGroup();
    appendWord(g, infoTr(dialog, "Surface type"), kSurface, surface, dialog);
    appendWord(g, infoTr(dialog, "Source data"), kSource, source, dialog);
    appendWord(g, infoTr(dialog, "Interpolation"), kInterpolation, interpolation, dialog);
    appendWord(g, infoTr(dialog, "Geometry type"), kGeometry, geometry, dialog);
    // Quality and depth filtering borrow their names and words from the dense cloud dialog, so
    // they are translated under that context and not under the model's.
    if (hasQuality) {
        appendItem(g, infoTr(dense, "Quality"), wordOrNumber(kQualityWords, quality, dense));
    }
    if (m.has("model/depth_filter_mode")) {
        appendWord(g, infoTr(dense, "Depth filtering"), kFilterWords,
                   m.integer("model/depth_filter_mode"), dense);
    }
    if (m.has("model/mesh_method")) {
        appendWord(g, infoTr(dialog, "Method"), kMethod, m.integer("model/mesh_method"), dialog);
    }
    if (m.has("model/mesh_face_count")) {
        appendItem(g, infoTr(dialog, "Face count"),
                   infoGroupedInt(m.integer("model/mesh_face_count")));
    }
    if (m.has("model/mesh_filter_threshold")) {
        appendItem(g, infoTr(dialog, "Filter threshold"),
                   infoReal(m.real("model/mesh_filter_threshold")));
    }
    if (m.has("model/mesh_hole_threshold")) {
        appendItem(g, infoTr(dialog, "Hole threshold"),
                   infoReal(m.real("model/mesh_hole_threshold")));
    }
    if (m.has("model/duration")) {
        appendItem(g, infoWord("Processing time"), m.seconds("model/duration"));
    }
    return g;
}

ChunkInfoItem texturingGroup(const InfoMeta& m) {
    const char* dialog = "BuildTextureDialog";
    static constexpr InfoWord kMapping[] = {
        {0, "Keep uv"},    {1, "Generic"},       {2, "Adaptive orthophoto"},
        {3, "Orthophoto"}, {4, "Single camera"}, {5, "Spherical"}};
    ChunkInfoItem g{infoWord("Texturing parameters"), "", {}};
    if (m.has("atlas/atlas_mapping_mode")) {
        appendWord(g, infoTr(dialog, "Mapping mode"), kMapping,
                   m.integer("atlas/atlas_mapping_mode"), dialog);
    }
    // Projects of earlier versions hold the blending mode as "atlas/blending_mode".
    const char* blend =
        m.has("atlas/atlas_blend_mode") ? "atlas/atlas_blend_mode" : "atlas/blending_mode";
    // When neither key is stored, `blend` names the older one, and this test then leaves the row
    // out.
    if (m.has(blend)) {
        appendWord(g, infoTr(dialog, "Blending mode"), kBlendWords, m.integer(blend), dialog);
    }
    if (m.has("atlas/atlas_width") || m.has("atlas/atlas_height")) {
        appendItem(g, infoTr(dialog, "Texture size"),
                   QString("%L1 x %L2")
                       .arg(m.integer("atlas/atlas_width"))
                       .arg(m.integer("atlas/atlas_height"))
                       .toStdString());
    }
    if (m.has("atlas/color_correction")) {
        appendItem(g, infoTr(dialog, "Enable color correction"),
                   infoYesNo(m.boolean("atlas/color_correction")));
    }
    if (m.has("atlas/fill_holes")) {
        appendItem(g, infoTr(dialog, "Enable hole filling"),
                   infoYesNo(m.boolean("atlas/fill_holes")));
    }
    // A total time takes precedence. The two stages are listed only without it, each if stored, so
    // no time is counted twice by the reader.
    if (m.has("atlas/duration")) {
        appendItem(g, infoWord("Processing time"), m.seconds("atlas/duration"));
    } else {
        if (m.has("atlas/duration_uv")) {
            appendItem(g, infoWord("UV mapping time"), m.seconds("atlas/duration_uv"));
        }
        if (m.has("atlas/duration_blend")) {
            appendItem(g, infoWord("Blending time"), m.seconds("atlas/duration_blend"));
        }
    }
    return g;
}

ChunkInfoItem modelSection(const MeshModel& model) {
    ChunkInfoItem s{infoWord("Model"), "", {}};
    appendItem(s, infoWord("Faces"), infoGrouped(model.faceCount()));
    appendItem(s, infoWord("Vertices"), infoGrouped(model.vertexCount()));
    if (const std::string texture = textureText(model); !texture.empty()) {
        appendItem(s, infoWord("Texture"), texture);
    }
    const std::shared_ptr<MetaData> meta = model.meta();
    const MetaData none;
    const InfoMeta m{meta ? *meta : none};
    // The two groups are independent: a model can show its texturing parameters without any
    // reconstruction parameters, and the other way round.
    if (m.group("model")) {
        s.children.push_back(modelReconstructionGroup(m));
    }
    if (m.group("atlas")) {
        s.children.push_back(texturingGroup(m));
    }
    return s;
}

ChunkInfoItem tiledModelSection(const TiledModel& tiled) {
    ChunkInfoItem s{infoWord("Tiled Model"), "", {}};
    const MetaData none;
    // Here the metadata is a member of the tiled model, so `m` stays valid as long as the caller
    // holds the model, and no local pointer is needed.
    const InfoMeta m{tiled.meta ? *tiled.meta : none};
    if (m.group("tiled_model")) {
        const char* dialog = "BuildTiledModelDialog";
        static constexpr InfoWord kSource[] = {{0, "Dense cloud"}, {1, "Mesh"}};
        ChunkInfoItem g = reconstructionGroup();
        if (m.has("tiled_model/source_data")) {
            appendItem(g, infoTr(dialog, "Source data"),
                       wordOrNumber(kSource, m.integer("tiled_model/source_data"), dialog));
        }
        if (m.has("tiled_model/tile_size")) {
            // Written without digit grouping: 4096 reads "4096", unlike the texture size of a
            // model.
            appendItem(g, infoTr(dialog, "Tile size"),
                       std::to_string(m.integer("tiled_model/tile_size")));
        }
        if (m.has("tiled_model/duration")) {
            appendItem(g, infoWord("Processing time"), m.seconds("tiled_model/duration"));
        }
        s.children.push_back(std::move(g));
    }
    return s;
}

ChunkInfoItem elevationSection(const Elevation& dem) {
    ChunkInfoItem s{infoWord("DEM"), "", {}};
    appendItem(s, infoWord("Size"), infoSize(dem.width(0), dem.height(0)));
    appendItem(s, infoWord("Coordinate system"), crsDisplayName(dem.crs()));
    const std::shared_ptr<MetaData> meta = dem.meta();
    const MetaData none;
    const InfoMeta m{meta ? *meta : none};
    if (m.group("elevation")) {
        const char* dialog = "BuildDemDialog";
        static constexpr InfoWord kSource[] = {
            {0, "Sparse cloud"}, {1, "Dense cloud"}, {2, "Mesh"}};
        static constexpr InfoWord kInterpolation[] = {
            {0, "Disabled"}, {1, "Enabled"}, {2, "Extrapolated"}};
        ChunkInfoItem g = reconstructionGroup();
        if (m.has("elevation/source_data")) {
            appendItem(g, infoTr(dialog, "Source data"),
                       wordOrNumber(kSource, m.integer("elevation/source_data"), dialog));
        }
        if (m.has("elevation/interpolation")) {
            // An unlisted code is shown as its number here, while the model's interpolation row is
            // dropped for one.
            appendItem(g, infoTr(dialog, "Interpolation"),
                       wordOrNumber(kInterpolation, m.integer("elevation/interpolation"), dialog));
        }
        if (m.has("elevation/duration")) {
            appendItem(g, infoWord("Processing time"), m.seconds("elevation/duration"));
        }
        s.children.push_back(std::move(g));
    }
    return s;
}

ChunkInfoItem orthomosaicSection(const Orthomosaic& ortho) {
    ChunkInfoItem s{infoWord("Orthomosaic"), "", {}};
    appendItem(s, infoWord("Size"), infoSize(ortho.width(0), ortho.height(0)));
    appendItem(s, infoWord("Coordinate system"), crsDisplayName(ortho.coordinateSystem()));
    appendItem(s, infoWord("Channels"),
               QString("%L1").arg(ortho.channelLayout.count).toStdString() +
                   dataTypeSuffix(ortho.dataType));
    // Taken from a field of the orthomosaic, not from its metadata, so it stands among the direct
    // figures and appears even without a parameter group. The blend words are shared with
    // texturing and so use that dialog's context.
    appendWord(s, infoTr("BuildTextureDialog", "Blending mode"), kBlendWords, ortho.blendingMode,
               "BuildTextureDialog");
    const std::shared_ptr<MetaData> meta = ortho.meta();
    const MetaData none;
    const InfoMeta m{meta ? *meta : none};
    if (m.group("orthomosaic")) {
        const char* dialog = "BuildOrthomosaicDialog";
        static constexpr InfoWord kSurface[] = {{0, "DEM"}, {1, "Mesh"}};
        ChunkInfoItem g = reconstructionGroup();
        if (m.has("orthomosaic/ortho_surface")) {
            appendItem(g, infoTr(dialog, "Surface"),
                       wordOrNumber(kSurface, m.integer("orthomosaic/ortho_surface"), dialog));
        }
        if (m.has("orthomosaic/color_correction")) {
            appendItem(g, infoTr(dialog, "Enable color correction"),
                       infoYesNo(m.boolean("orthomosaic/color_correction")));
        }
        if (m.has("orthomosaic/duration")) {
            appendItem(g, infoWord("Processing time"), m.seconds("orthomosaic/duration"));
        }
        s.children.push_back(std::move(g));
    }
    return s;
}

// A count with its unit, the plural form the translation gives for n. Without a translation of
// the text (English, the texts' own language, needs no file) the source's "%n minutes" reads
// "1 minutes": the English singular is then the program's own, "%n minute".
std::string countText(const char* plural, const char* singular, std::int64_t n) {
    // The narrowing loses nothing for the counts durationText passes: its limit allows fewer than
    // 36,525,000 days, and the smaller units are remainders below 60 or 24.
    const int count = static_cast<int>(n);
    const QString translated = QCoreApplication::translate(kInfoContext, plural, "", count);
    const QString number = QString::number(count);
    // For n = 1 without a translation Qt returns "1 minutes", equal to the plural text with its
    // number filled in, and the singular is used. A translated "1 Minute" differs and is returned
    // as it is. Other counts, 0 included, never need the singular.
    if (count != 1 || translated != QString::fromUtf8(plural).replace("%n", number)) {
        return translated.toStdString();
    }
    return QString::fromUtf8(singular).replace("%n", number).toStdString();
}

// The plural text is the key a translation is filed under; the singular is used only for English.
// The three functions below follow the same pattern.
std::string daysText(std::int64_t n) {
    return countText("%n days", "%n day", n);
}

std::string hoursText(std::int64_t n) {
    return countText("%n hours", "%n hour", n);
}

std::string minutesText(std::int64_t n) {
    return countText("%n minutes", "%n minute", n);
}

std::string secondsText(std::int64_t n) {
    return countText("%n seconds", "%n second", n);
}

}  // namespace

void appendItem(ChunkInfoItem& parent, const std::string& name, const std::string& value) {
    parent.children.push_back({name, value, {}});
}

// Gives the name with the authority in brackets, as in "WGS 84 (EPSG::4326)". The name decides:
// without one the result is empty, even if there is an authority.
std::string crsDisplayName(const CoordinateSystem& crs) {
    std::string text = crs.name();
    if (text.empty()) {
        return {};
    }
    if (const std::string authority = crs.authority(); !authority.empty()) {
        text += " (" + authority + ")";
    }
    return text;
}

// Shows the largest unit that is not 0 and the one below it, and cuts off the rest without
// rounding. 90061 seconds are 1 day, 1 hour, 1 minute and 1 second and read "1 day 1 hour"; 3725
// seconds read "1 hour 2 minutes"; 59.9 reads "59 seconds". An unusable value counts as 0 and
// reads "0 seconds".
std::string durationText(double seconds) {
    // Damaged metadata (negative, not finite, absurdly long) must not reach the integer casts.
    const double s =
        std::isfinite(seconds) && seconds >= 0 && seconds < kLongestDurationSeconds ? seconds : 0;
    const auto days = static_cast<std::int64_t>(s / 86400);
    // Each step takes the whole units off before the next division, which keeps the hours below 24
    // and the minutes and seconds below 60.
    const double r = s - static_cast<double>(days) * 86400;
    const auto hours = static_cast<std::int64_t>(r / 3600);
    if (days != 0) {
        // The second unit is written even when it is 0: 86400 seconds read "1 day 0 hours".
        return daysText(days) + " " + hoursText(hours);
    }
    const double r2 = r - static_cast<double>(hours) * 3600;
    const auto minutes = static_cast<std::int64_t>(r2 / 60);
    if (hours != 0) {
        return hoursText(hours) + " " + minutesText(minutes);
    }
    const auto rest = static_cast<std::int64_t>(r2 - static_cast<double>(minutes) * 60);
    if (minutes != 0) {
        return minutesText(minutes) + " " + secondsText(rest);
    }
    return secondsText(rest);
}

// Appends to `items` in a fixed order and does not clear it first. Without a frame or its chunk it
// throws before adding anything; an exception from a later section leaves those already added in
// the list.
void collectChunkInfo(const std::shared_ptr<Frame>& frame, std::vector<ChunkInfoItem>& items,
                      const ProgressCallback& progress) {
    if (!frame) {
        throw null_frame();
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk) {
        throw null_chunk();
    }
    // Set before the first section, so the status is already in place when the point cloud
    // statistics start to report their progress.
    progress.setStatus("Analyzing chunk...");
    items.push_back(generalSection(*chunk));
    // Each pointer is fetched once, tested and held while its section is built, so the component
    // cannot be released half way. A component the frame lacks gives no section rather than an
    // empty one.
    if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
        items.push_back(pointCloudSection(*chunk, cloud, progress));
    }
    if (const std::shared_ptr<DepthMaps> depth = frame->depthMaps()) {
        items.push_back(depthMapsSection(*depth));
    }
    if (const std::shared_ptr<DenseCloud> dense = frame->denseCloud()) {
        items.push_back(denseCloudSection(*dense));
    }
    if (const std::shared_ptr<MeshModel> model = frame->model()) {
        items.push_back(modelSection(*model));
    }
    if (const std::shared_ptr<TiledModel> tiled = frame->tiledModel()) {
        items.push_back(tiledModelSection(*tiled));
    }
    if (const std::shared_ptr<Elevation> dem = frame->elevation()) {
        items.push_back(elevationSection(*dem));
    }
    if (const std::shared_ptr<Orthomosaic> ortho = frame->orthomosaic()) {
        items.push_back(orthomosaicSection(*ortho));
    }
}

}  // namespace orb
