#include "commands/framework/reference_import.h"

#include <fstream>

#include "document/model/chunk.h"
#include "document/model/camera_base.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"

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
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("Can't open file: " + path);
    }
    // Read first, label after: a failed read must not relabel the old references.
    if (!importReferenceCsv(options, in, chunk.get())) {
        return fail("Can't read reference data from " + path);
    }
    chunk->setCrs(crs);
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
    const CoordinateSystem source = chunk->frameBase()->crs();
    const auto cameras = chunk->cameras();
    const auto markers = chunk->markers();
    std::vector<CameraReference> cameraRefs;
    std::vector<MarkerReference> markerRefs;
    std::string entity;
    try {
        for (const auto& camera : cameras) {
            entity = "camera \"" + camera->label() + "\"";
            CameraReference ref = camera->reference();
            if (ref.hasLocation) {
                ref.location = CoordinateSystem::transform(ref.location, source, target);
            }
            cameraRefs.push_back(ref);
        }
        for (const auto& marker : markers) {
            entity = "marker \"" + marker->label() + "\"";
            MarkerReference ref = marker->reference();
            if (ref.hasLocation) {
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

}  // namespace orb
