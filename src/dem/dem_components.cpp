#include "dem/dem_components.h"

#include <memory>
#include <string>

#include "dem/elevation.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"

namespace orb {

namespace {

std::shared_ptr<FrameComponent> openElevationAt(const std::string& path) {
    return std::make_shared<Elevation>(path);
}

}  // namespace

void registerDemComponents() {
    ComponentFactory factory = componentFactory();
    factory.fromPath[Frame::kElevation] = &openElevationAt;
    setComponentFactory(factory);
}

}  // namespace orb
