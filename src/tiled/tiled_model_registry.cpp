/*
 * Copies the current component factory, adds a maker that builds a TiledModel from a path, and
 * installs the copy, keeping earlier entries.
 */
#include <memory>
#include <string>

#include "document/model/frame.h"
#include "document/model/frame_component.h"
#include "tiled/tiled_model.h"

namespace orb {

void registerTiledModelComponent() {
    ComponentFactory factory = componentFactory();
    factory.fromPath[Frame::kTiledModel] = [](const std::string& path) {
        return std::static_pointer_cast<FrameComponent>(std::make_shared<TiledModel>(path));
    };
    setComponentFactory(factory);
}

}  // namespace orb
