#pragma once

// The product's title, as windows and message boxes show it and as the files the program writes
// name their maker (an STL header, a DXF comment, a LAS system identifier, the report's first
// line). One constant, so that no file or window names the program differently.
//
// Threads: a constant.

namespace orb {

inline constexpr const char kProductTitle[] = "Kestrin Orbisculp";

}  // namespace orb
