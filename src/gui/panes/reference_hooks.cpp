/*
 * Holds the fallback answers to the pane's dialogs and the one hooks object in use. Installing
 * swaps that object under a mutex, and each request of the pane fetches it anew, so a replacement
 * takes effect with the next request.
 */
#include "gui/panes/reference_hooks.h"

#include <QFileDialog>

#include <mutex>

#include "gui/panes/workspace_hooks.h"

namespace orb {

ReferenceHooks::~ReferenceHooks() = default;

QString ReferenceHooks::openFileName(QWidget* parent, const QStringList& filters,
                                     QString& selected) {
    // QFileDialog expects its filters in one string with ";;" between them.
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filters.join(";;"),
                                        &selected);
}

QString ReferenceHooks::saveFileName(QWidget* parent, const QStringList& filters,
                                     QString& selected) {
    return QFileDialog::getSaveFileName(parent, QString(), QString(), filters.join(";;"),
                                        &selected);
}

bool ReferenceHooks::editCsvImport(ReferenceImportOptions&, const QStringList&, CoordinateSystem&,
                                   QWidget*) {
    // The options are left untouched, so a caller sees the same as after a cancelled dialog.
    return false;
}

bool ReferenceHooks::editCsvExport(ReferenceExportOptions&, QWidget*) {
    return false;
}

bool ReferenceHooks::editAccuracy(AccuracyChoice&, bool, QWidget*) {
    return false;
}

bool ReferenceHooks::chooseCoordinateSystem(CoordinateSystem&, QWidget*) {
    return false;
}

void ReferenceHooks::showReferenceSettings(const std::shared_ptr<Chunk>& chunk, QWidget* parent) {
    // One dialog for the pane's button and the tree's chunk menu: the one the program put there.
    workspaceHooks().showChunkDialog(ChunkDialog::ReferenceSettings, chunk, parent);
}

ReferenceHooks::ListAnswer ReferenceHooks::askList(const QString&, QWidget*) {
    return ListAnswer::NoToAll;
}

void ReferenceHooks::setDocumentModified() {}  // see the header: the window marks it itself

namespace {

std::mutex& referenceHooksMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ReferenceHooks>& installedReferenceHooks() {
    // Built on first use, so the defaults exist whatever the order of static initialisation.
    static std::shared_ptr<ReferenceHooks> hooks = std::make_shared<ReferenceHooks>();
    return hooks;
}

}  // namespace

std::shared_ptr<ReferenceHooks> installReferenceHooks(std::shared_ptr<ReferenceHooks> hooks) {
    std::lock_guard<std::mutex> lock(referenceHooksMutex());
    if (!hooks) {
        hooks = std::make_shared<ReferenceHooks>();
    }
    // After the swap the parameter holds the previous hooks, which the caller can keep and install
    // again later.
    installedReferenceHooks().swap(hooks);
    return hooks;
}

// The lock covers only the lookup. The reference stays valid as long as its object does, so it
// should be used at once and not kept across an install.
ReferenceHooks& referenceHooks() {
    std::lock_guard<std::mutex> lock(referenceHooksMutex());
    return *installedReferenceHooks();
}

}  // namespace orb
