#pragma once

// The small choosers the processing commands call besides their own dialog: the open-file,
// save-file and folder choosers, the coordinate system chooser, the information box and the
// missing-image check of a camera list. The program installs the real ones (Qt file dialogs, the
// "Missing Images" dialog) at start-up; tests install scripted ones. A command's own dialog goes
// through the framework's CommandDialogs seam (abstract_command.h), which hands it the command to
// fill in.
//
// Headless (nothing installed): every file and folder chooser is cancelled (empty text), the
// coordinate system chooser accepts the system it was given, information goes to the log, and the
// image check compares each photo's file with its recorded size.
//
// Threads: the interface thread; installing is serialised. Fails: choosers report a cancel as
// an empty text; the image check as false.

#include <memory>
#include <string>
#include <vector>

namespace orb {

class Camera;
class CoordinateSystem;

class CommandChoosers {
  public:
    virtual ~CommandChoosers();
    // A file to read; `folderKey` names the remembered folder ("" none). Empty: cancelled.
    virtual std::string openFile(const std::string& caption, const std::string& filter,
                                 const std::string& folderKey);
    // The same with one of the ";;"-separated filters preselected (`selectedFilter`, empty:
    // the first), which comes back as the one the user left chosen. Base: the plain openFile,
    // `selectedFilter` unchanged.
    virtual std::string openFileChoosingFilter(const std::string& caption,
                                               const std::string& filter,
                                               const std::string& folderKey,
                                               std::string& selectedFilter);
    // Several files to read, in the order the dialog gives them. Empty: cancelled.
    virtual std::vector<std::string> openFiles(const std::string& caption,
                                               const std::string& filter,
                                               const std::string& folderKey);
    // The same with one filter preselected and handed back chosen, as openFileChoosingFilter.
    // Base: the plain openFiles, `selectedFilter` unchanged.
    virtual std::vector<std::string> openFilesChoosingFilter(const std::string& caption,
                                                             const std::string& filter,
                                                             const std::string& folderKey,
                                                             std::string& selectedFilter);
    // A file to write. Empty: cancelled.
    virtual std::string saveFile(const std::string& caption, const std::string& filter,
                                 const std::string& folderKey);
    // The same with one of the ";;"-separated filters preselected (`selectedFilter`, empty:
    // the first), which comes back as the one the user left chosen. Base: the plain saveFile,
    // `selectedFilter` unchanged.
    virtual std::string saveFileChoosingFilter(const std::string& caption,
                                               const std::string& filter,
                                               const std::string& folderKey,
                                               std::string& selectedFilter);
    // A folder. Empty: cancelled.
    virtual std::string folder(const std::string& caption, const std::string& folderKey);
    // A coordinate system ("Select Projection"), starting from `system`, which receives the
    // choice. False, `system` unchanged, when cancelled.
    virtual bool chooseCoordinateSystem(CoordinateSystem& system);
    // An information box with one OK button.
    virtual void inform(const std::string& message);
    // True when no photo of the cameras is missing or changed on disk; otherwise the real check
    // lists them (its "Missing Images" dialog) and gives false.
    virtual bool checkImages(const std::vector<std::shared_ptr<Camera>>& cameras);
};

// Installs the choosers (null: headless) and returns the ones replaced.
std::shared_ptr<CommandChoosers> installCommandChoosers(std::shared_ptr<CommandChoosers> choosers);
CommandChoosers& commandChoosers();

// The headless image check: every plane-0 photo of the cameras read from a file (not from bytes
// held in memory) names a regular file whose size matches the recorded "System/FileSize" (when
// one is recorded).
bool photoFilesPresent(const std::vector<std::shared_ptr<Camera>>& cameras);

}  // namespace orb
