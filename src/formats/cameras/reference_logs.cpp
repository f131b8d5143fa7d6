// TEL telemetry and the Bramor and MAVinci flight logs.
#include "formats/cameras/reference_logs.h"

#include <array>
#include <istream>
#include <ostream>
#include <sstream>
#include <utility>

#include "crs/coordinate_system.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "formats/cameras/reference_csv.h"
#include "formats/cameras/reference_numbers.h"
#include "formats/cameras/reference_update.h"
#include "foundation/input_files.h"
#include "foundation/staged_file.h"
#include "foundation/text_form.h"
#include "foundation/utf8_stream.h"

namespace orb {

namespace {

constexpr const char* kWgs84 = "EPSG::4326";

// The photo's file name up to its first ".".
std::string telName(const std::string& path) {
    std::string name = path;
    for (char& c : name) {
        c = c == '\\' ? '/' : c;
    }
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
        name.resize(dot);
    }
    return name;
}

bool telText(const Chunk& chunk, std::string& text) {
    const auto frame = chunk.currentFrame();
    const CoordinateSystem crs = chunk.frameBase()->crs();
    if (!frame || !crs.isValid() || crs.isLocal()) {
        return false;
    }
    const CoordinateSystem wgs84(kWgs84);
    std::ostringstream out;
    out << "version=1\n#longitude and latitude - in degrees\n#name\tutc\tlongitude\tlatitude"
           "\theight\n";
    for (const auto& camera : frame->cameras()) {
        const CameraReference r = camera->base()->reference();
        const auto photo = camera->photo(0);
        if (!r.hasLocation || !photo) {
            continue;
        }
        const auto meta = photo->meta();
        const vector3<double> p =
            crs == wgs84 ? r.location : CoordinateSystem::transform(r.location, crs, wgs84);
        out << telName(photo->path()) << '\t' << (meta ? meta->value("Exif/DateTime") : "") << '\t'
            << toStringRoundTrip(p.x, 6) << '\t' << toStringRoundTrip(p.y, 6) << '\t'
            << (r.hasAltitude ? toStringRoundTrip(p.z, 6) : std::string()) << '\n';
    }
    text = out.str();
    return true;
}

// Installs what a log located in WGS 84, the system of its values, with every location it
// leaves out converted into WGS 84, so that no number of the old system is read as a longitude.
// A log that located nothing changes nothing, but in a chunk that holds no location (one without
// cameras): it waits in WGS 84 for the photos the log describes, losing nothing. A location that
// cannot be converted refuses the log (logged), the chunk unchanged.
bool installLog(Chunk& chunk, ReferenceUpdate update) {
    if (update.locatesNothing() && chunk.holdsReferenceLocation()) {
        return true;
    }
    std::string why;
    if (!installReferenceUpdate(chunk, CoordinateSystem(kWgs84), std::move(update), &why)) {
        logReferenceRefusal(why);
        return false;
    }
    return true;
}

// The whole field as a number; one that is no number is counted at `line`.
bool readNumber(const std::string& text, std::int64_t line, double& value,
                UnreadableNumbers& unreadable) {
    const FieldReading reading = readNumberField(text, value);
    if (reading == FieldReading::NotANumber) {
        unreadable.add(line, text);
    }
    return reading == FieldReading::Number;
}

// The three fields of `columns` as x, y and z: true when all three are numbers (each field that
// is none counted); `value` zero otherwise.
bool readNumbers(const std::array<std::size_t, 3>& columns, const std::vector<std::string>& fields,
                 std::int64_t line, vector3<double>& value, UnreadableNumbers& unreadable) {
    const bool x = readNumber(fields[columns[0]], line, value.x, unreadable);
    const bool y = readNumber(fields[columns[1]], line, value.y, unreadable);
    const bool z = readNumber(fields[columns[2]], line, value.z, unreadable);
    if (!(x && y && z)) {
        value = vector3<double>();
        return false;
    }
    return true;
}

// Reads the file through `import`; a refusal becomes the exception that says why.
template <class Import>
bool fromPath(const std::string& path, Chunk* chunk, Import import) {
    const ReferenceRefusals refusals;
    utf8::ifstream in;
    const bool read = openReferenceFile(path, in) && import(in, chunk);
    refusals.raise();
    return read;
}

}  // namespace

