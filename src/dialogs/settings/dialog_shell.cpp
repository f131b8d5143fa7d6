/*
 * Answers the dialogs' calls into the program with defaults that work without a main window, and
 * keeps the one slot that says which shell answers. Dialogs reach the current shell through
 * dialogShell(), and installDialogShell swaps another in under the same mutex. The choosers share
 * one memory of folders in QSettings: startFolder reads the entry before the box opens, and a
 * completed pick writes it back under the same key. Failures are logged with their raw message,
 * while the box shows the text errorText picks by type.
 */
#include "dialogs/settings/dialog_shell.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include <mutex>
#include <new>
#include <typeinfo>
#include <utility>

#include <omp.h>

#include "dialogs/progress/progress_dialog.h"
#include "foundation/exceptions.h"
#include "foundation/log.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

std::mutex& shellMutex() {
    static std::mutex mutex;
    return mutex;
}

// Call with shellMutex held, as the pointer has no lock of its own. It starts on a default shell
// and installDialogShell never stores null, so dialogShell dereferences it unchecked.
std::shared_ptr<DialogShell>& shellSlot() {
    static std::shared_ptr<DialogShell> slot = std::make_shared<DialogShell>();
    return slot;
}

QString folderKey(const QString& key) {
    return QStringLiteral("folders/") + (key.isEmpty() ? QStringLiteral("default") : key);
}

// Until a pick is stored under the key, the chooser opens in the user's documents folder.
QString startFolder(const QString& key) {
    const QString stored = QSettings().value(folderKey(key)).toString();
    return stored.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                            : stored;
}

}  // namespace

DialogShell::~DialogShell() = default;

QStringList DialogShell::availableLanguages() {
    return {};
}
void DialogShell::loadTranslations(const QString&) {}
bool DialogShell::hasModelView() {
    return false;
}
void DialogShell::setStereoMode(int) {}
int DialogShell::stereoMode() {
    return 0;
}
void DialogShell::setStereoParallax(double) {}
double DialogShell::stereoParallax() {
    return 0;
}
bool DialogShell::vboEnabled() {
    return false;
}
void DialogShell::setVboEnabled(bool) {}
std::uint32_t DialogShell::backgroundColor() {
    return 0xff808080u;
}
void DialogShell::setBackgroundColor(std::uint32_t) {}
void DialogShell::setDefaultView(int) {}
void DialogShell::saveViewSettings() {}

// Closing the box without an answer counts as No, since the result is compared with Yes alone.
bool DialogShell::askYesNo(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QString::fromLatin1(kProductTitle), text,
                                 QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton) == QMessageBox::Yes;
}

void DialogShell::showWarning(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, QString::fromLatin1(kProductTitle), text, QMessageBox::Ok);
}

QString DialogShell::openFileName(QWidget* parent, const QString& caption, const QString& key,
                                  const QString& filter) {
    const QString path =
        QFileDialog::getOpenFileName(parent, caption, startFolder(key), filter, nullptr);
    if (!path.isEmpty()) {
        // A cancel leaves the remembered folder as it was. Picking /data/site/a.jpg stores
        // /data/site.
        QSettings().setValue(folderKey(key), QFileInfo(path).absolutePath());
    }
    return path;
}

QString DialogShell::saveFileName(QWidget* parent, const QString& caption, const QString& key,
                                  const QString& filter) {
    const QString path =
        QFileDialog::getSaveFileName(parent, caption, startFolder(key), filter, nullptr);
    if (!path.isEmpty()) {
        QSettings().setValue(folderKey(key), QFileInfo(path).absolutePath());
    }
    return path;
}

QString DialogShell::existingDirectory(QWidget* parent, const QString& caption,
                                       const QString& key) {
    const QString path = QFileDialog::getExistingDirectory(parent, caption, startFolder(key),
                                                           QFileDialog::ShowDirsOnly);
    if (!path.isEmpty()) {
        // The pick is itself the folder, so its full path is kept; absolutePath() would turn
        // /data/site into /data and the next chooser would open one level too high.
        QSettings().setValue(folderKey(key), QFileInfo(path).absoluteFilePath());
    }
    return path;
}

int DialogShell::processorCount() {
    return omp_get_num_procs();
}

std::vector<OpenCLDevices::Device> DialogShell::openCLDevices() {
    OpenCLDevices devices;
    // Without a run time the list stays empty; enumerate has printed why.
    (void)devices.enumerate();
    return devices.devices;
}

void DialogShell::runWithProgress(QWidget* parent,
                                  const std::function<void(const ProgressCallback&)>& job) {
    runWithProgressDialog(parent, job);
}

void DialogShell::showError(QWidget* parent, const std::exception_ptr& error) {
    try {
        // Rethrowing is the way to reach what(). The pointer must hold an exception, because
        // rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        logErr() << "Error: " << e.what() << std::endl;
    } catch (...) {
        logErr() << "Error: unknown" << std::endl;
    }
    QMessageBox::warning(parent, QString::fromLatin1(kProductTitle), errorText(error));
}

std::shared_ptr<DialogShell> installDialogShell(std::shared_ptr<DialogShell> shell) {
    std::lock_guard lock(shellMutex());
    if (!shell) {
        shell = std::make_shared<DialogShell>();
    }
    // After the swap `shell` holds the previous one. The caller can install it again later; if it
    // is dropped instead, its destructor runs after the mutex is released.
    std::swap(shellSlot(), shell);
    return shell;
}

// The lock covers the lookup, not the use: the reference lasts as long as something still owns
// that shell, so fetch it again rather than keep it across an installDialogShell call.
DialogShell& dialogShell() {
    std::lock_guard lock(shellMutex());
    return *shellSlot();
}

QString errorText(const std::exception_ptr& error) {
    const char* text = "Unexpected error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // This compares the exact dynamic type, so the order of the branches does not matter. A
        // class derived from std::runtime_error, such as std::system_error, does not match that
        // branch and keeps "Unexpected error".
        const std::type_info& type = typeid(e);
        if (type == typeid(aborted)) {
            text = "Aborted by user";
        } else if (type == typeid(std::bad_alloc)) {
            text = "Not enough memory";
        } else if (type == typeid(std::runtime_error)) {
            return QString::fromUtf8(e.what());
        } else if (type == typeid(opencl_not_found)) {
            text = "OpenCL not supported";
        } else if (type == typeid(disk_io_error)) {
            text = "Error reading project";
        } else if (type == typeid(vertical_datum_missing)) {
            text = "Unsupported vertical datum";
        } else if (type == typeid(vertical_datum_range)) {
            text = "Vertical datum out of range";
        }
    } catch (...) {
    }
    return QCoreApplication::translate("Errors", text);
}

}  // namespace orb
