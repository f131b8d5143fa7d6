/*
 * Supplies the functions that create an unloaded elevation model or contour component from an
 * archive path, and enters them in the process-wide factory.
 */
#include "dem/dem_components.h"

#include <memory>
#include <string>

#include "dem/contours.h"
#include "dem/elevation.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"

namespace orb {

namespace {

std::shared_ptr<FrameComponent> openElevationAt(const std::string& path) {
    return std::make_shared<Elevation>(path);
}

std::shared_ptr<FrameComponent> openContoursAt(const std::string& path) {
    return std::make_shared<Contours>(path);
}

}  // namespace

void registerDemComponents() {
    // Works on a copy of the current set, so makers registered earlier for other components stay
    // in place.
    ComponentFactory factory = componentFactory();
    factory.fromPath[Frame::kElevation] = &openElevationAt;
    factory.fromPath[Frame::kContours] = &openContoursAt;
    setComponentFactory(factory);
}

}  // namespace orb
