#pragma once

// Undoable removals from a mesh. A mesh removal record keeps the removed faces and vertices (or
// texture faces and texture coordinates) with their indices in the full arrays and the counts
// before and after, so that the mesh can be moved between the two states in both directions
// without a copy of the whole mesh. (Tie-point removals are PointCloudCmd, in
// document/components/point_cloud_edit.h.)
//
// The mesh functions are templates over the record types of the component library: a face type
// whose three item indices `indexOf(face, k)` returns by reference (k = 0, 1, 2), and an item
// type (vertex or texture coordinate) copied whole. Threads: no locks; the caller runs one edit
// of a component at a time.

#include <algorithm>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/parallel_for.h"

namespace orb {

template <class Item, class Face>
struct MeshRemovalRecord {
    std::uint64_t facesAfter = 0;
    std::uint64_t facesBefore = 0;
    std::uint64_t itemsAfter = 0;
    std::uint64_t itemsBefore = 0;
    // Removed items and faces with their full indices, ascending.
    std::vector<std::pair<Item, std::int32_t>> removedItems;
    std::vector<std::pair<Face, std::int32_t>> removedFaces;
};

// Fills the record for removing the faces whose mask byte is non-zero (zero with `invert`) and
// every item that no remaining face uses (items no face used before included). The mask holds
// one byte per face. Fails: false, record untouched, when the mask is shorter than the faces or a
// face names an item beyond the array.
template <class Item, class Face, class IndexOf>
[[nodiscard]] bool removeFacesByMask(MeshRemovalRecord<Item, Face>& record,
                                     const std::vector<Face>& faces, const std::vector<Item>& items,
                                     const std::vector<std::uint8_t>& mask, bool invert,
                                     IndexOf indexOf) {
    MeshRemovalRecord<Item, Face> r;
    r.facesBefore = faces.size();
    r.itemsBefore = items.size();
    if (faces.empty()) {
        r.facesAfter = 0;
        r.itemsAfter = items.size();
        record = std::move(r);
        return true;
    }
    if (mask.size() < faces.size()) {
        return false;
    }
    std::vector<std::uint8_t> used(items.size(), 0);
    std::vector<std::uint8_t> removed(faces.size(), 0);
    for (std::size_t f = 0; f < faces.size(); ++f) {
        removed[f] = (mask[f] != 0) != invert ? 1 : 0;
        for (int k = 0; k < 3; ++k) {
            const std::uint64_t i = indexOf(const_cast<Face&>(faces[f]), k);
            if (i >= items.size()) {
                return false;
            }
            if (!removed[f]) {
                used[i] = 1;
            }
        }
    }
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (removed[f]) {
            r.removedFaces.emplace_back(faces[f], std::int32_t(f));
        }
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!used[i]) {
            r.removedItems.emplace_back(items[i], std::int32_t(i));
        }
    }
    r.facesAfter = r.facesBefore - r.removedFaces.size();
    r.itemsAfter = r.itemsBefore - r.removedItems.size();
    record = std::move(r);
    return true;
}

// Moves the arrays from the record's before-state to its after-state (faces re-indexed to the
// compacted items; the re-indexing runs in parallel). Fails: false, arrays untouched, when their
// sizes are not the before-state's.
template <class Item, class Face, class IndexOf>
[[nodiscard]] bool shrinkByRecord(const MeshRemovalRecord<Item, Face>& record,
                                  std::vector<Face>& faces, std::vector<Item>& items,
                                  IndexOf indexOf) {
    if (faces.size() != record.facesBefore || items.size() != record.itemsBefore) {
        return false;
    }
    std::vector<std::uint8_t> keepFace(faces.size(), 1);
    std::vector<std::int64_t> remap(items.size(), 0);
    for (const auto& f : record.removedFaces) {
        keepFace[std::size_t(f.second)] = 0;
    }
    for (const auto& it : record.removedItems) {
        remap[std::size_t(it.second)] = -1;
    }
    std::size_t j = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (remap[i] < 0) {
            continue;
        }
        remap[i] = std::int64_t(j);
        items[j++] = items[i];
    }
    internal::parallelForEach(faces.size(), [&](std::size_t f) {
        for (int k = 0; k < 3; ++k) {
            auto& index = indexOf(faces[f], k);
            const std::int64_t mapped = remap[index];
            index =
                mapped < 0 ? index : static_cast<std::remove_reference_t<decltype(index)>>(mapped);
        }
    });
    std::size_t g = 0;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (keepFace[f]) {
            faces[g++] = faces[f];
        }
    }
    items.resize(record.itemsAfter);
    faces.resize(record.facesAfter);
    return true;
}

// Moves the arrays from the after-state back to the before-state. Fails: false, arrays untouched,
// when their sizes are not the after-state's.
template <class Item, class Face, class IndexOf>
[[nodiscard]] bool growByRecord(const MeshRemovalRecord<Item, Face>& record,
                                std::vector<Face>& faces, std::vector<Item>& items,
                                IndexOf indexOf) {
    if (faces.size() != record.facesAfter || items.size() != record.itemsAfter) {
        return false;
    }
    std::vector<std::uint8_t> removedFace(record.facesBefore, 0);
    std::vector<std::uint8_t> removedItem(record.itemsBefore, 0);
    for (const auto& f : record.removedFaces) {
        removedFace[std::size_t(f.second)] = 1;
    }
    for (const auto& it : record.removedItems) {
        removedItem[std::size_t(it.second)] = 1;
    }
    std::vector<std::size_t> keptItems;
    std::vector<std::size_t> keptFaces;
    keptItems.reserve(record.itemsAfter);
    keptFaces.reserve(record.facesAfter);
    for (std::size_t i = 0; i < removedItem.size(); ++i) {
        if (!removedItem[i]) {
            keptItems.push_back(i);
        }
    }
    for (std::size_t f = 0; f < removedFace.size(); ++f) {
        if (!removedFace[f]) {
            keptFaces.push_back(f);
        }
    }
    for (Face& face : faces) {
        for (int k = 0; k < 3; ++k) {
            auto& index = indexOf(face, k);
            index = static_cast<std::remove_reference_t<decltype(index)>>(keptItems[index]);
        }
    }
    faces.resize(record.facesBefore);
    items.resize(record.itemsBefore);
    for (std::size_t j = keptFaces.size(); j-- > 0;) {
        faces[keptFaces[j]] = faces[j];
    }
    for (std::size_t j = keptItems.size(); j-- > 0;) {
        items[keptItems[j]] = items[j];
    }
    for (const auto& it : record.removedItems) {
        items[std::size_t(it.second)] = it.first;
    }
    for (const auto& f : record.removedFaces) {
        faces[std::size_t(f.second)] = f.first;
    }
    return true;
}

}  // namespace orb
