/*
 * Supplies the fallback answers of the chooser interface and the one process-wide slot that holds
 * an installed replacement. commandChoosers() gives the installed object, or a static base-class
 * object when the slot is empty, so callers need no null check. The base object cancels file and
 * folder requests, accepts coordinate systems, logs messages and checks image files through
 * photoFilesPresent().
 */
#include "commands/processing/command_choosers.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "document/model/camera.h"
#include "document/model/photo.h"
#include "document/photos/meta_data.h"
#include "foundation/log.h"

namespace orb {

namespace {

struct ChooserSeam {
    // Guards the pointer below, not the calls later made on the object it points to.
    std::mutex mutex;
    std::shared_ptr<CommandChoosers> choosers;
};

ChooserSeam& chooserSeam() {
    // Built on the first call, so installing does not depend on the order in which static objects
    // are initialised.
    static ChooserSeam s;
    return s;
}

}  // namespace

CommandChoosers::~CommandChoosers() = default;

std::string CommandChoosers::openFile(const std::string&, const std::string&, const std::string&) {
    return {};
}

std::string CommandChoosers::openFileChoosingFilter(const std::string& caption,
                                                    const std::string& filter,
                                                    const std::string& folderKey, std::string&) {
    // The call is virtual: a chooser that overrides only openFile() also answers here, and the
    // caller's selected filter stays as it was.
    return openFile(caption, filter, folderKey);
}

std::vector<std::string> CommandChoosers::openFiles(const std::string&, const std::string&,
                                                    const std::string&) {
    return {};
}

std::vector<std::string> CommandChoosers::openFilesChoosingFilter(const std::string& caption,
                                                                  const std::string& filter,
                                                                  const std::string& folderKey,
                                                                  std::string&) {
    return openFiles(caption, filter, folderKey);
}

std::string CommandChoosers::saveFile(const std::string&, const std::string&, const std::string&) {
    return {};
}

std::string CommandChoosers::saveFileChoosingFilter(const std::string& caption,
                                                    const std::string& filter,
                                                    const std::string& folderKey, std::string&) {
    return saveFile(caption, filter, folderKey);
}

std::string CommandChoosers::folder(const std::string&, const std::string&) {
    return {};
}

bool CommandChoosers::chooseCoordinateSystem(CoordinateSystem&) {
    return true;
}

void CommandChoosers::inform(const std::string& message) {
    logOut() << message;
}

bool CommandChoosers::checkImages(const std::vector<std::shared_ptr<Camera>>& cameras) {
    return photoFilesPresent(cameras);
}

std::shared_ptr<CommandChoosers> installCommandChoosers(std::shared_ptr<CommandChoosers> choosers) {
    const std::lock_guard<std::mutex> lock(chooserSeam().mutex);
    // After the swap the parameter holds the replaced choosers. They are handed to the caller, so
    // if this was the last owner they are destroyed outside the lock.
    std::swap(chooserSeam().choosers, choosers);
    return choosers;
}

CommandChoosers& commandChoosers() {
    static CommandChoosers headless;
    const std::lock_guard<std::mutex> lock(chooserSeam().mutex);
    // The reference carries no ownership: it is good only while the installed object stays alive.
    return chooserSeam().choosers ? *chooserSeam().choosers : headless;
}

bool photoFilesPresent(const std::vector<std::shared_ptr<Camera>>& cameras) {
    // A bad photo clears this flag but the loop goes on, so one call logs each bad file. An empty
    // list gives true.
    bool present = true;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Photo> photo = camera ? camera->photo(0) : nullptr;
        if (!photo || !photo->data().empty()) {
            continue;  // no photo, or its bytes held in memory: no file is read
        }
        std::error_code ec;
        const std::uintmax_t size = std::filesystem::file_size(photo->path(), ec);
        // The size query reports a missing file through ec instead of throwing, and the size is
        // then not used. The second test catches paths that exist but are not regular files, such
        // as folders.
        if (ec || !std::filesystem::is_regular_file(photo->path(), ec)) {
            logErr() << "Missing image: " << photo->path();
            present = false;
            continue;
        }
        const std::shared_ptr<MetaData> meta = photo->meta();
        const std::string recorded = meta ? meta->value("System/FileSize") : std::string();
        // Compared as text: a recorded "4" against a 3-byte file is a change. Without a recorded
        // size, the file's presence is enough.
        if (!recorded.empty() && recorded != std::to_string(size)) {
            logErr() << "Changed image: " << photo->path();
            present = false;
        }
    }
    return present;
}

}  // namespace orb
