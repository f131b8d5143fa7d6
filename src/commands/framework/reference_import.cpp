#include "commands/framework/reference_import.h"

#include <map>

#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_reference.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/input_files.h"
#include "foundation/utf8_stream.h"

namespace orb {

bool importReferenceFile(const std::shared_ptr<Chunk>& chunk, const std::string& path,
                         const CoordinateSystem& crs, ReferenceImportOptions& options,
                         std::string* error) {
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
    // Read first, label after: a failed read must not relabel the old references.
    if (!importReferenceCsv(options, in, chunk.get())) {
        return fail("Can't read reference data from " + path +
                    (options.error.empty() ? "" : ": " + options.error));
    }
    chunk->setCrs(crs);
    return true;
}

namespace {

// Converts every location into `target` on copies, taking a camera's new record from `given`
// where it holds one (already in `target`), then installs them all and the system.
bool convertWith(const std::shared_ptr<Chunk>& chunk, const CoordinateSystem& target,
                 const std::map<const CameraBase*, CameraReference>& given, std::string* error) {
    if (!chunk) {
        if (error != nullptr) {
            *error = "No chunk";
        }
        return false;
    }
    const CoordinateSystem source = chunk->frameBase()->crs();
    const bool same = source == target;
    const auto cameras = chunk->cameras();
    const auto markers = chunk->markers();
    std::vector<CameraReference> cameraRefs;
    std::vector<MarkerReference> markerRefs;
    std::string entity;
    try {
        for (const auto& camera : cameras) {
            entity = "camera \"" + camera->label() + "\"";
            const auto it = given.find(camera.get());
            if (it != given.end()) {
                cameraRefs.push_back(it->second);
                continue;
            }
            CameraReference ref = camera->reference();
            if (ref.hasLocation && !same) {
                ref.location = CoordinateSystem::transform(ref.location, source, target);
            }
            cameraRefs.push_back(ref);
        }
        for (const auto& marker : markers) {
            entity = "marker \"" + marker->label() + "\"";
            MarkerReference ref = marker->reference();
            if (ref.hasLocation && !same) {
                ref.location = CoordinateSystem::transform(ref.location, source, target);
            }
            markerRefs.push_back(ref);
        }
    } catch (const std::exception& e) {
        if (error != nullptr) {
            *error = "Can't convert the reference of " + entity + ": " + e.what();
        }
        return false;
    }
    // Everything converted: commit.
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        cameras[i]->setReference(cameraRefs[i]);
    }
    for (std::size_t i = 0; i < markers.size(); ++i) {
        markers[i]->setReference(markerRefs[i]);
    }
    chunk->setCrs(target);
    return true;
}

}  // namespace

bool convertReferences(const std::shared_ptr<Chunk>& chunk, const CoordinateSystem& target,
                       std::string* error) {
    return convertWith(chunk, target, {}, error);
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
    std::map<const CameraBase*, CameraReference> fromExif;
    if (chunk) {
        for (const std::shared_ptr<Frame>& frame : chunk->framesNoLoad()) {
            for (const auto& camera : frame->cameras()) {
                const std::shared_ptr<Photo> photo = camera->photo(0);
                const std::shared_ptr<MetaData> meta = photo ? photo->meta() : nullptr;
                if (!meta || fromExif.count(camera->base().get()) != 0) {
                    continue;
                }
                const CameraReference ref = referenceFromExif(*meta, loadRotation, loadAccuracy);
                if (ref.hasLocation) {
                    fromExif[camera->base().get()] = ref;
                }
            }
        }
    }
    return convertWith(chunk, wgs84, fromExif, error);
}

}  // namespace orb
