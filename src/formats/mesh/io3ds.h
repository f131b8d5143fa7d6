#pragma once

// The 3D Studio (3DS) chunk writer: an in-memory model of one 3DS file (materials, triangle
// meshes, cameras, lights and keyframer nodes with their tracks) and the functions that write it
// as nested chunks onto a seekable output stream. Writing only.
//
// Encoding: little-endian; strings are their bytes and one zero byte; a chunk is a uint16 id, a
// uint32 length counting the whole chunk (6 header bytes, data, nested chunks), then its data
// and nested chunks. Lengths of chunks with nested content are patched after the content
// (beginChunk, endChunk), so the stream must support tellp and seekp. A chunk that would pass
// 4 GiB, whose length 32 bits cannot hold, sets the stream's failbit.
//
// Meshes hold at most 65535 points, texture coordinates, point flags and faces each (16-bit
// counts); callers keep to this.
//
// Threads: none of its own; one file per thread. Fails: no function returns a result; the caller
// reads the stream's state afterwards.

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace orb::Io3ds {

using ChunkPosition = std::streampos;

struct TextureMap {
    std::string name;               // absent when empty
    std::uint16_t tiling = 0x0010;  // the format's no-tiling bit
    std::uint16_t percent = 100;
    float blur = 0;
    float uScale = 1;
    float vScale = 1;
    float uOffset = 0;
    float vOffset = 0;
    float rotation = 0;
    std::array<std::uint8_t, 3> tint1{};
    std::array<std::uint8_t, 3> tint2{};
    std::array<std::uint8_t, 3> redTint{};
    std::array<std::uint8_t, 3> greenTint{};
    std::array<std::uint8_t, 3> blueTint{};
};

// The sixteen maps of a material, in the order they are written.
enum MapSlot {
    kTexture1,
    kTexture1Mask,
    kTexture2,
    kTexture2Mask,
    kOpacity,
    kOpacityMask,
    kBump,
    kBumpMask,
    kSpecular,
    kSpecularMask,
    kShininess,
    kShininessMask,
    kSelfIllumination,
    kSelfIlluminationMask,
    kReflection,
    kReflectionMask,
    kMapSlots
};

struct Material {
    std::string name;
    std::array<std::uint8_t, 3> ambient{150, 150, 150};
    std::array<std::uint8_t, 3> diffuse{150, 150, 150};
    std::array<std::uint8_t, 3> specular{229, 229, 229};
    std::uint16_t shininess = 10;  // percentages
    std::uint16_t shininessStrength = 0;
    std::int32_t useBlur = 0;
    std::uint16_t blur = 0;
    std::uint16_t transparency = 0;
    std::uint16_t transparencyFalloff = 0;
    std::int32_t additive = 0;
    std::int32_t selfIllumination = 0;
    std::int32_t useFalloff = 0;
    std::uint16_t shading = 3;
    std::int32_t soften = 0;
    std::int32_t faceMap = 0;
    std::int32_t twoSided = 0;
    std::int32_t decal = 0;
    std::int32_t wire = 0;
    std::int32_t wireAbsolute = 0;
    float wireSize = 1;
    std::array<TextureMap, kMapSlots> maps;
    // Automatic reflection: the leading value and the level are written as one byte each.
    std::int32_t autoReflectionValue = 0;
    std::uint16_t autoReflectionFlags = 0;
    std::int32_t autoReflectionLevel = 0;
    std::int32_t autoReflectionSize = 0;
    std::int32_t autoReflectionFrameStep = 0;
};

struct Mesh {
    struct Face {
        std::array<std::uint16_t, 3> points{};
        std::uint16_t flags = 0;
    };
    std::string name;
    float matrix[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};  // row-major
    std::string material;         // of all its faces
    std::uint32_t smoothing = 1;  // written for every face
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 2>> texCoords;  // empty, or one per point
    std::vector<std::uint16_t> pointFlags;
    std::vector<Face> faces;
};

struct Camera {
    std::string name;
    std::array<float, 3> position{};
    std::array<float, 3> target{};
    float roll = 0;         // degrees
    float fieldOfView = 0;  // degrees
    std::int32_t seeCone = 0;
    float nearRange = 0;
    float farRange = 0;
};

struct Light {
    std::string name;
    std::int32_t spot = 0;
    std::int32_t seeCone = 0;
    std::array<float, 3> color{};
    std::array<float, 3> position{};
    std::array<float, 3> spotTarget{};
    float roll = 0;
    std::int32_t off = 0;
    float outerRange = 0;
    float innerRange = 0;
    float multiplier = 0;
    float attenuation = 0;  // not 0: attenuation on
    std::int32_t rectangular = 0;
    std::int32_t shadowed = 0;
    float spotAspect = 0;
    std::int32_t overshoot = 0;
    std::int32_t rayShadows = 0;
    float rayBias = 0;
    float hotspot = 0;
    float falloff = 0;
};

// One key of a track; `flags` bits say which of tension, continuity, bias, ease to and ease from
// (0x01 to 0x10) are written.
struct Key {
    std::int32_t frame = 0;
    std::uint16_t flags = 0;
    float tension = 0;
    float continuity = 0;
    float bias = 0;
    float easeTo = 0;
    float easeFrom = 0;
    std::array<float, 4> value{};
};

enum class TrackType { Boolean = 0, Float = 1, Vector = 3, Quaternion = 4 };

struct Track {
    std::uint16_t flags = 0;
    TrackType type = TrackType::Boolean;
    std::vector<Key> keys;
};

class Node {
  public:
    virtual ~Node();
    // The node's chunk; the base writes nothing.
    virtual void write(std::ostream& out) const;

    std::uint16_t id = 0;
    std::uint16_t parent = 0xFFFF;
    std::string name;
    std::uint32_t flags = 0;

  protected:
    // The node id and header chunks every node starts with.
    void writeHead(std::ostream& out) const;
};

class MeshInstanceNode : public Node {
  public:
    // Position, rotation and scale tracks of one key at frame 0: (0, 0, 0), (0, 0, 0, 0) and
    // (1, 1, 1); no hide key.
    MeshInstanceNode(const std::string& name, std::uint16_t id, std::uint16_t parent);
    void write(std::ostream& out) const override;

    std::array<float, 3> pivot{};
    std::string instanceName;
    float morphSmooth = 0;
    Track position;
    Track rotation;
    Track scale;
    Track hide;
};

class CameraNode : public Node {
  public:
    CameraNode();
    void write(std::ostream& out) const override;
    Track position;
    Track fieldOfView;
    Track roll;
};

// The node of a camera's target point.
class TargetNode : public Node {
  public:
    TargetNode();
    void write(std::ostream& out) const override;
    Track position;
};

struct File {
    std::int32_t meshVersion = 3;
    std::uint16_t keyframerRevision = 5;
    std::string name;
    float masterScale = 1;
    std::array<float, 3> ambient{};  // written only when a component is not 0
    std::int32_t frames = 100;
    std::int32_t segmentStart = 0;
    std::int32_t segmentEnd = 100;
    std::int32_t currentFrame = 0;
    std::uint16_t nextNodeId = 0;  // not written: where a builder's node ids come from
    std::vector<std::shared_ptr<Node>> nodes;
    std::vector<std::shared_ptr<Light>> lights;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<std::shared_ptr<Mesh>> meshes;
    std::vector<std::shared_ptr<Material>> materials;
};

// Stores the put position in `position` and writes the id and the provisional length 6.
void beginChunk(ChunkPosition& position, std::ostream& out, std::uint16_t id);
// Patches the chunk's length (the bytes since `position`) and returns to its end.
void endChunk(ChunkPosition& position, std::ostream& out);

void writeFile(const File& file, std::ostream& out);
void writeMeshData(const File& file, std::ostream& out);
void writeKeyframer(const File& file, std::ostream& out);
void writeMaterial(const Material& material, std::ostream& out);
// Only for maps with a name.
void writeTextureMap(const TextureMap& map, std::ostream& out, std::uint16_t id);
void writeLight(const Light& light, std::ostream& out);
// Only for tracks with at least one key.
void writeTrack(const Track& track, std::ostream& out, std::uint16_t id);

}  // namespace orb::Io3ds
