/*
 * Defines the one instance of each change signal that the header declares extern, so emitters and
 * listeners in different translation units share the same object. The language sets no
 * construction order between these globals and those of other translation units, so connecting
 * from another global's constructor may reach a signal not yet constructed.
 */
#include "document/model/document_signals.h"

namespace orb {

sigslot::signal2<Chunk*, std::uint32_t> chunkModifiedSignal;
sigslot::signal1<Chunk*> chunkEnabledSignal;
sigslot::signal1<Chunk*> chunkSelectedSignal;
sigslot::signal2<CameraBase*, std::uint32_t> cameraModifiedSignal;
sigslot::signal1<CameraBase*> cameraEnabledSignal;
sigslot::signal1<CameraBase*> cameraSelectedSignal;
sigslot::signal2<CameraGroup*, std::uint32_t> cameraGroupModifiedSignal;
sigslot::signal1<CameraGroup*> cameraGroupSelectedSignal;
sigslot::signal2<Frame*, std::uint32_t> frameModifiedSignal;
sigslot::signal1<MarkerBase*> markerModifiedSignal;
sigslot::signal1<MarkerBase*> markerSelectedSignal;
sigslot::signal1<ScalebarBase*> scalebarModifiedSignal;
sigslot::signal1<ScalebarBase*> scalebarSelectedSignal;
sigslot::signal2<Sensor*, std::uint32_t> sensorModifiedSignal;

}  // namespace orb
