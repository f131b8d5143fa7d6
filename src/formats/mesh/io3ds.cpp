/*
 * Writes an in-memory 3DS model to a stream as nested chunks, depth first, in the order the bytes
 * stand in the file. A chunk whose size is known beforehand gets its final length from putHeader
 * at once. One with nested content of varying size is opened by beginChunk and gets its length
 * from endChunk, which seeks back to patch it. The functions share nothing but the stream and its
 * put position, so a nested chunk must be closed before the one around it. Failures show only in
 * the stream's state.
 */
#include "formats/mesh/io3ds.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace orb::Io3ds {

namespace {

// The type of `value` fixes the width of the field in the file, so the casts at the calls are part
// of the format: dropping one would change the byte count and make the enclosing length wrong.
template <class T>
void put(std::ostream& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    out.write(bytes, sizeof(T));
}

void putString(std::ostream& out, const std::string& text) {
    out.write(text.c_str(), std::streamsize(text.size() + 1));
}

// `length` must already count these 6 bytes and all that the caller writes next; nothing checks it
// later.
void putHeader(std::ostream& out, std::uint16_t id, std::uint32_t length) {
    put(out, id);
    put(out, length);
}

// The chunk's presence is the value: a set flag is a bare 6-byte header without data, and a zero
// flag leaves no trace. Values other than 0 are not told apart.
void flagChunk(std::ostream& out, std::uint16_t id, std::int32_t flag) {
    if (flag != 0) {
        putHeader(out, id, 6);
    }
}

void floatChunk(std::ostream& out, std::uint16_t id, float value) {
    putHeader(out, id, 10);
    put(out, value);
}

// The 7 is the 6-byte header and the string's zero byte: "abc" gives 10.
void stringChunk(std::ostream& out, std::uint16_t id, const std::string& text) {
    putHeader(out, id, std::uint32_t(7 + text.size()));
    putString(out, text);
}

void bytesChunk(std::ostream& out, std::uint16_t id, const std::array<std::uint8_t, 3>& rgb) {
    putHeader(out, id, 9);
    out.write(reinterpret_cast<const char*>(rgb.data()), 3);
}

// Holds the same three bytes twice, under two ids: 6 + 9 + 9 = 24.
void colourChunk(std::ostream& out, std::uint16_t id, const std::array<std::uint8_t, 3>& rgb) {
    putHeader(out, id, 24);
    bytesChunk(out, 0x0011, rgb);
    bytesChunk(out, 0x0012, rgb);
}

// The value sits in a chunk of its own inside `id`: 6 + (6 + 2) = 14.
void percentChunk(std::ostream& out, std::uint16_t id, std::uint16_t percent) {
    putHeader(out, id, 14);
    putHeader(out, 0x0030, 8);
    put(out, percent);
}

void putFloats(std::ostream& out, const std::array<float, 3>& v) {
    for (const float f : v) {
        put(out, f);
    }
}

// Leaves the object chunk open: the caller writes the content after the name and then calls
// endChunk on `object`.
void namedObject(std::ostream& out, const std::string& name, ChunkPosition& object) {
    beginChunk(object, out, 0x4000);
    putString(out, name);
}

void writeMesh(const Mesh& mesh, std::ostream& out) {
    ChunkPosition object;
    namedObject(out, mesh.name, object);
    ChunkPosition triangles;
    beginChunk(triangles, out, 0x4100);
    if (!mesh.points.empty()) {
        // 6 header bytes, a 2-byte count and three floats per point: two points give 8 + 24 = 32.
        putHeader(out, 0x4110, std::uint32_t(8 + 12 * mesh.points.size()));
        put(out, std::uint16_t(mesh.points.size()));
        for (const auto& p : mesh.points) {
            putFloats(out, p);
        }
    }
    if (!mesh.texCoords.empty()) {
        putHeader(out, 0x4140, std::uint32_t(8 + 8 * mesh.texCoords.size()));
        put(out, std::uint16_t(mesh.texCoords.size()));
        for (const auto& t : mesh.texCoords) {
            put(out, t[0]);
            put(out, t[1]);
        }
    }
    if (!mesh.pointFlags.empty()) {
        putHeader(out, 0x4111, std::uint32_t(8 + 2 * mesh.pointFlags.size()));
        put(out, std::uint16_t(mesh.pointFlags.size()));
        for (const std::uint16_t f : mesh.pointFlags) {
            put(out, f);
        }
    }
    // Material and smoothing are nested in the face chunk, after the face list, so a mesh without
    // faces writes neither, even when its material is named.
    const std::size_t n = mesh.faces.size();
    if (n > 0) {
        ChunkPosition faces;
        beginChunk(faces, out, 0x4120);
        put(out, std::uint16_t(n));
        for (const Mesh::Face& f : mesh.faces) {
            for (const std::uint16_t p : f.points) {
                put(out, p);
            }
            put(out, f.flags);
        }
        // 6 header bytes, the name's zero byte and the 2-byte count make 9. Material "red" on two
        // faces gives 9 + 3 + 4 = 16.
        putHeader(out, 0x4130, std::uint32_t(9 + mesh.material.size() + 2 * n));
        putString(out, mesh.material);
        put(out, std::uint16_t(n));
        // One material covers the whole mesh, so the list names the faces 0 to n - 1 in order.
        for (std::size_t i = 0; i < n; ++i) {
            put(out, std::uint16_t(i));
        }
        // This chunk has no count of its own; the number of values follows from the face count:
        // two faces give 6 + 8 = 14.
        putHeader(out, 0x4150, std::uint32_t(6 + 4 * n));
        for (std::size_t i = 0; i < n; ++i) {
            put(out, mesh.smoothing);
        }
        endChunk(faces, out);
    }
    // Four rows of three floats, 6 + 48 = 54; the fourth column of the matrix is not stored.
    putHeader(out, 0x4160, 54);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 3; ++j) {
            put(out, mesh.matrix[i][j]);
        }
    }
    // Innermost first: closing `triangles` leaves the put position at its end, which is where
    // `object` must measure its own length.
    endChunk(triangles, out);
    endChunk(object, out);
}

