#pragma once

// The global change signals of the document model. Every object of a kind announces through the
// one signal of its kind, passing itself (and a bit-valued change code where the signal has one);
// listeners test the bits. Objects whose notifications are blocked emit nothing.
//
// Threads: signals are emitted synchronously on the thread that made the change, never while the
// emitter holds a document mutex; a listener may read or edit the document from inside the call.

#include <cstdint>

#include "document/model/signal.h"

namespace orb {

class Chunk;
class CameraBase;
class CameraGroup;
class Frame;
class MarkerBase;
class ScalebarBase;
class Sensor;

// Codes of chunkModifiedSignal.
enum ChunkChange : std::uint32_t {
    kChunkSensors = 1,
    kChunkCameraGroups = 2,
    kChunkCameras = 4,
    kChunkMarkers = 8,
    kChunkScalebars = 16,
    kChunkLabel = 32,
    kChunkCurrentFrame = 64,
    kChunkMeta = 128,
    kChunkFrames = 256,
    kChunkRegion = 512,
    kChunkTransform = 1024,
    kChunkMasterChannel = 2048,
    kChunkImageBrightness = 4096,
    kChunkRasterTransform = 8192,
};

// Codes of cameraModifiedSignal.
enum CameraChange : std::uint32_t {
    kCameraLabel = 1,
    kCameraTransform = 2,
    kCameraOrientation = 4,
    kCameraReference = 8,
    kCameraPhoto = 16,
    kCameraMask = 32,
    kCameraGroupLink = 128,
};

// Codes of cameraGroupModifiedSignal.
enum CameraGroupChange : std::uint32_t {
    kCameraGroupLabel = 1,
    kCameraGroupType = 2,
};

// Codes of sensorModifiedSignal.
enum SensorChange : std::uint32_t {
    kSensorLabel = 1,
    kSensorCalibration = 2,
    kSensorUserCalibration = 4,
};

// Codes of frameModifiedSignal: the component slot that was set or cleared.
enum FrameChange : std::uint32_t {
    kFrameMasks = 1,
    kFrameThumbnails = 2,
    kFramePointCloud = 4,
    kFrameDepthMaps = 8,
    kFrameDenseCloud = 16,
    kFrameModel = 32,
    kFrameTiledModel = 64,
    kFrameElevation = 128,
    kFrameOrthomosaic = 256,
    kFrameShapes = 512,
    kFrameContours = 1024,
};

extern sigslot::signal2<Chunk*, std::uint32_t> chunkModifiedSignal;
extern sigslot::signal1<Chunk*> chunkEnabledSignal;
extern sigslot::signal1<Chunk*> chunkSelectedSignal;
extern sigslot::signal2<CameraBase*, std::uint32_t> cameraModifiedSignal;
extern sigslot::signal1<CameraBase*> cameraEnabledSignal;
extern sigslot::signal1<CameraBase*> cameraSelectedSignal;
extern sigslot::signal2<CameraGroup*, std::uint32_t> cameraGroupModifiedSignal;
extern sigslot::signal1<CameraGroup*> cameraGroupSelectedSignal;
extern sigslot::signal2<Frame*, std::uint32_t> frameModifiedSignal;
extern sigslot::signal1<MarkerBase*> markerModifiedSignal;
extern sigslot::signal1<MarkerBase*> markerSelectedSignal;
extern sigslot::signal1<ScalebarBase*> scalebarModifiedSignal;
extern sigslot::signal1<ScalebarBase*> scalebarSelectedSignal;
extern sigslot::signal2<Sensor*, std::uint32_t> sensorModifiedSignal;

}  // namespace orb
