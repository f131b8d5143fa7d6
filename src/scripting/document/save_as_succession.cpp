/*
 * Builds the map that lets objects a script took from a document follow it when it goes on as
 * another workspace. saveAsSuccession walks the old workspace downwards, from chunks to frames to
 * what a frame holds, and looks up each counterpart in the new one by key, or by id inside shapes.
 * A chunk, frame, camera, marker or scalebar without a counterpart is passed over together with
 * what hangs below it. Parts not loaded on the old side are not descended into. All pairs gather
 * in one PySuccession, which is passed down by reference and returned at the end.
 */
#include "scripting/document/internal/save_as_succession.h"

#include <vector>

#include "dem/elevation.h"
#include "dense/storage/dense_cloud.h"
#include "document/components/depth_maps.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/model/camera.h"
#include "document/model/camera_base.h"
#include "document/model/camera_group.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"
#include "document/model/frame_base.h"
#include "document/model/marker.h"
#include "document/model/photo.h"
#include "document/model/scalebar.h"
#include "document/model/sensor.h"
#include "ortho/orthomosaic.h"
#include "project/loading/workspace.h"

namespace orb::internal {

namespace {

// Pairs each element of `before` with the element of `after` that `find` gives for its key.
template <class T, class Find>
void pairByKey(PySuccession& s, const std::vector<std::shared_ptr<T>>& before, Find&& find) {
    for (const auto& element : before) {
        if (element != nullptr) {
            s.add(element, find(element->key));
        }
    }
}

// An owner of metadata, under the type MetaData objects keep it as.
template <class T>
void addOwner(PySuccession& s, const std::shared_ptr<T>& before, const std::shared_ptr<T>& after) {
    // Either side may be missing, such as a photo on a plane that the new camera lacks. Such a
    // pair is dropped here, so callers pass lookup results on without testing them.
    if (before != nullptr && after != nullptr) {
        s.add(std::shared_ptr<void>(before), std::shared_ptr<void>(after));
    }
}

// Covers markers and scalebars as well as cameras. Each is entered twice, once as itself and once
// through its base, which is the owner registered for metadata.
void pairCameras(PySuccession& s, const Frame& before, const Frame& after) {
    for (const auto& camera : before.cameras()) {
        const auto next = after.cameraByKey(camera->key);
        if (next == nullptr) {
            continue;
        }
        s.add(camera, next);
        addOwner(s, camera->base(), next->base());
        for (const auto& [plane, photo] : camera->photos()) {
            addOwner(s, photo, next->photo(plane));
        }
    }
    for (const auto& marker : before.markers()) {
        if (const auto next = after.markerByKey(marker->key)) {
            s.add(marker, next);
            addOwner(s, marker->base(), next->base());
        }
    }
    for (const auto& scalebar : before.scalebars()) {
        if (const auto next = after.scalebarByKey(scalebar->key)) {
            s.add(scalebar, next);
            addOwner(s, scalebar->base(), next->base());
        }
    }
}

// The component of one slot, and what a script reaches inside it.
template <class T>
void pairComponent(PySuccession& s, const std::shared_ptr<T>& before,
                   const std::shared_ptr<T>& after) {
    if (before == nullptr || after == nullptr) {
        return;
    }
    // The same component goes in under two types: its own, for objects that hold the component,
    // and void, for MetaData objects that know it only as an owner. Without the second entry its
    // metadata would stay with the old component.
    s.add(before, after);
    addOwner(s, before, after);
}

// The NoLoad getters give the component handles without reading their data, and handles are enough
// for pairing. Shapes are the one component whose elements are also paired singly.
void pairComponents(PySuccession& s, const Frame& before, const Frame& after) {
    pairComponent(s, before.pointCloudNoLoad(), after.pointCloudNoLoad());
    pairComponent(s, before.depthMapsNoLoad(), after.depthMapsNoLoad());
    pairComponent(s, before.denseCloudNoLoad(), after.denseCloudNoLoad());
    pairComponent(s, before.modelNoLoad(), after.modelNoLoad());
    pairComponent(s, before.elevationNoLoad(), after.elevationNoLoad());
    pairComponent(s, before.orthomosaicNoLoad(), after.orthomosaicNoLoad());
    const auto shapes = before.shapesNoLoad();
    const auto next = after.shapesNoLoad();
    pairComponent(s, shapes, next);
    if (shapes == nullptr || next == nullptr || !shapes->isLoaded()) {
        return;  // never read: no script holds a shape of it
    }
    // Fetched with shapes() and not the NoLoad getter, as the lookups by id below need the
    // contents of the new side.
    const auto loaded = after.shapes();
    for (const auto& shape : shapes->shapes()) {
        s.add(shape, loaded->shape(shape->id));
    }
    for (const auto& group : shapes->groups()) {
        s.add(group, loaded->group(group->id));
    }
}

void pairChunk(PySuccession& s, const std::shared_ptr<Chunk>& before,
               const std::shared_ptr<Chunk>& after) {
    // The chunk is paired before the load test, so a handle to a chunk that was not loaded still
    // follows the save.
    s.addChunk(before, after);
    if (!before->isLoaded()) {
        return;
    }
    const auto& base = *after->frameBase();
    pairByKey(s, before->frameBase()->sensors(), [&](EntityKey k) { return base.sensorByKey(k); });
    pairByKey(s, before->frameBase()->cameraGroups(),
              [&](EntityKey k) { return base.cameraGroupByKey(k); });
    for (const auto& frame : before->framesNoLoad()) {
        const auto next = after->frameByKey(frame->key);
        if (next == nullptr) {
            continue;
        }
        // As with chunks, the frame itself is paired even when its contents were not loaded.
        s.add(frame, next);
        if (frame->isLoaded()) {
            pairCameras(s, *frame, *next);
            pairComponents(s, *frame, *next);
        }
    }
}

}  // namespace

// Only the old side is walked. With chunk keys 0, 1 and 2 before and 0 and 2 after, chunks 0 and 2
// are paired and nothing under chunk 1 is entered.
PySuccession saveAsSuccession(const std::shared_ptr<Workspace>& before,
                              const std::shared_ptr<Workspace>& after) {
    PySuccession s;
    s.add(before, after);
    for (const auto& chunk : before->chunkHandles()) {
        if (const auto next = after->chunkByKey(chunk->key())) {
            pairChunk(s, chunk, next);
        }
    }
    return s;
}

}  // namespace orb::internal