void writeCamera(const Camera& camera, std::ostream& out) {
    ChunkPosition object;
    namedObject(out, camera.name, object);
    ChunkPosition chunk;
    beginChunk(chunk, out, 0x4700);
    putFloats(out, camera.position);
    putFloats(out, camera.target);
    put(out, camera.roll);
    // The file holds 2400 divided by the angle instead of the angle. Zero would divide by zero, so
    // it takes the value that 45 degrees gives: 2400 / 45 = 53.33.
    put(out, camera.fieldOfView == 0 ? 53.333332f : 2400.0f / camera.fieldOfView);
    flagChunk(out, 0x4710, camera.seeCone);
    putHeader(out, 0x4720, 14);
    put(out, camera.nearRange);
    put(out, camera.farRange);
    endChunk(chunk, out);
    endChunk(object, out);
}

}  // namespace

// The provisional 6 is the length of a chunk with no content; endChunk overwrites it.
void beginChunk(ChunkPosition& position, std::ostream& out, std::uint16_t id) {
    position = out.tellp();
    putHeader(out, id, 6);
}

void endChunk(ChunkPosition& position, std::ostream& out) {
    // tellp gives -1 once the stream has failed, so a failure after beginChunk makes the length
    // negative and ends here too.
    const std::streamoff length = out.tellp() - position;
    if (length < 0 || length > std::streamoff(0xFFFFFFFFu)) {
        out.setstate(std::ios_base::failbit);  // a 32-bit length cannot describe it
        return;
    }
    // Skips the 2-byte id to reach the length field. For a chunk from 100 to 130, the length 30
    // goes to offset 102 and the put position returns to 130. A stream opened in append mode would
    // not do, as its writes go to the end whatever seekp set.
    out.seekp(position + std::streamoff(2));
    put(out, std::uint32_t(length));
    // `position` now marks the chunk's end, not its start, so a second endChunk needs a new
    // beginChunk first. Without the seek below, the next chunk would overwrite this one's content.
    position = position + length;
    out.seekp(position);
}

