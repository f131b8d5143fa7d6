#pragma once

// Vendor values of a photo's XMP packet (drone and multispectral cameras) copied into MetaData.
//
// Threads: the parse takes the XML library's process-wide lock; the caller guards the map. Fails:
// silently, writing nothing.

#include <cstddef>
#include <string>

#include "document/photos/meta_data.h"

namespace orb {

// Vendor values of a photo's XMP packet: GPS accuracy, camera and gimbal attitude, altitudes,
// band names and wavelengths and rig membership that drone and multispectral cameras write where
// EXIF has no tag. A property is copied only when its namespace URI equals one of these exactly
// (case-sensitive, whole URI) and its local name is listed for it; the key is the group, "/" and
// the local name, the value the property's text unchanged (not trimmed, not converted):
//
//   "Pix4D/"    http://pix4d.com, http://pix4d.com/1.0, http://pix4d.com/camera/1.0/:
//               GPSXYAccuracy GPSZAccuracy CentralWavelength BandName WavelengthFWHM RigName
//               RigCameraIndex Yaw Pitch Roll
//   "Sensefly/" http://www.sensefly.com/Camera/1.0/: GPSXYAccuracy GPSZAccuracy Yaw Pitch Roll
//               http://www.sensefly.com/sensefly/1.0/: PitchAngle RollAngle Heading
//   "DJI/"      http://www.dji.com/drone-dji/1.0/: AbsoluteAltitude RelativeAltitude
//               GimbalRollDegree GimbalYawDegree GimbalPitchDegree FlightRollDegree
//               FlightYawDegree FlightPitchDegree
//   "Gamaya/"   http://www.gamaya.com/camera/1.0/: Yaw Pitch Roll
//   "PhaseOne/" http://www.phaseone.com/aerialgps/: GPSIMUYawRef GPSIMUYaw GPSIMURoll GPSIMUPitch
//
// Properties are read from the children of every rdf:Description of the rdf:RDF element found
// among the children of the packet's root (normally x:xmpmeta): a child element without element
// children gives its text; an rdf:Seq gives the texts of its rdf:li items joined by ";" (bags,
// alternatives and structures give nothing); then the Description's attributes (the compact
// form) give their values. For one key a later property wins: an attribute over an element of
// its Description, a later Description over an earlier one.

// Largest packet read, in bytes. A JPEG carries at most 65502 bytes of XMP in its main packet
// and real vendor packets are a few kilobytes; the cap bounds what a crafted TIFF tag can make
// the parser do.
inline constexpr size_t kMaxXmpPacketBytes = 4u << 20;  // 4 MiB

// Writes the vendor keys of the packet into meta with MetaData::setValue; never removes a key.
// The packet is untrusted file content: it is parsed by XMLDocument, which never reaches the
// network, loads no DTD or external entity and expands no entity the packet declares. Trailing
// NUL bytes (padding some cameras write) are ignored.
// Fails: silently, writing nothing, for an empty packet, one above kMaxXmpPacketBytes, malformed
// XML, or a packet without an RDF element among the root's children. Never throws but for
// std::bad_alloc.
// Threads: the parse takes XMLDocument's process-wide mutex; the caller guards meta.
void readXmpMetadata(MetaData& meta, const std::string& packet);

}  // namespace orb
