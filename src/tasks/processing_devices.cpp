/*
 * Keeps one process-wide value and its mutex as function-local statics, each built on first use.
 */
#include "tasks/processing_devices.h"

#include <mutex>

namespace orb {

namespace {

std::mutex& devicesMutex() {
    static std::mutex m;
    return m;
}

ProcessingDevices& devicesSetting() {
    static ProcessingDevices d;
    return d;
}

}  // namespace

ProcessingDevices processingDevices() {
    std::lock_guard<std::mutex> lock(devicesMutex());
    // The copy is made before the lock is released, so its two fields belong together.
    return devicesSetting();
}

void setProcessingDevices(const ProcessingDevices& devices) {
    std::lock_guard<std::mutex> lock(devicesMutex());
    devicesSetting() = devices;
}

}  // namespace orb