void writeTextureMap(const TextureMap& map, std::ostream& out, std::uint16_t id) {
    ChunkPosition chunk;
    beginChunk(chunk, out, id);
    // Written directly instead of through percentChunk, which would wrap it in one more chunk.
    putHeader(out, 0x0030, 8);
    put(out, map.percent);
    stringChunk(out, 0xA300, map.name);
    putHeader(out, 0xA351, 8);
    put(out, map.tiling);
    floatChunk(out, 0xA353, map.blur);
    floatChunk(out, 0xA354, map.uScale);
    floatChunk(out, 0xA356, map.vScale);
    floatChunk(out, 0xA358, map.uOffset);
    floatChunk(out, 0xA35A, map.vOffset);
    floatChunk(out, 0xA35C, map.rotation);
    bytesChunk(out, 0xA360, map.tint1);
    bytesChunk(out, 0xA362, map.tint2);
    bytesChunk(out, 0xA364, map.redTint);
    bytesChunk(out, 0xA366, map.greenTint);
    bytesChunk(out, 0xA368, map.blueTint);
    endChunk(chunk, out);
}

void writeMaterial(const Material& m, std::ostream& out) {
    // Indexed by MapSlot, so the order must match the enum: kBump is 6 and takes 0xA230. A slot
    // added to the enum without an id here would get id 0.
    static const std::uint16_t kMapIds[kMapSlots] = {0xA200, 0xA33E, 0xA33A, 0xA340, 0xA210, 0xA342,
                                                     0xA230, 0xA344, 0xA204, 0xA348, 0xA33C, 0xA346,
                                                     0xA33D, 0xA34A, 0xA220, 0xA34C};
    ChunkPosition chunk;
    beginChunk(chunk, out, 0xAFFF);
    stringChunk(out, 0xA000, m.name);
    colourChunk(out, 0xA010, m.ambient);
    colourChunk(out, 0xA020, m.diffuse);
    colourChunk(out, 0xA030, m.specular);
    percentChunk(out, 0xA040, m.shininess);
    percentChunk(out, 0xA041, m.shininessStrength);
    percentChunk(out, 0xA050, m.transparency);
    percentChunk(out, 0xA052, m.transparencyFalloff);
    flagChunk(out, 0xA240, m.useFalloff);
    putHeader(out, 0xA100, 8);
    put(out, m.shading);
    percentChunk(out, 0xA053, m.blur);
    flagChunk(out, 0xA250, m.useBlur);
    flagChunk(out, 0xA080, m.selfIllumination);
    flagChunk(out, 0xA081, m.twoSided);
    flagChunk(out, 0xA082, m.decal);
    flagChunk(out, 0xA083, m.additive);
    flagChunk(out, 0xA085, m.wire);
    flagChunk(out, 0xA08E, m.wireAbsolute);
    floatChunk(out, 0xA087, m.wireSize);
    flagChunk(out, 0xA088, m.faceMap);
    flagChunk(out, 0xA08C, m.soften);
    // A slot without a name is left out whole, whatever its other values are.
    for (int i = 0; i < kMapSlots; ++i) {
        if (!m.maps[i].name.empty()) {
            writeTextureMap(m.maps[i], out, kMapIds[i]);
        }
    }
    // 6 + 1 + 1 + 2 + 4 + 4 = 18; the casts to one byte keep only the low 8 bits of the value and
    // the level.
    putHeader(out, 0xA310, 18);
    put(out, std::uint8_t(m.autoReflectionValue));
    put(out, std::uint8_t(m.autoReflectionLevel));
    put(out, m.autoReflectionFlags);
    put(out, std::uint32_t(m.autoReflectionSize));
    put(out, std::uint32_t(m.autoReflectionFrameStep));
    endChunk(chunk, out);
}

void writeLight(const Light& light, std::ostream& out) {
    ChunkPosition object;
    namedObject(out, light.name, object);
    ChunkPosition chunk;
    beginChunk(chunk, out, 0x4600);
    putFloats(out, light.position);
    // Lights store their colour as three floats, 6 + 12 = 18, unlike the byte colours of
    // materials.
    putHeader(out, 0x0010, 18);
    putFloats(out, light.color);
    flagChunk(out, 0x4620, light.off);
    floatChunk(out, 0x465A, light.outerRange);
    floatChunk(out, 0x4659, light.innerRange);
    floatChunk(out, 0x465B, light.multiplier);
    if (light.attenuation != 0) {
        putHeader(out, 0x4625, 6);
    }
    // The target, cone, shadow and roll values live inside the spot chunk, so for a light with
    // `spot` 0 they are not written, even when set.
    if (light.spot != 0) {
        ChunkPosition spot;
        beginChunk(spot, out, 0x4610);
        putFloats(out, light.spotTarget);
        put(out, light.hotspot);
        put(out, light.falloff);
        floatChunk(out, 0x4656, light.roll);
        flagChunk(out, 0x4630, light.shadowed);
        flagChunk(out, 0x4650, light.seeCone);
        flagChunk(out, 0x4651, light.rectangular);
        if (light.spotAspect != 0) {
            floatChunk(out, 0x4657, light.spotAspect);
        }
        flagChunk(out, 0x4652, light.overshoot);
        if (light.rayBias != 0) {
            floatChunk(out, 0x4658, light.rayBias);
        }
        flagChunk(out, 0x4627, light.rayShadows);
        endChunk(spot, out);
    }
    endChunk(chunk, out);
    endChunk(object, out);
}

