#pragma once

// Test support: an independent LAZ decoder, the laz-perf package from the npm registry (LASzip's
// decoder compiled to WebAssembly) run under node. scripts/setup --tests installs it into
// $ORB_TESTDATA_DIR/npm (default /var/cache/orbisculp-testdata/npm); tests skip when it or node
// is missing.

#include <cstdint>
#include <string>
#include <vector>

namespace orb::testing {

struct LazOracleFile {
    std::uint64_t count = 0;
    int format = 0;  // the point format laz-perf reports (bit 7 cleared)
    int recordLength = 0;
    std::vector<std::string> records;  // every decoded point record, raw bytes
};

// Why the decoder cannot run ("" when node and laz-perf are both there).
std::string lazPerfMissing();

// Decodes every point of the LAZ file at `path`.
// Fails: std::runtime_error (with what the decoder printed) when node fails on the file.
LazOracleFile decodeLazWithLazPerf(const std::string& path);

}  // namespace orb::testing
