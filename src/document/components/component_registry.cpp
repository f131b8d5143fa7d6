/*
 * Fills a factory with two kinds of maker, empty masks and thumbnails built in memory and unloaded
 * components bound to an archive path, and hands it to the document. The project XML storage is
 * installed in the same call, after the factory.
 */
#include "document/components/component_registry.h"

#include <memory>
#include <string>

#include "document/components/depth_maps.h"
#include "document/components/masks.h"
#include "document/components/mesh_model.h"
#include "document/components/point_cloud.h"
#include "document/components/shapes.h"
#include "document/components/thumbnails.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "project/archive/project_xml_storage.h"

namespace orb {

namespace {

// An unloaded component bound to its archive path.
template <class T>
std::shared_ptr<FrameComponent> openAt(const std::string& path) {
    return std::make_shared<T>(path);
}

}  // namespace

void registerDocumentComponents() {
    ComponentFactory factory;
    factory.newMasks = []() -> std::shared_ptr<MasksSlot> { return std::make_shared<Masks>(); };
    factory.newThumbnails = []() -> std::shared_ptr<ThumbnailsSlot> {
        return std::make_shared<Thumbnails>();
    };
    // The index must be the slot whose archive the class reads. openAt gives every class the same
    // signature, so a wrong pairing would still compile.
    factory.fromPath[Frame::kMasks] = &openAt<Masks>;
    factory.fromPath[Frame::kThumbnails] = &openAt<Thumbnails>;
    factory.fromPath[Frame::kPointCloud] = &openAt<PointCloud>;
    factory.fromPath[Frame::kDepthMaps] = &openAt<DepthMaps>;
    factory.fromPath[Frame::kModel] = &openAt<MeshModel>;
    factory.fromPath[Frame::kShapes] = &openAt<Shapes>;
    setComponentFactory(factory);
    // Chunks and frames of XML projects load and save through the project XML.
    installProjectXmlStorage();
}

}  // namespace orb