bool exportReferenceTel(std::ostream& out, const Chunk* chunk) {
    std::string text;
    if (!out || chunk == nullptr || !telText(*chunk, text)) {
        return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    return static_cast<bool>(out);
}

bool exportReferenceTel(const std::string& path, const Chunk* chunk) {
    std::string text;
    if (chunk == nullptr || !telText(*chunk, text)) {
        return false;
    }
    return replaceFileWithBytes(path, text);
}

bool importReferenceTel(std::istream& in, Chunk* chunk, UnreadableNumbers& unreadable) {
    if (chunk == nullptr) {
        return false;
    }
    ReferenceImportOptions options;
    options.delimiter = "\t";
    options.skipRows = 1;
    options.labelColumn = 0;
    options.xColumn = 2;
    options.yColumn = 3;
    options.zColumn = 4;
    options.hasRotation = true;
    options.rotationColumns = {7, 5, 6};
    options.ignoreExtension = true;
    options.requireRows = true;  // a log without a record is no telemetry
    ReferenceUpdate update;
    const bool read = readReferenceCsv(options, in, chunk, update);
    unreadable = options.unreadable;
    return read && installLog(*chunk, std::move(update));
}

bool importReferenceMavinci(std::istream& in, Chunk* chunk, UnreadableNumbers& unreadable) {
    if (chunk == nullptr) {
        return false;
    }
    ReferenceImportOptions options;
    options.delimiter = " ";
    options.enabledColumn = 0;
    options.labelColumn = 2;
    options.xColumn = 4;
    options.yColumn = 5;
    options.zColumn = 13;
    options.hasRotation = true;
    options.rotationColumns = {7, 8, 9};
    options.applyToMarkers = false;
    options.requireRows = true;
    ReferenceUpdate update;
    const bool read = readReferenceCsv(options, in, chunk, update);
    unreadable = options.unreadable;
    return read && installLog(*chunk, std::move(update));
}

bool importReferenceBramor(std::istream& source, Chunk* chunk, UnreadableNumbers& unreadable) {
    LimitedInput in(source, kMaxReferenceTextBytes);
    if (!in || chunk == nullptr) {
        return false;
    }
    std::vector<CameraReference> records;
    std::size_t kept = 0;  // usable lines, also those beyond the chunk's cameras
    bool accuracyDiffers = false;
    UnreadableNumbers numbers;
    std::string line;
    const std::size_t cameras = chunk->cameraCount();
    for (std::int64_t index = 1; readTextLine(in, line); ++index) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, ' ');) {
            if (!field.empty()) {
                fields.push_back(field);
            }
        }
        if (fields.size() < 12) {
            continue;
        }
        CameraReference r;
        double accuracy = 0;
        // A location that is no number leaves the line out (it gives no camera a place in the
        // order); an angle or the accuracy that is none leaves that part unset.
        const std::size_t before = numbers.fields;
        r.hasLocation =
            readNumbers({2, 3, fields.size() >= 13 ? 12U : 4U}, fields, index, r.location, numbers);
        if (!r.hasLocation) {
            numbers.rows += numbers.fields != before ? 1 : 0;
            continue;
        }
        r.hasRotation = readNumbers({8, 9, 10}, fields, index, r.rotation, numbers);
        r.hasAccuracy = readNumber(fields[5], index, accuracy, numbers);
        r.accuracy =
            r.hasAccuracy ? vector3<double>{accuracy, accuracy, accuracy} : vector3<double>();
        r.enabled = fromString<int>(fields[0]) != 0;
        ++kept;
        accuracyDiffers = accuracyDiffers || fields[5] != fields[8];
        if (records.size() < cameras) {
            records.push_back(r);  // lines beyond the cameras count for the accuracy column only
        }
    }
    unreadable = numbers;
    if (refuseOverlongReference(in)) {
        return false;
    }
    if (kept == 0) {
        logReferenceRefusal(
            "no record: no line of 12 or more fields holds a location of three numbers");
        return false;
    }
    logUnreadableNumbers("reference import", numbers);
    ReferenceUpdate update;
    for (std::size_t i = 0; i < records.size(); ++i) {
        CameraReference r = records[i];
        if (!accuracyDiffers) {
            // Field 5 repeats the yaw in every line: this log carries no accuracy.
            r.hasAccuracy = false;
        }
        const auto camera = chunk->cameraAt(i);
        update.cameras.emplace_back(camera, r);
        update.enabledCameras.emplace_back(camera, r.enabled);
    }
    return installLog(*chunk, std::move(update));
}

bool importReferenceTel(std::istream& in, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceTel(in, chunk, unreadable);
}

bool importReferenceMavinci(std::istream& in, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceMavinci(in, chunk, unreadable);
}

bool importReferenceBramor(std::istream& in, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceBramor(in, chunk, unreadable);
}

bool importReferenceTel(const std::string& path, Chunk* chunk, UnreadableNumbers& unreadable) {
    return fromPath(path, chunk, [&](std::istream& in, Chunk* c) {
        return importReferenceTel(in, c, unreadable);
    });
}

bool importReferenceBramor(const std::string& path, Chunk* chunk, UnreadableNumbers& unreadable) {
    return fromPath(path, chunk, [&](std::istream& in, Chunk* c) {
        return importReferenceBramor(in, c, unreadable);
    });
}

bool importReferenceMavinci(const std::string& path, Chunk* chunk, UnreadableNumbers& unreadable) {
    return fromPath(path, chunk, [&](std::istream& in, Chunk* c) {
        return importReferenceMavinci(in, c, unreadable);
    });
}

bool importReferenceTel(const std::string& path, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceTel(path, chunk, unreadable);
}

bool importReferenceBramor(const std::string& path, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceBramor(path, chunk, unreadable);
}

bool importReferenceMavinci(const std::string& path, Chunk* chunk) {
    UnreadableNumbers unreadable;
    return importReferenceMavinci(path, chunk, unreadable);
}

}  // namespace orb
