/*
 * Hooks six global document signals for as long as the object lives, using its own address as the
 * connection key, so a test creates it before the change it wants to observe. Four signals append
 * a (pointer, code) pair to a list in arrival order, and the marker and scalebar signals only
 * raise a counter. Tests read those members directly or through the copies holding just the codes,
 * and clear them between steps.
 */
#pragma once

// Records what the document's global signals announce during a test.

#include <cstdint>
#include <utility>
#include <vector>

#include "document/model/document_signals.h"

namespace orb::testing {

class SignalRecorder {
  public:
    SignalRecorder() {
        chunkModifiedSignal.connect(
            this, [this](Chunk* c, std::uint32_t code) { chunk.emplace_back(c, code); });
        frameModifiedSignal.connect(
            this, [this](Frame* f, std::uint32_t code) { frame.emplace_back(f, code); });
        cameraModifiedSignal.connect(
            this, [this](CameraBase* c, std::uint32_t code) { camera.emplace_back(c, code); });
        cameraGroupModifiedSignal.connect(
            this, [this](CameraGroup* g, std::uint32_t code) { group.emplace_back(g, code); });
        markerModifiedSignal.connect(this, [this](MarkerBase*) { ++markerChanges; });
        scalebarModifiedSignal.connect(this, [this](ScalebarBase*) { ++scalebarChanges; });
    }
    // The handlers capture `this`, so one left connected would write into a destroyed recorder at
    // the next signal.
    ~SignalRecorder() {
        chunkModifiedSignal.disconnect(this);
        frameModifiedSignal.disconnect(this);
        cameraModifiedSignal.disconnect(this);
        cameraGroupModifiedSignal.disconnect(this);
        markerModifiedSignal.disconnect(this);
        scalebarModifiedSignal.disconnect(this);
    }
    // A copy would be connected to nothing, since the handlers hold the address of the original.
    SignalRecorder(const SignalRecorder&) = delete;
    SignalRecorder& operator=(const SignalRecorder&) = delete;

    std::vector<std::uint32_t> chunkCodes() const {
        std::vector<std::uint32_t> out;
        for (const auto& e : chunk) {
            out.push_back(e.second);
        }
        return out;
    }
    std::vector<std::uint32_t> frameCodes() const {
        std::vector<std::uint32_t> out;
        for (const auto& e : frame) {
            out.push_back(e.second);
        }
        return out;
    }
    void clear() {
        chunk.clear();
        frame.clear();
        camera.clear();
        group.clear();
        markerChanges = scalebarChanges = 0;
    }

    // The pointers are kept as received and not owned; an entry may outlive its object.
    std::vector<std::pair<Chunk*, std::uint32_t>> chunk;
    std::vector<std::pair<Frame*, std::uint32_t>> frame;
    std::vector<std::pair<CameraBase*, std::uint32_t>> camera;
    std::vector<std::pair<CameraGroup*, std::uint32_t>> group;
    int markerChanges = 0;
    int scalebarChanges = 0;
};

}  // namespace orb::testing
