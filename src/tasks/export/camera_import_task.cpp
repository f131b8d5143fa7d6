#include "tasks/export/camera_import_task.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <istream>
#include <locale>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "alignment/sfm/chunk_georeference.h"
#include "camera/zi_distortion_grid.h"
#include "crs/coordinate_system.h"
#include "crs/coordinate_transform.h"
#include "document/components/point_cloud.h"
#include "document/model/camera.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/region.h"
#include "document/model/sensor.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/bundle_files.h"
#include "formats/cameras/camera_xml.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/rzml_file.h"
#include "formats/cameras/visionmap_report.h"
#include "foundation/angles.h"
#include "foundation/byte_stream.h"
#include "foundation/exceptions.h"
#include "foundation/input_files.h"
#include "foundation/progress.h"
#include "foundation/utf8_stream.h"
#include "ortho/survey_statistics.h"
#include "tasks/editing_tasks.h"
#include "tasks/export/camera_export_task.h"
#include "tasks/output_paths.h"

namespace orb {

namespace {

constexpr std::int32_t kFormatXml = 0;
constexpr std::int32_t kFormatBingo = 1;
constexpr std::int32_t kFormatBundler = 2;
constexpr std::int32_t kFormatVisionMap = 3;
constexpr std::int32_t kFormatRzml = 4;
constexpr std::int32_t kFormatBal = 5;
constexpr std::int32_t kFormatOpk = 6;

// The import's share of its progress: the read of a file held in memory, then its parse (OPK
// and BINGO are parsed as they are read, over both); the last report, and the last stop, just
// before the chunk changes. The change itself reports nothing, so that nothing stops it half
// made.
constexpr double kReadEnd = 40;
constexpr double kParseEnd = 90;
constexpr double kBeforeTheChange = 95;

// One line ended by CR, LF, CR LF or LF CR; false at the end of the input with nothing read,
// and for a line past the bound (the stream then bad).
bool readLine(std::istream& in, std::string& line) {
    return static_cast<bool>(readTextLine(in, line, TaskImportCameras::kMaxLineBytes));
}

// The rest of `in`, read in blocks (no copy beyond the one text), `size` bytes expected by the
// file's size. The share read (0 to 100) is reported every 4 MiB, so that the long read of a
// large file shows how far it is and can be cancelled there.
std::string readAll(std::istream& in, std::uint64_t size, const ProgressCallback& progress) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    char block[1 << 16];
    constexpr std::size_t kReportEvery = std::size_t{4} << 20;
    std::size_t nextReport = kReportEvery;
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() >= nextReport) {
            nextReport = bytes.size() + kReportEvery;
            progress.setProgress(size == 0
                                     ? 100.0
                                     : std::min(100.0, 100.0 * static_cast<double>(bytes.size()) /
                                                           static_cast<double>(size)));
            progress.checkAborted();
        }
    }
    return bytes;
}

std::string removeBlanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ') {
            out.push_back(c);
        }
    }
    return out;
}

std::map<std::string, std::shared_ptr<CameraBase>> camerasByLabel(const Chunk& chunk) {
    std::map<std::string, std::shared_ptr<CameraBase>> out;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        out[camera->label()] = camera;  // the later of two alike wins
    }
    return out;
}

// The digits after the first character, when there are any.
bool keyAfterFirst(const std::string& name, std::uint32_t& key) {
    if (name.size() < 2 || !std::isdigit(static_cast<unsigned char>(name[1]))) {
        return false;
    }
    key = static_cast<std::uint32_t>(stringToInt(name.substr(1)));
    return true;
}

std::string cut(const std::string& line, std::size_t from, std::size_t width) {
    return removeBlanks(line.substr(from, width));
}

