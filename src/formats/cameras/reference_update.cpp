/*
 * Moves a chunk to another coordinate system in two phases that share nothing but the
 * ReferenceUpdate passed between them. The first reads the chunk through a const reference, fills
 * a private copy of the update and hands it back once the last location has converted. Its helpers
 * signal a refusal by throwing, and one catch turns that into the message and a false result. The
 * second phase writes records, flags and new markers to the chunk and changes its system last.
 */
#include "formats/cameras/reference_update.h"

#include <cmath>
#include <exception>
#include <set>
#include <stdexcept>

#include "crs/projections.h"
#include "document/model/chunk.h"
#include "document/model/frame_base.h"

namespace orb {

namespace {

// Chunk::notifyModified's code for a change of the marker list.
constexpr std::uint32_t kMarkersChanged = 8;

// How a system is named in a message.
std::string systemName(const CoordinateSystem& crs) {
    if (!crs.isValid()) {
        return "no coordinate system";
    }
    const std::string name = crs.name();
    return name.empty() ? (crs.isLocal() ? "a local system" : "an unnamed system") : name;
}

// Why a location cannot go from `source` into `target`, or "" when it can: a local system has no
// place on the earth, and a datum without a known shift has no way onto another.
std::string whyNotConvertible(const CoordinateSystem& source, const CoordinateSystem& target) {
    // Validity comes first, so the local and datum questions below are put to two valid systems.
    if (!source.isValid() || !target.isValid()) {
        return "the chunk has no coordinate system to convert from";
    }
    if (source.isLocal() != target.isLocal()) {
        return "a local system has no place on the earth";
    }
    // Two local systems skip the datum test and go straight to the transform.
    if (!source.isLocal() && !isDatumTransformSupported(source.datum(), target.datum())) {
        return "no transformation between the two datums is known";
    }
    return "";
}

// The location in `target`; a refusal of the transform, or a point that is no finite one,
// throws.
vector3<double> converted(const vector3<double>& location, bool hasAltitude,
                          const CoordinateSystem& source, const CoordinateSystem& target) {
    vector3<double> out = CoordinateSystem::transform(location, source, target);
    // Tested before z is cleared, so an infinite height refuses the point even for a camera
    // without an altitude.
    if (!std::isfinite(out.x) || !std::isfinite(out.y) || !std::isfinite(out.z)) {
        throw std::runtime_error("it lands on no finite point");
    }
    if (!hasAltitude) {
        out.z = 0;  // no altitude was measured: none is made up by the vertical datum
    }
    return out;
}

}  // namespace

bool convertUntouched(const Chunk& chunk, const CoordinateSystem& crs, ReferenceUpdate& update,
                      std::string* error) {
    const CoordinateSystem source = chunk.frameBase()->crs();
    if (source == crs) {
        return true;
    }
    // Matched by object, not by label. A camera that appears just in enabledCameras is not in this
    // set, so its location is still converted.
    std::set<const CameraBase*> givenCameras;
    for (const auto& [camera, record] : update.cameras) {
        givenCameras.insert(camera.get());
    }
    std::set<const MarkerBase*> givenMarkers;
    for (const auto& [marker, record] : update.markers) {
        givenMarkers.insert(marker.get());
    }
    // Found once but thrown in the loops, at the first location that needs converting: a chunk
    // without locations may go into any system.
    const std::string refused = whyNotConvertible(source, crs);
    ReferenceUpdate done = update;
    std::string entity;
    try {
        for (const auto& camera : chunk.cameras()) {
            CameraReference ref = camera->reference();
            if (givenCameras.count(camera.get()) != 0 || !ref.hasLocation) {
                continue;
            }
            // Set before anything below can throw, since the catch names the entity from it.
            entity = "camera \"" + camera->label() + "\"";
            if (!refused.empty()) {
                throw std::runtime_error(refused);
            }
            ref.location = converted(ref.location, ref.hasAltitude, source, crs);
            done.cameras.emplace_back(camera, ref);
        }
        for (const auto& marker : chunk.markers()) {
            MarkerReference ref = marker->reference();
            if (givenMarkers.count(marker.get()) != 0 || !ref.hasLocation) {
                continue;
            }
            entity = "marker \"" + marker->label() + "\"";
            if (!refused.empty()) {
                throw std::runtime_error(refused);
            }
            // A marker's record has no altitude flag here, so its converted z is kept.
            ref.location = converted(ref.location, true, source, crs);
            done.markers.emplace_back(marker, ref);
        }
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = "the reference of " + entity + " can't be converted from " +
                     systemName(source) + " into " + systemName(crs) + ": " + e.what();
        }
        return false;
    }
    update = std::move(done);
    return true;
}

void commitReferenceUpdate(Chunk& chunk, const CoordinateSystem& crs,
                           const ReferenceUpdate& update) {
    for (const auto& [camera, record] : update.cameras) {
        camera->setReference(record);
    }
    for (const auto& [camera, enabled] : update.enabledCameras) {
        camera->setEnabled(enabled);
    }
    for (const auto& [marker, record] : update.markers) {
        marker->setReference(record);
    }
    if (!update.newMarkers.empty()) {
        // The earlier state is kept and put back, so a caller who had already blocked
        // notifications stays blocked. Fifty new markers lead to one notifyModified call.
        const bool wasBlocked = chunk.blockNotifications(true);
        std::size_t created = 0;
        for (const auto& [label, record] : update.newMarkers) {
            const auto marker = chunk.addMarker();
            if (marker) {
                marker->setReference(record);
                marker->setLabel(label);
                ++created;
            }
        }
        chunk.blockNotifications(wasBlocked);
        // Comes after the state is restored, or the announcement would itself be held back.
        // Nothing is announced when addMarker gave no marker.
        if (created != 0) {
            chunk.notifyModified(kMarkersChanged);
        }
    }
    chunk.setCrs(crs);
}

// The update is taken by value: the converted records are added to this copy, not to the caller's
// object.
bool installReferenceUpdate(Chunk& chunk, const CoordinateSystem& crs, ReferenceUpdate update,
                            std::string* error) {
    if (!convertUntouched(chunk, crs, update, error)) {
        return false;
    }
    commitReferenceUpdate(chunk, crs, update);
    return true;
}

}  // namespace orb
