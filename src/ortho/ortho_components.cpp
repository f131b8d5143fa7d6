/*
 * Lets an orthomosaic be created from its archive path through the component factory.
 */
#include "ortho/ortho_components.h"

#include <memory>
#include <string>

#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "ortho/orthomosaic.h"

namespace orb {

namespace {

std::shared_ptr<FrameComponent> openOrthomosaicAt(const std::string& path) {
    return std::make_shared<Orthomosaic>(path);
}

}  // namespace

void registerOrthoComponents() {
    // Edits a copy of the current set, so makers registered earlier survive.
    ComponentFactory factory = componentFactory();
    factory.fromPath[Frame::kOrthomosaic] = &openOrthomosaicAt;
    setComponentFactory(factory);
}

}  // namespace orb