// The three fields from `first` as x, y and z, each read whole (reference_numbers.h): true when
// all three are numbers; each that is no number is counted in `unreadable`.
bool readNumbers(const std::vector<std::string>& fields, std::size_t first, std::int64_t line,
                 vector3<double>& value, UnreadableNumbers& unreadable) {
    bool read = true;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string& text = fields[first + i];
        double v = 0;
        if (readNumberField(text, v) == FieldReading::Number) {
            value[static_cast<int>(i)] = v;
        } else {
            unreadable.add(line, text);
            read = false;
        }
    }
    return read;
}

// The fixed column [from, from + width) of a line, read whole (blanks around it aside): true
// with `value` set when it is a number, or blank with `blankIsZero` (then 0); otherwise counted
// in `unreadable` with its text, blanks around it aside.
bool readColumn(const std::string& line, std::size_t from, std::size_t width, std::int64_t number,
                bool blankIsZero, double& value, UnreadableNumbers& unreadable) {
    const std::string text = line.substr(from, width);
    const FieldReading reading = readNumberField(text, value);
    if (reading == FieldReading::Empty && blankIsZero) {
        value = 0;
        return true;
    }
    if (reading != FieldReading::Number) {
        const std::size_t start = text.find_first_not_of(' ');
        const std::size_t end = text.find_last_not_of(' ');
        unreadable.add(number, start == std::string::npos ? std::string()
                                                          : text.substr(start, end + 1 - start));
        return false;
    }
    return true;
}

// The pose of a camera whose centre a map file gives in the chunk's system and whose rotation
// `image` turns the system's local frame there into image coordinates (y up, z backwards): in
// the system's geocentric coordinates, which the chunk transform maps internal ones to.
Matrix4x4 mapPose(const CoordinateSystem& crs, const vector3<double>& centre,
                  const Matrix3x3& image) {
    const vector3<double> p = crs.unproject(centre);
    const Matrix4x4 l = crs.localframe(p);
    Matrix3x3 a;
    for (int j = 0; j < 3; ++j) {
        double len = 0;
        for (int i = 0; i < 3; ++i) {
            len += l(i, j) * l(i, j);
        }
        len = std::sqrt(len);
        for (int i = 0; i < 3; ++i) {
            a(i, j) = len > 0 ? l(i, j) / len : 0;
        }
    }
    Matrix3x3 d = Matrix3x3::identity();
    d(1, 1) = -1;
    d(2, 2) = -1;
    const Matrix3x3 q = d * image * a;
    Matrix4x4 pose = Matrix4x4::identity();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose(i, j) = q(j, i);
        }
    }
    pose(0, 3) = p.x;
    pose(1, 3) = p.y;
    pose(2, 3) = p.z;
    return pose;
}

// What an import replaces: the poses (unless `keepPoses`), and what was built on them.
void clearOrientation(Chunk& chunk, bool keepPoses) {
    if (!keepPoses) {
        chunk.resetCameraTransforms(chunk.cameraKeys(), ProgressCallback());
    }
    chunk.clearRegion();
    chunk.removeDepthMaps();
    chunk.removeDenseCloud();
    chunk.removeModel();
}

// The median over the frame's posed cameras of their tie points' RMS error as a share of their
// image diagonal, and that camera's error in pixels; (0, 0) when no camera sees a point.
std::pair<double, double> medianTiePointError(const Frame& frame) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    std::vector<std::pair<double, double>> errors;  // (share, pixels)
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        ReprojectionStats stats;
        computeReprojectionErrors(cloud, camera, stats, 0);
        const std::shared_ptr<CameraBase> base = camera->base();
        const double w = base ? static_cast<double>(base->width(0)) : 0;
        const double h = base ? static_cast<double>(base->height(0)) : 0;
        if (stats.count != 0 && w > 0 && h > 0) {
            errors.emplace_back(stats.rmsError / std::hypot(w, h), stats.rmsError);
        }
    }
    if (errors.empty()) {
        return {0, 0};
    }
    const auto middle = errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2);
    std::nth_element(errors.begin(), middle, errors.end());
    return *middle;
}

