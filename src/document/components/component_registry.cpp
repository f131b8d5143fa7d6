#include "document/components/component_registry.h"

#include "document/model/frame_component.h"

namespace orb {

void registerDocumentComponents() {
    ComponentFactory factory;
    setComponentFactory(factory);
}

}  // namespace orb
