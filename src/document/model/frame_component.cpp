/*
 * Supplies the defaults a component inherits, its mutex-guarded weak link to a frame, and the
 * process-wide table of component makers.
 */
#include "document/model/frame_component.h"

#include "foundation/file_utils.h"

namespace orb {

FrameComponent::~FrameComponent() = default;

std::string FrameComponent::loadFailure() const {
    return {};
}

std::string FrameComponent::damagedData() const {
    return std::string();
}

std::string FrameComponent::folder() const {
    return directoryName(archivePath());
}

void FrameComponent::setFrame(const std::weak_ptr<Frame>& frame) {
    std::lock_guard<std::mutex> lock(frameMutex_);
    frame_ = frame;
}

std::shared_ptr<Frame> FrameComponent::frame() const {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // The caller gets an owning pointer, empty once the frame is destroyed or if none was set.
    return frame_.lock();
}

namespace {

// Constructed on first call, so it exists even for callers running during static initialisation;
// its makers start null.
ComponentFactory& factorySlot() {
    static ComponentFactory f;
    return f;
}

}  // namespace

void setComponentFactory(const ComponentFactory& factory) {
    factorySlot() = factory;
}

const ComponentFactory& componentFactory() {
    return factorySlot();
}

}  // namespace orb