// What the log calls the file of `format`.
std::string importName(std::int32_t format) {
    switch (format) {
        case kFormatBingo:
            return "BINGO file";
        case kFormatVisionMap:
            return "VisionMap report";
        case kFormatOpk:
            return "OPK file";
        default:
            return "camera file";
    }
}

// One decimal.
std::string oneDecimal(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(1) << value;
    return out.str();
}

// What a camera file held in memory gives, read whole before anything changes, and carried onto
// a trial copy of the chunk and then onto the chunk itself.
class ReadCameras {
  public:
    virtual ~ReadCameras() = default;
    // Carries what was read onto `chunk` (the chunk read against, or a copy of it). `last`: no
    // other chunk takes it after, so it may be taken, not copied. False, with the reason, when
    // the chunk refuses it.
    [[nodiscard]] virtual bool applyTo(Chunk& chunk, bool last, std::string& reason) = 0;
};

class ReadExchangeFile final : public ReadCameras {
  public:
    // `progress` is asked for a stop as the walk of the file's tree goes too (its entities, after
    // the parse of its text).
    bool read(const Chunk& chunk, std::istream& in, const ProgressCallback& progress,
              std::string& reason, UnreadableNumbers& unreadable) {
        reader_.progress = &progress;
        file_ = reader_.readCameras(in, chunk);
        reader_.progress = nullptr;
        reason = reader_.message();
        unreadable = reader_.unreadable();
        return file_ != nullptr;
    }
    bool applyTo(Chunk& chunk, bool, std::string& reason) override {
        const bool applied = reader_.applyCameras(*file_, &chunk);
        reason = reader_.message();
        return applied;
    }

  private:
    CameraXmlReader reader_;
    std::shared_ptr<Chunk> file_;
};

// What a reader of formats/cameras read, and its apply (`Apply`: applyCamerasBundler and the
// like), which takes it whole onto the last chunk and a copy onto the trial.
template <class Cameras, auto Apply>
class ReadFile final : public ReadCameras {
  public:
    Cameras cameras;
    bool applyTo(Chunk& chunk, bool last, std::string&) override {
        if (last) {
            Apply(std::move(cameras), chunk);
        } else {
            Apply(cameras, chunk);
        }
        return true;
    }
};

using ReadBundler = ReadFile<BundlerCameras, &applyCamerasBundler>;
using ReadBal = ReadFile<BalCameras, &applyCamerasBal>;
using ReadRzml = ReadFile<RzmlCameras, &applyCamerasRzml>;
using ReadVisionMap = ReadFile<VisionMapCameras, &applyCamerasVisionMap>;

// The read of `format` (XML, Bundler, VisionMap, RZML, BAL) against `chunk`, which it leaves as
// it is; null when the reader refused the file, with its reason in `reason`. `frame`: the exchange
// frame the Bundler, BAL and RZML files are read in (null: chunk coordinates). `progress`: what the
// walk of an XML file's tree asks for a stop. `unreadable`: where a VisionMap report's or XML
// file's numbers that are no number go.
std::unique_ptr<ReadCameras> readInMemory(std::int32_t format, const Chunk& chunk,
                                          const CoordinateTransform* frame, std::istream& in,
                                          const ProgressCallback& progress, std::string& reason,
                                          UnreadableNumbers& unreadable) {
    switch (format) {
        case kFormatXml: {
            auto read = std::make_unique<ReadExchangeFile>();
            return read->read(chunk, in, progress, reason, unreadable) ? std::move(read) : nullptr;
        }
        case kFormatBundler: {
            auto read = std::make_unique<ReadBundler>();
            return readCamerasBundler(chunk, frame, in, read->cameras, &reason) ? std::move(read)
                                                                                : nullptr;
        }
        case kFormatVisionMap: {
            reason = "no camera of the chunk is named by a record of the report";
            auto read = std::make_unique<ReadVisionMap>();
            return readCamerasVisionMap(chunk, in, read->cameras, &unreadable) ? std::move(read)
                                                                               : nullptr;
        }
        case kFormatRzml: {
            auto read = std::make_unique<ReadRzml>();
            return readCamerasRzml(chunk, frame, in, read->cameras, &reason) ? std::move(read)
                                                                             : nullptr;
        }
        case kFormatBal: {
            auto read = std::make_unique<ReadBal>();
            return readCamerasBal(chunk, frame, in, read->cameras, &reason) ? std::move(read)
                                                                            : nullptr;
        }
        default:
            reason = "no reader for format " + std::to_string(format);
            return nullptr;
    }
}

}  // namespace

