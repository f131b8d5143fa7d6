/*
 * Answers whether a thread may change a file by asking the gate that scopes install in a
 * thread-local pointer, without asking when none is installed or the names are a writer's own
 * temporaries.
 */
#include "foundation/file_change_gate.h"

#include <cerrno>

#include "foundation/file_utils.h"
#include "foundation/output_file.h"

namespace orb {

namespace {

thread_local FileChangeGate* tGate = nullptr;

// An output temporary or the scratch beside one: its writer's own until it is renamed.
bool isOwnTemporary(const std::string& path) {
    std::string name = fileName(path);
    constexpr const char kScratch[] = ".scratch";
    constexpr std::size_t kScratchLength = sizeof kScratch - 1;
    // Strictly longer, so a bare ".scratch" stays whole; "a.tmp0123456789ab.scratch" becomes
    // "a.tmp0123456789ab".
    if (name.size() > kScratchLength &&
        name.compare(name.size() - kScratchLength, kScratchLength, kScratch) == 0) {
        name.resize(name.size() - kScratchLength);
    }
    return isOutputTemporaryName(name);
}

}  // namespace

FileChangeGate::~FileChangeGate() = default;

FileChangeGate* fileChangeGate() {
    return tGate;
}

FileChangeGateScope::FileChangeGateScope(FileChangeGate* gate) : previous_(tGate) {
    tGate = gate;
}

FileChangeGateScope::~FileChangeGateScope() {
    // Nested scopes have to end in reverse order on their own thread, or a stale gate comes back.
    tGate = previous_;
}

bool fileChangeAllowed(FileChange change, const std::string& path, const std::string& source) {
    FileChangeGate* gate = tGate;
    if (gate == nullptr) {
        return true;
    }
    const bool own =
        isOwnTemporary(path) && (change != FileChange::Rename || isOwnTemporary(source));
    if (own || gate->allows(change, path, source)) {
        return true;
    }
    // Set after the gate answered, so calls it made can't leave another value.
    errno = EPERM;
    return false;
}

}  // namespace orb
