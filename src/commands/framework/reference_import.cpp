/*
 * Brings reference locations into a chunk from a text file or from photo metadata, or converts
 * those it has into another coordinate system. Each way collects its new values in a
 * ReferenceUpdate, has the references it does not replace converted into the target system, and
 * commits last. That order is what keeps a failed import from leaving the chunk in two systems.
 */
#include "commands/framework/reference_import.h"

#include <set>
#include <utility>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "formats/cameras/reference_update.h"
#include "foundation/input_files.h"
#include "foundation/utf8_stream.h"

namespace orb {

bool importReferenceFile(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                         const CoordinateSystem& crs, ReferenceImportOptions& options,
                         std::string* error, const UnmatchedRowChoice& makeMarker) {
    // `error` may be null, so each failure goes through this check.
    auto fail = [&](const std::string& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (!chunk) {
        return fail("No chunk");
    }
    if (const std::string refused = nonRegularFileMessage(path); !refused.empty()) {
        return fail(refused);  // a FIFO would hold the interface, a device never end
    }
    utf8::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("Can't open file: " + path);
    }
    // Read, convert, then commit: nothing changes before every reference has its place in the
    // file's system.
    ReferenceUpdate update;
    if (!readReferenceCsv(options, in, chunk.get(), update)) {
        return fail("Can't read reference data from " + path +
                    (options.error.empty() ? "" : ": " + options.error));
    }
    // Taken before markers are added to the update, because the two cases convert at different
    // times: with located references right away, without them only once a new marker needs the
    // system.
    const bool located = !update.locatesNothing();
    std::string why;
    // A chunk that cannot take the file's system says so before any question is asked.
    if (located && !convertUntouched(*chunk, crs, update, &why)) {
        return fail(why);
    }
    if (makeMarker) {
        for (const auto& [label, row] : options.unmatched) {  // std::map: label order
            if (!makeMarker(label)) {
                continue;
            }
            MarkerReference ref;
            ref.location = row.location;
            ref.hasLocation = row.hasLocation;
            // A row without accuracy gives a zero vector with `hasAccuracy` false, so the flag
            // must be read before the value.
            ref.accuracy = row.hasLocationAccuracy ? row.locationAccuracy : vector3<double>();
            ref.hasAccuracy = row.hasLocationAccuracy;
            ref.enabled = true;
            // The row is already in `crs`, so the new marker needs no conversion.
            update.newMarkers.emplace_back(label, ref);
        }
    }
    if (!located) {
        if (update.newMarkers.empty()) {
            return true;  // the file placed nothing: the chunk keeps its system too
        }
        if (!convertUntouched(*chunk, crs, update, &why)) {
            return fail(why);
        }
    }
    commitReferenceUpdate(*chunk, crs, update);
    return true;
}

bool convertReferences(const std::shared_ptr<Chunk>& chunk, const CoordinateSystem& target,
                       std::string* error) {
    if (!chunk) {
        if (error != nullptr) {
            *error = "No chunk";
        }
        return false;
    }
    // The update is empty, so it replaces no reference and all of them are converted.
    return installReferenceUpdate(*chunk, target, ReferenceUpdate(), error);
}

bool importExifReference(const std::shared_ptr<Chunk>& chunk, bool loadRotation, bool loadAccuracy,
                         std::string* error) {
    CoordinateSystem wgs84;
    if (!wgs84.init("EPSG::4326")) {
        if (error != nullptr) {
            *error = "No EPSG::4326 system";
        }
        return false;
    }
    if (!chunk) {
        if (error != nullptr) {
            *error = "No chunk";
        }
        return false;
    }
    ReferenceUpdate fromExif;
    std::set<const CameraBase*> seen;
    for (const std::shared_ptr<Frame>& frame : chunk->framesNoLoad()) {
        for (const auto& camera : frame->cameras()) {
            const std::shared_ptr<Photo> photo = camera->photo(0);
            const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
            // A camera has one reference for all frames, so the first frame whose photo gives a
            // location wins.
            if (!meta || seen.count(camera->base().get()) != 0) {
                continue;
            }
            const CameraReference ref = referenceFromExif(*meta, loadRotation, loadAccuracy);
            // A camera without a location is not marked as seen, so a later frame can still supply
            // it; failing that, its old reference is converted.
            if (ref.hasLocation) {
                seen.insert(camera->base().get());
                fromExif.cameras.emplace_back(camera->base(), ref);
            }
        }
    }
    return installReferenceUpdate(*chunk, wgs84, std::move(fromExif), error);
}

}  // namespace orb