void TaskImportCameras::visitParams(ParamVisitor& v) {
    visitSinglePath(v, "path", path);
    v.integer("format", format, 0, 6);
    v.paths("distortion_grids", gridPaths, PathsJoin::Semicolons);
}

bool TaskImportCameras::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && whyNotApplicable(chunk).empty();
}

std::string TaskImportCameras::whyNotApplicable(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->cameraCount() == 0 ? "has no cameras" : "";
}

TaskImportCameras::Plan TaskImportCameras::readOpk(const std::shared_ptr<Chunk>& chunk,
                                                   std::istream& in) {
    if (!chunk) {
        throw null_chunk();
    }
    if (!chunk->currentFrame()) {
        throw null_frame();
    }
    const auto labels = camerasByLabel(*chunk);
    const CoordinateSystem crs = chunk->frameBase()->crs();
    Plan plan;
    std::string line;
    for (std::int64_t number = 1; readLine(in, line); ++number) {
        if (line.empty() || line[0] == '#') {
            continue;  // the export's heading lines
        }
        // The export separates its fields by tabs, so that a label may hold blanks; a list
        // written by hand may separate them by runs of spaces.
        const char separator = line.find('\t') != std::string::npos ? '\t' : ' ';
        std::vector<std::string> fields;
        std::istringstream split(line);
        std::string field;
        while (std::getline(split, field, separator)) {
            if (!field.empty()) {
                fields.push_back(field);
            }
        }
        if (fields.size() < 7) {
            continue;
        }
        std::shared_ptr<CameraBase> camera;
        if (const auto it = labels.find(fields[0]); it != labels.end()) {
            camera = it->second;
        } else {
            const auto index =
                static_cast<std::size_t>(static_cast<std::uint32_t>(stringToInt(fields[0]) - 1));
            if (index < chunk->cameraCount()) {
                camera = chunk->cameraAt(index);
            }
        }
        if (!camera) {
            continue;
        }
        // The centre is the reference location as well: one that is no number leaves the line
        // out; angles that are none leave the camera unposed and its reference rotation unset.
        vector3<double> centre;
        vector3<double> angles;
        const bool located = readNumbers(fields, 1, number, centre, plan.unreadable);
        const bool turned = readNumbers(fields, 4, number, angles, plan.unreadable);
        if (!located) {
            ++plan.unreadable.rows;
            continue;
        }
        Pose pose;
        pose.camera = camera;
        pose.setReference = true;
        pose.reference = camera->reference();
        pose.reference.location = centre;
        pose.reference.hasLocation = true;
        pose.reference.hasRotation = turned;
        if (turned) {
            const Matrix3x3 r = opk2mat(angles);
            pose.posed = true;
            pose.transform = mapPose(crs, centre, r);
            Matrix3x3 rt;
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    rt(i, j) = r(j, i);
                }
            }
            pose.reference.rotation = mat2ypr(rt);
        }
        plan.poses.push_back(std::move(pose));
    }
    return plan;
}

