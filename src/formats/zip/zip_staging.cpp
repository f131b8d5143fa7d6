/*
 * Connects archive and component files to one process-wide save transaction, and keeps the set of
 * temporary files that are still in use. Calls load the installed pointer and forward to it; with
 * none installed they fall back to the plain file behaviour. The set of temporaries is independent
 * of the transaction and has its own mutex.
 */
#include "formats/zip/zip_staging.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <set>
#include <utility>

#include "formats/zip/internal/staged_files.h"
#include "formats/zip/zip_reader.h"
#include "foundation/file_utils.h"
#include "foundation/input_files.h"
#include "foundation/utf8.h"

namespace orb {

namespace {

std::atomic<ZipStaging*> installed{nullptr};

struct LiveTemporaries {
    std::mutex mutex;  // guards `files`
    std::set<std::string> files;
};

LiveTemporaries& liveTemporaries() {
    // Never deleted, so the set and its mutex stay valid while static objects are being destroyed.
    static LiveTemporaries* instance =
        new LiveTemporaries;  // lives to the end: writers may run at exit
    return *instance;
}

}  // namespace

void setZipStaging(ZipStaging* staging) {
    installed.store(staging);
}

bool isLiveTemporary(const std::string& temporary) {
    LiveTemporaries& live = liveTemporaries();
    std::lock_guard<std::mutex> lock(live.mutex);
    // Compares the exact string, so a caller must spell the path as it was when noted.
    return live.files.count(temporary) != 0;
}

bool stageFileReplacement(const std::string& target, const std::string& temporary) {
    return internal::stageReplacement(target, temporary);
}

bool withdrawFileReplacement(const std::string& target, const std::string& temporary) {
    // One load serves both the null test and the call; loading twice could meet a null stored in
    // between by setZipStaging.
    ZipStaging* staging = installed.load();
    return staging != nullptr && staging->withdrawReplacement(target, temporary);
}

std::string stagedFileSource(const std::string& path) {
    return internal::stagedSource(path);
}

std::string damagedArchive(const std::string& path) {
    std::error_code error;
    // Looks at the staged replacement if there is one. With the error code overload a failed
    // lookup also yields false and is reported as missing, without throwing.
    if (!std::filesystem::exists(utf8::encodeName(stagedFileSource(path)), error)) {
        return lostKeptFileReason(ENOENT);
    }
    ZipReader archive;
    if (!archive.open(path)) {
        return "it is no whole archive any more (another program cut or changed it)";
    }
    return std::string();
}

void holdTemporary(const std::string& temporary) {
    internal::noteLiveTemporary(temporary);
}

void releaseTemporary(const std::string& temporary) {
    internal::forgetLiveTemporary(temporary);
}

void removeFileAfterCommit(const std::string& path) {
    ZipStaging* staging = installed.load();
    // A refused deferral means that no open transaction covers the path, so the file goes at once.
    if (staging == nullptr || !staging->deferRemoval(path)) {
        (void)removeFile(path);  // best effort: see the header
    }
}

void recordSaveUndo(const std::string& target, std::function<void()> undo) {
    ZipStaging* staging = installed.load();
    if (staging != nullptr) {
        (void)staging->recordUndo(target, std::move(undo));  // none covers it: nothing to undo
    }
}

bool injectedFileFailure() {
    return internal::injectedSaveFailure();
}

namespace internal {

bool stageReplacement(const std::string& target, const std::string& temporary) {
    ZipStaging* staging = installed.load();
    return staging != nullptr && staging->stageReplacement(target, temporary);
}

std::string stagedSource(const std::string& path) {
    ZipStaging* staging = installed.load();
    return staging != nullptr ? staging->stagedSource(path) : path;
}

void noteLiveTemporary(const std::string& temporary) {
    LiveTemporaries& live = liveTemporaries();
    std::lock_guard<std::mutex> lock(live.mutex);
    // A set, not a count: noting a name twice and forgetting it once leaves it no longer live.
    live.files.insert(temporary);
}

void forgetLiveTemporary(const std::string& temporary) {
    LiveTemporaries& live = liveTemporaries();
    std::lock_guard<std::mutex> lock(live.mutex);
    live.files.erase(temporary);
}

bool injectedSaveFailure() {
    ZipStaging* staging = installed.load();
    // An implementation may count these calls, so an extra call shifts which operation fails.
    return staging != nullptr && staging->injectedSaveFailure();
}

}  // namespace internal

}  // namespace orb
