/*
 * The four dialog overrides funnel into `ask`, which runs three steps in order: `accepts` may turn
 * the dialog down, `record` notes it and sets the chosen filter, and `reply` supplies the paths.
 * Subclasses vary these steps, not the overrides. ScopedFileDialogs swaps the backend in and out,
 * and the fixture shares its queue with the installed backend, so answers a test adds later still
 * reach the next dialog.
 */
#include "app/testing/file_dialog_answers.h"

#include <utility>

#include "app/interface_mode.h"
#include "app/main_window.h"
#include "gui/models/scene.h"

namespace orb::testing {

QStringList RecordingFiles::filters() const {
    QStringList out;
    for (const AskedFile& a : asked) {
        out << a.filter;
    }
    return out;
}

QStringList RecordingFiles::preselected() const {
    QStringList out;
    for (const AskedFile& a : asked) {
        out << a.preselected;
    }
    return out;
}

QString RecordingFiles::getSaveFileName(QWidget*, const QString& caption, const QString& folder,
                                        const QString& filter, QString* selected,
                                        QFileDialog::Options) {
    // An empty list gives an empty string here, which the caller gets as a cancel.
    return ask("save", caption, folder, filter, selected).value(0);
}

QString RecordingFiles::getOpenFileName(QWidget*, const QString& caption, const QString& folder,
                                        const QString& filter, QString* selected,
                                        QFileDialog::Options) {
    return ask("open", caption, folder, filter, selected).value(0);
}

QStringList RecordingFiles::getOpenFileNames(QWidget*, const QString& caption,
                                             const QString& folder, const QString& filter,
                                             QString* selected, QFileDialog::Options) {
    return ask("files", caption, folder, filter, selected);
}

QString RecordingFiles::getExistingDirectory(QWidget*, const QString& caption,
                                             const QString& folder, QFileDialog::Options) {
    return ask("folder", caption, folder, QString(), nullptr).value(0);
}

bool RecordingFiles::confirmReplace(QWidget*, const QString&, const QString& file) {
    replaceAsked << file;
    return replaceExisting;
}

bool RecordingFiles::accepts(const char*, const QString&) {
    return true;
}

void RecordingFiles::record(const char* kind, const QString& caption, const QString& folder,
                            const QString& filter, QString* selected) {
    // The preselected filter is copied before `filterLeft` overwrites it: with "A" passed in and
    // "B" in `filterLeft`, `asked` keeps "A" and the caller gets "B". Folder dialogs pass no
    // pointer and record an empty string.
    asked.push_back({kind, caption, folder, filter, selected ? *selected : QString()});
    if (selected != nullptr && !filterLeft.isEmpty()) {
        *selected = filterLeft;
    }
}

QStringList RecordingFiles::ask(const char* kind, const QString& caption, const QString& folder,
                                const QString& filter, QString* selected) {
    // Turned down before `reply`, so an unexpected dialog uses up no queued answer.
    if (!accepts(kind, caption)) {
        return {};
    }
    record(kind, caption, folder, filter, selected);
    return reply();
}

QueuedFiles::QueuedFiles(QStringList expected) : expected_(std::move(expected)) {}

void QueuedFiles::answer(const std::string& path) {
    answers.push_back({QString::fromStdString(path)});
}

bool QueuedFiles::accepts(const char* kind, const QString& caption) {
    if (expected_.contains(QLatin1String(kind))) {
        return true;
    }
    // Marks the test failed without ending it; the false below then cancels the dialog.
    ADD_FAILURE() << "a dialog of kind \"" << kind << "\" was asked: " << caption.toStdString();
    return false;
}

QStringList QueuedFiles::reply() {
    if (answers.empty()) {
        return {};
    }
    QStringList first = answers.front();
    answers.pop_front();
    return first;
}

QStringList AnsweringFiles::reply() {
    // An empty list rather than a list of one empty path, so that a several-files dialog is
    // cancelled too.
    return answer.isEmpty() ? QStringList() : QStringList{answer};
}

// Installing returns the backend replaced, kept for the destructor. Nested scopes must end in
// reverse order, or an older backend comes back too early.
ScopedFileDialogs::ScopedFileDialogs(std::shared_ptr<FileDialogBackend> backend)
    : previous_(installFileDialogBackend(std::move(backend))) {}

ScopedFileDialogs::~ScopedFileDialogs() {
    (void)installFileDialogBackend(previous_);
}

// `files` is declared before `installed_`, so it is made first and can be handed over here.
FileDialogFixture::FileDialogFixture(QStringList expected)
    : files(std::make_shared<QueuedFiles>(std::move(expected))), installed_(files) {}

void FileDialogFixture::expectRefused(const std::function<void()>& open,
                                      const std::function<std::string()>& state,
                                      const std::vector<Refusal>& refusals,
                                      const std::function<std::vector<std::string>()>& shownBoxes) {
    // Taken once, so each refusal is compared with the state before the first one.
    const std::string before = state();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.named);
        // Replaces the whole queue: an answer the last refusal left unused cannot reach this one,
        // and a second dialog opened by the same entry is cancelled.
        files->answers = {{QString::fromStdString(r.file)}};
        open();
        const std::vector<std::string> shown = shownBoxes();
        if (r.message.empty()) {
            // The message after << is evaluated only on failure, when `shown` has a front.
            EXPECT_TRUE(shown.empty()) << shown.front();
        } else {
            // ASSERT, as the next line reads shown[0].
            ASSERT_EQ(shown.size(), 1u);
            // rfind from position 0 can match only at the start: for "Cannot read", the text
            // "Cannot read a.orx" gives 0 and "Error: Cannot read" gives npos.
            EXPECT_EQ(shown[0].rfind(r.message, 0), 0u) << shown[0];
        }
        EXPECT_EQ(state(), before);
        EXPECT_FALSE(window->documentModified());
    }
    files->answers.clear();
}

}  // namespace orb::testing