TaskImportCameras::Plan TaskImportCameras::readBingo(const std::shared_ptr<Chunk>& chunk,
                                                     std::istream& in,
                                                     const std::vector<std::string>& gridFiles) {
    if (!chunk) {
        throw null_chunk();
    }
    if (!chunk->currentFrame()) {
        throw null_frame();
    }
    std::map<std::string, ZiDistortionGrid> grids;
    for (const std::string& file : gridFiles) {
        ZiDistortionGrid grid;
        const auto cantLoad = [&file](const std::string& why) {
            return std::runtime_error("Can't load distortion grid: " + file + " (" + why + ")");
        };
        if (const std::string unreadable = unreadableFileReason(file); !unreadable.empty()) {
            throw cantLoad(unreadable);
        }
        utf8::ifstream stream(file.c_str());
        if (!stream.is_open()) {
            throw cantLoad("the file cannot be opened");
        }
        if (!readZiDistortionGrid(grid, stream)) {
            throw cantLoad("not a Z/I distortion grid");
        }
        grids[grid.cameraName] = grid;
    }
    const auto labels = camerasByLabel(*chunk);
    const CoordinateSystem crs = chunk->frameBase()->crs();
    Plan plan;
    std::set<std::string> unreadableCameras;  // CAPA records with a field that is no number
    std::string line;
    for (std::int64_t number = 1; readLine(in, line); ++number) {
        if (line.size() < 4 || line[0] == '*') {
            continue;
        }
        const std::string keyword = line.substr(0, 4);
        if (keyword == "ORIA" && line.size() > 104) {
            const std::string photo = cut(line, 4, 16);
            std::shared_ptr<CameraBase> camera;
            std::uint32_t key = 0;
            if (const auto it = labels.find(photo); it != labels.end()) {
                camera = it->second;
            } else if (keyAfterFirst(photo, key)) {
                camera = chunk->cameraByKey(key);
            }
            if (!camera) {
                continue;
            }
            // The record is a pose: a field that is no number (or blank) leaves it out.
            double v[6] = {};
            constexpr std::size_t kColumns[6][2] = {{20, 14}, {34, 14}, {48, 11},
                                                    {59, 10}, {69, 10}, {79, 10}};
            bool read = true;
            for (int i = 0; i < 6; ++i) {
                read = readColumn(line, kColumns[i][0], kColumns[i][1], number, false, v[i],
                                  plan.unreadable) &&
                       read;
            }
            if (!read) {
                ++plan.unreadable.rows;
                continue;
            }
            const double gon = 360.0 / 400.0;
            const double phi = v[3] * gon;
            const double omega = v[4] * gon;
            const double kappa = v[5] * gon;
            // Map coordinates of the chunk's system, as the export writes them in it, with the
            // angles about its local frame at the centre (a local system's is its own axes).
            Pose pose;
            pose.camera = camera;
            pose.posed = true;
            pose.transform = mapPose(crs, {v[0], v[1], v[2]}, pok2mat({phi, omega, kappa}));
            plan.poses.push_back(std::move(pose));
        } else if (keyword == "CAPA" && line.size() > 49) {
            const std::string name = cut(line, 4, 16);
            // The camera constant must be a number; a principal point left blank is 0. A record
            // with one that is no number leaves that camera's calibration as it was.
            double f = 0;
            double x0 = 0;
            double y0 = 0;
            const bool constant = readColumn(line, 20, 10, number, false, f, plan.unreadable);
            const bool x = readColumn(line, 30, 10, number, true, x0, plan.unreadable);
            const bool y = readColumn(line, 40, 10, number, true, y0, plan.unreadable);
            if (!(constant && x && y)) {
                ++plan.unreadable.rows;
                unreadableCameras.insert(name);
                continue;
            }
            unreadableCameras.erase(name);  // a later record replaces an earlier one
            ZiDistortionGrid& grid = grids[name];
            grid.cameraName = name;
            grid.focalLength = f;
            grid.principalPointX = x0;
            grid.principalPointY = y0;
        }
    }
    for (const std::string& name : unreadableCameras) {
        grids.erase(name);
    }
    std::map<std::string, std::shared_ptr<Sensor>> sensors;
    for (const std::shared_ptr<Sensor>& sensor : chunk->sensors()) {
        sensors[sensor->label()] = sensor;
    }
    for (auto& [name, grid] : grids) {
        std::shared_ptr<Sensor> sensor;
        std::uint32_t key = 0;
        if (const auto it = sensors.find(name); it != sensors.end()) {
            sensor = it->second;
        } else if (keyAfterFirst(name, key)) {
            sensor = chunk->sensorByKey(key);
        }
        if (!sensor) {
            continue;
        }
        grid.width = sensor->width(0);
        grid.height = sensor->height(0);
        const auto [pw, ph] = sensor->pixelSize(0);
        grid.pixelWidth = pw;
        grid.pixelHeight = ph;
        plan.calibrations.push_back({sensor, convertFromZiGrid(grid)});
    }
    return plan;
}

