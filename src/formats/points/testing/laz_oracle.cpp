/*
 * Decodes a LAZ file in a separate node process and brings the raw records back as text. The
 * script, its result file and its log share a temporary directory that is removed on success and
 * on a failed run alike. lazPerfMissing uses the same two lookups as the decoder, so a test that
 * asks it first learns whether the run can start.
 */
#include "formats/points/testing/laz_oracle.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "foundation/testing/child_process.h"

namespace orb::testing {

namespace {

// Records travel as hex, one token each, so the reader can split the result on whitespace. Lines
// are gathered in memory and written once at the end, and an error exits with 1, so a decode that
// breaks off leaves no partial result.
constexpr const char* kLazPerfScript = R"(
const fs = require('fs');
const [file, moduleDir, outPath] = process.argv.slice(2);
const { createLazPerf } = require(moduleDir);
(async () => {
  const L = await createLazPerf();
  const data = fs.readFileSync(file);
  const ptr = L._malloc(data.length);
  L.HEAPU8.set(data, ptr);
  const laz = new L.LASZip();
  laz.open(ptr, data.length);
  const n = laz.getCount(), len = laz.getPointLength(), fmt = laz.getPointFormat();
  const out = ['count ' + n, 'format ' + fmt + ' ' + len];
  const p = L._malloc(len);
  for (let i = 0; i < n; i++) {
    laz.getPoint(p);
    out.push('point ' + Buffer.from(L.HEAPU8.subarray(p, p + len)).toString('hex'));
  }
  fs.writeFileSync(outPath, out.join('\n') + '\n');
})().catch((e) => { console.error('laz-perf failed: ' + String(e)); process.exit(1); });
)";

std::string lazPerfNode() {
    for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node", "/usr/bin/nodejs"}) {
        if (::access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// A variable that is set but empty counts as unset, so the default root applies.
std::string lazPerfModule() {
    const char* cache = std::getenv("ORB_TESTDATA_DIR");
    const std::string root = cache != nullptr && *cache ? cache : "/var/cache/orbisculp-testdata";
    return root + "/npm/node_modules/laz-perf";
}

}  // namespace

std::string lazPerfMissing() {
    if (lazPerfNode().empty()) {
        return "node is not installed";
    }
    if (!std::filesystem::exists(lazPerfModule() + "/package.json")) {
        return "laz-perf is not installed in " + lazPerfModule() + " (run scripts/setup --tests)";
    }
    return "";
}

LazOracleFile decodeLazWithLazPerf(const std::string& path) {
    // The process id keeps parallel test processes apart; the address of the path argument
    // separates calls within one process that hold different strings.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("orb-laz-oracle-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(reinterpret_cast<std::uintptr_t>(&path)));
    std::filesystem::create_directories(dir);
    const std::string script = (dir / "decode.js").string();
    const std::string out = (dir / "points.txt").string();
    const std::string log = (dir / "log.txt").string();
    std::ofstream(script) << kLazPerfScript;
    // The input path is made absolute so that it does not depend on the child's working directory.
    const ChildOutcome run = runChildProcess(
        {lazPerfNode(), script, std::filesystem::absolute(path).string(), lazPerfModule(), out},
        dir.string(), log, false);
    if (!run.succeeded) {
        // The log lies inside the directory, so its tail must be read before remove_all.
        const std::string why = run.startError.empty() ? fileTail(log, 2000) : run.startError;
        std::filesystem::remove_all(dir);
        throw std::runtime_error("laz-perf could not decode " + path + ": " + why);
    }
    LazOracleFile f;
    std::ifstream in(out);
    std::string key;
    while (in >> key) {
        if (key == "count") {
            in >> f.count;
        } else if (key == "format") {
            in >> f.format >> f.recordLength;
        } else if (key == "point") {
            std::string hex;
            in >> hex;
            std::string bytes;
            // Two digits make one byte: "0aff" becomes 0x0a and 0xff.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            f.records.push_back(bytes);
        }
    }
    std::filesystem::remove_all(dir);
    return f;
}

}  // namespace orb::testing
