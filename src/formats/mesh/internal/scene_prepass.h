#pragma once

// The check that a scene file passes before Assimp reads it. Assimp's parsers and its scene
// structures recurse once per level of a file's nesting and once per node of its hierarchy, and
// they follow node references without looking for cycles: a COLLADA node that instances itself,
// a chain of nested FBX scopes or a ring of FBX parent links overflows any stack, and a chain of
// nodes each instanced twice, or of DXF blocks each inserted many times into the next, expands a
// small file into billions of copies. This pass reads the file once, in time linear in its
// size and without recursion, and refuses what would go past the limits before Assimp sees it.
//
// Kinds: the file's own bytes decide, whatever its name: binary FBX ("Kaydara FBX Binary"),
// ASCII FBX (a first line "; FBX" or an "FBXHeaderExtension" scope in its first 64 KiB), COLLADA
// (an XML document whose root is COLLADA), 3DS (a main chunk 0x4D4D) and DXF (text group pairs
// opening with a SECTION or a 999 comment). Anything else is refused, so that none of Assimp's
// other importers is ever reached.
//
// What is checked, per kind:
// - COLLADA: the nesting of elements that hold others; the nodes, nested and instanced
//   (instance_node, resolved by id and, as Assimp also does, by name): no cycle, at most
//   maxNodeDepth levels, at most maxNodes nodes once every instance is expanded.
// - FBX (both forms): the nesting of scopes (ASCII) or of lists of nested records (binary), a
//   record holding records being one level; the models linked to their
//   parents by the Connections section: as the COLLADA nodes.
// - 3DS: the chunk header only; its hierarchy is at most 32767 levels by the format, which the
//   import's stack holds.
// - DXF: the vertices that block insertion copies, expanded in the order Assimp expands them: at
//   most maxDxfVertices; a block that inserts itself is refused.
//
// Threads: stateless. Fails: false, with the reason in `why`.

#include <cstdint>
#include <string>
#include <string_view>

namespace orb::internal {

enum class SceneKind { None, Collada, FbxBinary, FbxAscii, ThreeDS, Dxf };

struct SceneLimits {
    // Levels of the node hierarchy (a top-level node is level 1), and of the file's syntax
    // nesting (FBX scopes and records; XML elements less syntaxMargin).
    int maxNodeDepth = 1024;
    // XML elements a COLLADA node may hold inside it above the node levels (instances, bound
    // materials, techniques).
    int syntaxMargin = 32;
    // Scene nodes once every instance is expanded.
    std::uint64_t maxNodes = 1000000;
    // Vertices that DXF block insertion may copy, in total.
    std::uint64_t maxDxfVertices = 100000000;
};

// The file kind that the bytes show (None when they show none of the five).
SceneKind detectSceneKind(std::string_view bytes);

// The file extension that makes Assimp choose the kind's importer ("fbx", "dae", "3ds", "dxf").
const char* sceneKindHint(SceneKind kind);

// Checks the bytes of a scene file as described above; `kind` is what they show.
// Fails: false with `why` (for example "the scene's nodes form a cycle through node \"a\"").
[[nodiscard]] bool checkSceneFile(std::string_view bytes, const SceneLimits& limits,
                                  SceneKind& kind, std::string& why);

}  // namespace orb::internal
