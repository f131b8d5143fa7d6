/*
 * Carries the processing commands' requests for a path, a coordinate system or a notice to dialogs
 * over the main window. Texts come in as UTF-8 std::string, go through qtText to the Qt side, and
 * the chosen paths return as UTF-8. The object keeps no state and looks up the main window at each
 * call, so it may be made before that window exists.
 */
#include "app/window_command_choosers.h"

#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "app/missing_images.h"
#include "commands/processing/command_choosers.h"
#include "dialogs/settings/projection_dialog.h"

namespace orb {

namespace {

// The length is passed explicitly, so a text with an embedded null character is not cut short
// there.
QString qtText(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class WindowCommandChoosers : public CommandChoosers {
  public:
    std::string openFile(const std::string& caption, const std::string& filter,
                         const std::string& folderKey) override {
        // The folder key and the filter change places here: the commands pass the filter first,
        // the dialog functions take the key first. Both are strings, so the compiler would not
        // notice a mix-up.
        return orb::getOpenFileName(mainWindowInstance(), qtText(caption), qtText(folderKey),
                                    qtText(filter))
            .toUtf8()
            .toStdString();
    }
    std::string openFileChoosingFilter(const std::string& caption, const std::string& filter,
                                       const std::string& folderKey,
                                       std::string& selectedFilter) override {
        QString selected = qtText(selectedFilter);
        const QString chosen = orb::getOpenFileName(mainWindowInstance(), qtText(caption),
                                                    qtText(folderKey), qtText(filter), &selected);
        // Written back without looking at the chosen path, so a caller must judge a cancel by the
        // returned text and not by the filter.
        selectedFilter = selected.toUtf8().toStdString();
        return chosen.toUtf8().toStdString();
    }
    std::vector<std::string> openFiles(const std::string& caption, const std::string& filter,
                                       const std::string& folderKey) override {
        // The filter left in this local is dropped; a caller that needs it uses the variant below.
        std::string selected;
        return openFilesChoosingFilter(caption, filter, folderKey, selected);
    }
    std::vector<std::string> openFilesChoosingFilter(const std::string& caption,
                                                     const std::string& filter,
                                                     const std::string& folderKey,
                                                     std::string& selectedFilter) override {
        QString selected = qtText(selectedFilter);
        std::vector<std::string> paths;
        // The dialog runs once, before the first pass; an empty list skips the loop and gives an
        // empty vector.
        for (const QString& path :
             orb::getOpenFileNames(mainWindowInstance(), qtText(caption), qtText(folderKey),
                                   qtText(filter), &selected)) {
            paths.push_back(path.toUtf8().toStdString());
        }
        selectedFilter = selected.toUtf8().toStdString();
        return paths;
    }
    std::string saveFile(const std::string& caption, const std::string& filter,
                         const std::string& folderKey) override {
        std::string selected;
        return saveFileChoosingFilter(caption, filter, folderKey, selected);
    }
    std::string saveFileChoosingFilter(const std::string& caption, const std::string& filter,
                                       const std::string& folderKey,
                                       std::string& selectedFilter) override {
        QString selected = qtText(selectedFilter);
        const QString chosen = orb::getSaveFileName(mainWindowInstance(), qtText(caption),
                                                    qtText(folderKey), qtText(filter), &selected);
        selectedFilter = selected.toUtf8().toStdString();
        return chosen.toUtf8().toStdString();
    }
    std::string folder(const std::string& caption, const std::string& folderKey) override {
        return orb::getExistingDirectory(mainWindowInstance(), qtText(caption), qtText(folderKey))
            .toUtf8()
            .toStdString();
    }
    bool chooseCoordinateSystem(CoordinateSystem& system) override {
        ProjectionDialog dialog(mainWindowInstance());
        // The dialog starts from the caller's system, which is assigned again only after
        // acceptance.
        dialog.coordinateSystem = system;
        if (dialog.exec() != QDialog::Accepted) {
            return false;
        }
        system = dialog.coordinateSystem;
        return true;
    }
    void inform(const std::string& message) override {
        if (MainWindow* window = mainWindowInstance()) {
            (void)window->messageBoxInformation(qtText(message));
        } else {
            // The qualified name calls the base version; a plain inform(message) would come back
            // to this override without end.
            CommandChoosers::inform(message);
        }
    }
    bool checkImages(const std::vector<std::shared_ptr<Camera>>& cameras) override {
        return checkMissingImages(cameras);
    }
};

}  // namespace

// Each call makes a separate object and installs nothing; callers see only the CommandChoosers
// interface.
std::shared_ptr<CommandChoosers> makeWindowCommandChoosers() {
    return std::make_shared<WindowCommandChoosers>();
}

}  // namespace orb