std::vector<std::string> TaskImportCameras::chunkInputs(const std::shared_ptr<Chunk>& chunk) const {
    if (!chunk || path.empty()) {
        return {};
    }
    std::vector<std::string> inputs{chunkOutputPath(path, standInFor ? standInFor : chunk, "path")};
    if (format == kFormatBingo) {
        inputs.insert(inputs.end(), gridPaths.begin(), gridPaths.end());
    }
    return inputs;
}

void TaskImportCameras::applyToChunk(const std::shared_ptr<Chunk>& chunk,
                                     const ProgressCallback& progress) {
    validateParams();
    unreadable = UnreadableNumbers();
    if (!chunk) {
        throw null_chunk();
    }
    // A file named by a map from outside stays inside the network root.
    const std::string file = chunkOutputPath(path, standInFor ? standInFor : chunk, "path");
    const auto refused = [&file](const std::string& why) {
        return std::runtime_error("Can't import file: " + file + " (" + why + ")");
    };
    // The whole file is read before anything changes: one that cannot be opened, or passes a
    // bound (refused by its size before it is read, or as it grows past it), fails with the chunk
    // as it was.
    const std::runtime_error overLimit = refused(inputLimitMessage("the file", kMaxFileBytes));
    if (const std::string unreadable = unreadableFileReason(file); !unreadable.empty()) {
        throw refused(unreadable);
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(file), error);
    if (error) {
        throw refused(error.message());
    }
    if (size > kMaxFileBytes) {
        throw overLimit;
    }
    const auto mode = format == kFormatXml ? std::ios::in | std::ios::binary : std::ios::in;
    utf8::ifstream stream(file.c_str(), mode);
    if (!stream.is_open()) {
        throw refused("the file cannot be opened");
    }
    LimitedInput in(stream, kMaxFileBytes);
    const bool parsedHere = format == kFormatOpk || format == kFormatBingo;
    Plan plan;
    std::string bytes;  // the text of the formats read into memory first
    if (parsedHere) {
        // Parsed as they are read: a stop asked meanwhile ends the input, and comes out here.
        const ProgressAdaptor parsing(progress, 0, kParseEnd);
        ProgressInput watched(in, size, parsing);
        plan =
            format == kFormatOpk ? readOpk(chunk, watched) : readBingo(chunk, watched, gridPaths);
        watched.rethrowStop();
        if (in.exceeded()) {
            throw overLimit;
        }
        if (watched.bad()) {
            throw refused("a line is longer than " + std::to_string(kMaxLineBytes) + " bytes");
        }
    } else {
        bytes = readAll(in, size, ProgressAdaptor(progress, 0, kReadEnd));
        if (in.exceeded()) {
            throw overLimit;
        }
    }
    stream.close();

    // A file that poses no camera of the chunk (empty, zeros, another format's bytes) would
    // only clear the alignment: refused, the chunk as it was.
    // A file whose poses are all fields that are no number says so too.
    const auto noPose = [&refused](const UnreadableNumbers& numbers) {
        return refused("no pose of a camera of the chunk in it" +
                       (numbers.empty() ? std::string() : "; " + numbers.message()));
    };
    if (parsedHere) {
        unreadable = plan.unreadable;
        if (std::none_of(plan.poses.begin(), plan.poses.end(),
                         [](const Pose& pose) { return pose.posed; })) {
            throw noPose(unreadable);
        }
    }

    // A chunk that the world already places (a transform, or part of one: levelled, scaled,
    // georeferenced) reads the file in the frame the export writes: Bundler, BAL and RZML files
    // in its exchange frame, OPK and BINGO files in its system, whose world coordinates its
    // transform reaches. It keeps its transform and system, so that what the export wrote comes
    // back where it was, and the products in its frame or system (DEM, orthomosaic, tiled model)
    // stay in register with the cameras. A VisionMap report, which nothing here writes, is
    // placed by the references as before.
    const ChunkTransform placedBy = chunk->frameBase()->transform();
    const bool placed = format != kFormatVisionMap &&
                        (placedBy.hasTranslation || placedBy.hasRotation || placedBy.hasScale);
    const CoordinateTransform exchangeFrame = cameraExchangeFrame(*chunk);
    const CoordinateTransform* fileFrame = placed ? &exchangeFrame : nullptr;
    const CoordinateTransform world(placedBy.matrix());

    // A BAL file numbers the cameras that were aligned when it was written, and its reader
    // finds them by their poses: cleared first, no camera would be left to take the file.
    const bool keepPoses = format == kFormatBal;
    std::unique_ptr<ReadCameras> read;
    if (!parsedHere) {
        const std::shared_ptr<Frame> current = chunk->currentFrame();
        if (!current) {
            throw null_frame();
        }
        // The text is parsed once, against the chunk, which the read leaves as it is; a stop
        // asked meanwhile ends its input, and comes out here before anything changes.
        {
            internal::ByteInputStream text(bytes.data(), bytes.size());
            const ProgressAdaptor parsing(progress, kReadEnd, kParseEnd);
            ProgressInput watched(text, bytes.size(), parsing);
            std::string why;
            UnreadableNumbers unread;
            read = readInMemory(format, *chunk, fileFrame, watched, parsing, why, unread);
            watched.rethrowStop();
            if (!read) {
                throw refused((why.empty() ? "its reader refused it" : why) +
                              (unread.empty() ? std::string() : "; " + unread.message()));
            }
            unreadable = unread;
        }
        std::string().swap(bytes);  // what was read holds what the change needs
        // What was read goes first onto a copy of the chunk (its current frame only) cleared as
        // the chunk will be, and only once the copy has taken it whole onto the chunk itself.
        const std::shared_ptr<Chunk> trial = chunk->copyFrames(KeySet{current->key});
        clearOrientation(*trial, keepPoses);
        std::string why;
        if (!read->applyTo(*trial, false, why)) {
            throw refused(why.empty() ? "its reader refused it" : why);
        }
        // A BAL file keeps the poses it finds; the others are their poses. The exchange file
        // may carry sensors, references and markers alone: taken by a chunk that has no pose to
        // lose, refused by an aligned one, whose alignment it would only clear (a marker
        // export chosen by mistake).
        const auto posed = [](const std::vector<std::shared_ptr<CameraBase>>& cameras) {
            return std::any_of(cameras.begin(), cameras.end(),
                               [](const auto& camera) { return camera->hasTransform(); });
        };
        if (!keepPoses && !posed(trial->cameras()) &&
            (format != kFormatXml || posed(chunk->cameras()))) {
            throw noPose(unreadable);
        }
        // A Bundler file brings its tie points with their image positions: cameras that do not
        // see them where it says would leave a chunk no view can show whole.
        if (format == kFormatBundler) {
            const auto [share, pixels] = medianTiePointError(*trial->currentFrame());
            if (share > kMaxTiePointError) {
                throw refused("its cameras see its tie points " + oneDecimal(pixels) +
                              " pixels from where it says (the median of the cameras' RMS "
                              "errors), more than " +
                              oneDecimal(100 * kMaxTiePointError) +
                              " % of the image diagonal: its coordinates do not fit its cameras, "
                              "as in a file written in degrees");
            }
        }
    }

    // The last moment a stop leaves the chunk as it was; from here on the import is made whole.
    progress.setProgress(kBeforeTheChange);
    progress.checkAborted();
    clearOrientation(*chunk, keepPoses);
    if (parsedHere) {
        for (const Pose& pose : plan.poses) {
            if (pose.posed) {
                pose.camera->setTransform(placed ? world.inverseTransformPose(pose.transform)
                                                 : pose.transform);
            }
            if (pose.setReference) {
                pose.camera->setReference(pose.reference);
            }
        }
        for (const SensorCalibration& s : plan.calibrations) {
            s.sensor->setCalibration(s.calibration, 0);
        }
    } else {
        std::string why;
        if (!read->applyTo(*chunk, true, why)) {
            throw refused(why.empty() ? "its reader refused it" : why);
        }
    }
    if (!standInFor) {
        logUnreadableNumbers(importName(format) + " " + file, unreadable);
    }
    if (format == kFormatXml) {
        return;
    }
    if (placed) {
        chunk->resetRegion();
        return;
    }
    vector3<double> mean{0, 0, 0};
    std::size_t posed = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        if (camera->hasTransform()) {
            const vector3<double> c = camera->center(0);
            mean = {mean.x + c.x, mean.y + c.y, mean.z + c.z};
            ++posed;
        }
    }
    if (posed > 0) {
        const double n = static_cast<double>(posed);
        mean = {mean.x / n, mean.y / n, mean.z / n};
    }
    Matrix4x4 m = Matrix4x4::identity();
    m(0, 3) = -mean.x;
    m(1, 3) = -mean.y;
    m(2, 3) = -mean.z;
    for (const std::shared_ptr<CameraBase>& camera : chunk->cameras()) {
        if (camera->hasTransform()) {
            camera->setTransform(m * camera->storedTransform());
        }
    }
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        if (!cloud || !cloud->points()) {
            continue;
        }
        auto points = PointCloud::copyPoints(*cloud->points());
        for (PointCloud::Point& p : points->elements) {
            p.coord[0] -= static_cast<float>(mean.x);
            p.coord[1] -= static_cast<float>(mean.y);
            p.coord[2] -= static_cast<float>(mean.z);
        }
        cloud->setPoints(points);
    }
    if (format == kFormatBundler) {
        // A Bundler file holds local coordinates. A georeferenced chunk whose references place
        // the imported cameras keeps its system, as an alignment would: its references, and the
        // products in that system, stay where they are. Only otherwise do the file's coordinates
        // become the chunk's, in the local system.
        const CoordinateSystem crs = chunk->frameBase()->crs();
        if (crs.isValid() && !crs.isLocal() && updateTransform(chunk) == ReferenceFit::Similarity) {
            chunk->resetRegion();
            return;
        }
        CoordinateSystem local;
        if (!local.init("LOCAL")) {
            throw std::logic_error("the local coordinate system is unknown");
        }
        chunk->setCrs(local);
        ChunkTransform t;
        Matrix4x4 back = Matrix4x4::identity();
        back(0, 3) = mean.x;
        back(1, 3) = mean.y;
        back(2, 3) = mean.z;
        t.setMatrix(back);
        chunk->setTransform(t);
        // The file's coordinates are the chunk's now: a fit to references that place nothing
        // would only drop the translation just set, moving every camera off them.
        chunk->resetRegion();
        return;
    }
    chunk->resetRegion();
    updateTransform(chunk);
}

}  // namespace orb