// After the chunk header come 14 bytes (flags, two zero words, key count), then the keys. A vector
// key without extras takes 4 + 2 + 12 = 18 bytes, so a track with one such key is 38 bytes long.
void writeTrack(const Track& track, std::ostream& out, std::uint16_t id) {
    ChunkPosition chunk;
    beginChunk(chunk, out, id);
    put(out, track.flags);
    put(out, std::uint32_t(0));
    put(out, std::uint32_t(0));
    put(out, std::uint32_t(track.keys.size()));
    for (const Key& k : track.keys) {
        put(out, k.frame);
        put(out, k.flags);
        // The order must follow the flag bits, lowest first: flags 0x05 writes tension and then
        // bias, and the value follows directly.
        const float extras[5] = {k.tension, k.continuity, k.bias, k.easeTo, k.easeFrom};
        for (int i = 0; i < 5; ++i) {
            if (k.flags & (1u << i)) {
                put(out, extras[i]);
            }
        }
        switch (track.type) {
            case TrackType::Float:
                put(out, k.value[0]);
                break;
            case TrackType::Vector:
                put(out, k.value[0]);
                put(out, k.value[1]);
                put(out, k.value[2]);
                break;
            // The fourth component goes first in the file, then the first three.
            case TrackType::Quaternion:
                put(out, k.value[3]);
                put(out, k.value[0]);
                put(out, k.value[1]);
                put(out, k.value[2]);
                break;
            // Such a key has no value: its frame, flags and extras are all that is written.
            case TrackType::Boolean:
                break;
        }
    }
    endChunk(chunk, out);
}

Node::~Node() = default;

void Node::write(std::ostream&) const {}

// Must run right after the node's own chunk is opened, since these chunks come before the node's
// other data.
void Node::writeHead(std::ostream& out) const {
    putHeader(out, 0xB030, 8);
    put(out, id);
    // 6 header bytes, the name's zero byte and three 16-bit fields make 13: the name "cam" gives
    // 16.
    putHeader(out, 0xB010, std::uint32_t(13 + name.size()));
    putString(out, name);
    // The low half of the flags goes first, then the high half.
    put(out, std::uint16_t(flags & 0xFFFF));
    put(out, std::uint16_t(flags >> 16));
    put(out, parent);
}

MeshInstanceNode::MeshInstanceNode(const std::string& nodeName, std::uint16_t nodeId,
                                   std::uint16_t parentId) {
    name = nodeName;
    id = nodeId;
    parent = parentId;
    position.type = TrackType::Vector;
    position.keys.resize(1);
    rotation.type = TrackType::Quaternion;
    rotation.keys.resize(1);
    scale.type = TrackType::Vector;
    scale.keys.resize(1);
    // A new key's value is all zeros, which would scale the mesh to nothing. The fourth component
    // is not written for a vector track.
    scale.keys[0].value = {1, 1, 1, 0};
    hide.type = TrackType::Boolean;
}

void MeshInstanceNode::write(std::ostream& out) const {
    ChunkPosition chunk;
    beginChunk(chunk, out, 0xB002);
    writeHead(out);
    putHeader(out, 0xB013, 18);
    putFloats(out, pivot);
    if (!instanceName.empty()) {
        stringChunk(out, 0xB011, instanceName);
    }
    // Pointers, so the tracks are not copied; the array's order is the order in the file.
    const std::pair<const Track*, std::uint16_t> tracks[] = {
        {&position, 0xB020}, {&rotation, 0xB021}, {&scale, 0xB022}, {&hide, 0xB029}};
    for (const auto& [track, trackId] : tracks) {
        if (!track->keys.empty()) {
            writeTrack(*track, out, trackId);
        }
    }
    if (morphSmooth != 0) {
        floatChunk(out, 0xB015, morphSmooth);
    }
    endChunk(chunk, out);
}

