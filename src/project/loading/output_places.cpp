#include "project/loading/internal/output_places.h"

#include <sys/stat.h>

#include "document/model/document_root.h"
#include "document/model/photo_files.h"
#include "foundation/file_utils.h"
#include "foundation/utf8.h"
#include "project/loading/internal/data_folder_lock.h"
#include "project/loading/project_file.h"

namespace orb::internal {

namespace {

// A project file is a line or two of XML; a bigger file is not read to find out.
constexpr off_t kMaxProjectFileBytes = 4096;

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The data folder of the project whose project file `path` is, when it is one; "" otherwise.
std::string dataFolderNamedBy(const std::string& path) {
    struct stat info {};
    if (::stat(utf8::encodeName(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMaxProjectFileBytes) {
        return std::string();
    }
    ProjectFileInfo project;
    return readProjectFile(path, project) ? directoryName(project.dataPath) : std::string();
}

std::string refuseHeldFolders(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        const std::string resolved = utf8::resolvedPath(path);
        for (std::string folder = directoryName(resolved); folder.size() > 1;
             folder = directoryName(folder)) {
            if (endsWith(fileName(folder), ".files") && DataFolderLock::isHeld(folder)) {
                return "\"" + path + "\" would write into the data folder of a project that is " +
                       "open (\"" + folder + "\")";
            }
        }
        const std::string data = dataFolderNamedBy(resolved);
        if (!data.empty() && DataFolderLock::isHeld(data)) {
            return "\"" + path + "\" would write over the project file of a project that is " +
                   "open (\"" + data + "\")";
        }
    }
    return std::string();
}

}  // namespace

void guardHeldDataFolders() {
    // Made once, kept to the end: exports may run while statics are destroyed.
    static auto* registration =
        new OutputRefuserRegistration(registerOutputRefuser(&refuseHeldFolders, 1));
    (void)registration;
}

DocumentOutputGuard::DocumentOutputGuard(const DocumentRoot& document)
    : document_(document),
      registration_(registerOutputRefuser(
          [this](const std::vector<std::string>& paths) { return refuse(paths); })) {}

DocumentOutputGuard::~DocumentOutputGuard() {
    registration_.reset();  // waits for a refusal still running
}

std::string DocumentOutputGuard::refuse(const std::vector<std::string>& paths) {
    GuardedPaths places = documentGuardedPaths(document_);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!guard_ || places != places_) {
        guard_ = std::make_unique<OutputPathGuard>(places);
        places_ = std::move(places);
    }
    for (const std::string& path : paths) {
        std::string other;
        const OutputPathGuard::Clash clash = guard_->check(path, other);
        if (clash != OutputPathGuard::Clash::None) {
            return OutputPathGuard::describe(clash, path, other);
        }
    }
    return std::string();
}

}  // namespace orb::internal
