#include <memory>
#include <string>

#include "dense/storage/dense_cloud.h"
#include "document/model/frame.h"
#include "document/model/frame_component.h"

namespace orb {

void registerDenseCloudComponent() {
    ComponentFactory factory = componentFactory();
    factory.fromPath[Frame::kDenseCloud] = [](const std::string& path) {
        return std::static_pointer_cast<FrameComponent>(std::make_shared<DenseCloud>(path));
    };
    setComponentFactory(factory);
}

}  // namespace orb