// A track's type decides which value bytes writeTrack emits. Left at the default Boolean, keys
// added later would lose their values. The tracks start without keys, and write skips them until
// some are added.
CameraNode::CameraNode() {
    position.type = TrackType::Vector;
    fieldOfView.type = TrackType::Float;
    roll.type = TrackType::Float;
}

void CameraNode::write(std::ostream& out) const {
    ChunkPosition chunk;
    beginChunk(chunk, out, 0xB003);
    writeHead(out);
    const std::pair<const Track*, std::uint16_t> tracks[] = {
        {&position, 0xB020}, {&fieldOfView, 0xB023}, {&roll, 0xB024}};
    for (const auto& [track, trackId] : tracks) {
        if (!track->keys.empty()) {
            writeTrack(*track, out, trackId);
        }
    }
    endChunk(chunk, out);
}

TargetNode::TargetNode() {
    position.type = TrackType::Vector;
}

void TargetNode::write(std::ostream& out) const {
    ChunkPosition chunk;
    beginChunk(chunk, out, 0xB004);
    writeHead(out);
    if (!position.keys.empty()) {
        writeTrack(position, out, 0xB020);
    }
    endChunk(chunk, out);
}

// Materials come before the meshes that refer to them by name. The pointers in the lists are
// followed unchecked, so none may be null.
void writeMeshData(const File& file, std::ostream& out) {
    ChunkPosition chunk;
    beginChunk(chunk, out, 0x3D3D);
    putHeader(out, 0x3D3E, 10);
    put(out, std::uint32_t(file.meshVersion));
    floatChunk(out, 0x0100, file.masterScale);
    if (!(file.ambient[0] == 0 && file.ambient[1] == 0 && file.ambient[2] == 0)) {
        // Two 18-byte colour chunks with the same floats under different ids: 6 + 18 + 18 = 42.
        putHeader(out, 0x2100, 42);
        putHeader(out, 0x0010, 18);
        putFloats(out, file.ambient);
        putHeader(out, 0x0013, 18);
        putFloats(out, file.ambient);
    }
    for (const auto& material : file.materials) {
        writeMaterial(*material, out);
    }
    for (const auto& mesh : file.meshes) {
        writeMesh(*mesh, out);
    }
    for (const auto& camera : file.cameras) {
        writeCamera(*camera, out);
    }
    for (const auto& light : file.lights) {
        writeLight(*light, out);
    }
    endChunk(chunk, out);
}

void writeKeyframer(const File& file, std::ostream& out) {
    // Without nodes the whole section is dropped, and with it the file's name, frame count,
    // segment and current frame.
    if (file.nodes.empty()) {
        return;
    }
    ChunkPosition chunk;
    beginChunk(chunk, out, 0xB000);
    // 6 header bytes, the 2-byte revision, the name's zero byte and the 4-byte frame count make
    // 13.
    putHeader(out, 0xB00A, std::uint32_t(13 + file.name.size()));
    put(out, file.keyframerRevision);
    putString(out, file.name);
    put(out, std::uint32_t(file.frames));
    putHeader(out, 0xB008, 14);
    put(out, std::uint32_t(file.segmentStart));
    put(out, std::uint32_t(file.segmentEnd));
    putHeader(out, 0xB009, 10);
    put(out, std::uint32_t(file.currentFrame));
    for (const auto& node : file.nodes) {
        node->write(out);
    }
    endChunk(chunk, out);
}

// The outermost chunk is closed last, so its length covers everything. Lengths are differences of
// stream positions, so the file need not start at offset 0 of the stream.
void writeFile(const File& file, std::ostream& out) {
    ChunkPosition chunk;
    beginChunk(chunk, out, 0x4D4D);
    putHeader(out, 0x0002, 10);
    put(out, std::uint32_t(file.meshVersion));
    writeMeshData(file, out);
    writeKeyframer(file, out);
    endChunk(chunk, out);
}

}  // namespace orb::Io3ds
