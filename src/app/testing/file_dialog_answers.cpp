#include "app/testing/file_dialog_answers.h"

#include <utility>

#include "app/interface_mode.h"
#include "app/main_window.h"
#include "gui/models/scene.h"

namespace orb::testing {

QueuedFiles::QueuedFiles(QStringList expected) : expected_(std::move(expected)) {}

void QueuedFiles::answer(const std::string& path) {
    answers.push_back({QString::fromStdString(path)});
}

QString QueuedFiles::getSaveFileName(QWidget*, const QString& caption, const QString& folder,
                                     const QString& filter, QString* selected,
                                     QFileDialog::Options) {
    return next("save", caption, folder, filter, selected).value(0);
}

QString QueuedFiles::getOpenFileName(QWidget*, const QString& caption, const QString& folder,
                                     const QString& filter, QString* selected,
                                     QFileDialog::Options) {
    return next("open", caption, folder, filter, selected).value(0);
}

QStringList QueuedFiles::getOpenFileNames(QWidget*, const QString& caption, const QString& folder,
                                          const QString& filter, QString* selected,
                                          QFileDialog::Options) {
    return next("files", caption, folder, filter, selected);
}

QString QueuedFiles::getExistingDirectory(QWidget*, const QString& caption, const QString& folder,
                                          QFileDialog::Options) {
    return next("folder", caption, folder, QString(), nullptr).value(0);
}

QStringList QueuedFiles::next(const char* kind, const QString& caption, const QString& folder,
                              const QString& filter, QString* selected) {
    if (!expected_.contains(QLatin1String(kind))) {
        ADD_FAILURE() << "a dialog of kind \"" << kind << "\" was asked: " << caption.toStdString();
        return {};
    }
    asked.push_back({kind, caption, folder, filter, selected ? *selected : QString()});
    if (selected != nullptr && !filterLeft.isEmpty()) {
        *selected = filterLeft;
    }
    if (answers.empty()) {
        return {};
    }
    QStringList first = answers.front();
    answers.pop_front();
    return first;
}

QStringList AnsweringFiles::filters() const {
    QStringList out;
    for (const AskedFile& a : asked) {
        out << a.filter;
    }
    return out;
}

QStringList AnsweringFiles::preselected() const {
    QStringList out;
    for (const AskedFile& a : asked) {
        out << a.preselected;
    }
    return out;
}

QString AnsweringFiles::getSaveFileName(QWidget*, const QString& caption, const QString& folder,
                                        const QString& filter, QString* selected,
                                        QFileDialog::Options) {
    record("save", caption, folder, filter, selected);
    return answer;
}

QString AnsweringFiles::getOpenFileName(QWidget*, const QString& caption, const QString& folder,
                                        const QString& filter, QString* selected,
                                        QFileDialog::Options) {
    record("open", caption, folder, filter, selected);
    return answer;
}

QStringList AnsweringFiles::getOpenFileNames(QWidget*, const QString& caption,
                                             const QString& folder, const QString& filter,
                                             QString* selected, QFileDialog::Options) {
    record("files", caption, folder, filter, selected);
    return answer.isEmpty() ? QStringList() : QStringList{answer};
}

QString AnsweringFiles::getExistingDirectory(QWidget*, const QString& caption,
                                             const QString& folder, QFileDialog::Options) {
    record("folder", caption, folder, QString(), nullptr);
    return answer;
}

void AnsweringFiles::record(const char* kind, const QString& caption, const QString& folder,
                            const QString& filter, QString* selected) {
    asked.push_back({kind, caption, folder, filter, selected ? *selected : QString()});
    if (selected != nullptr && !filterLeft.isEmpty()) {
        *selected = filterLeft;
    }
}

ScopedFileDialogs::ScopedFileDialogs(std::shared_ptr<FileDialogBackend> backend)
    : previous_(installFileDialogBackend(std::move(backend))) {}

ScopedFileDialogs::~ScopedFileDialogs() {
    (void)installFileDialogBackend(previous_);
}

FileDialogFixture::FileDialogFixture(QStringList expected)
    : files(std::make_shared<QueuedFiles>(std::move(expected))), installed_(files) {}

void FileDialogFixture::expectRefused(const std::function<void()>& open,
                                      const std::function<std::string()>& state,
                                      const std::vector<Refusal>& refusals,
                                      const std::function<std::vector<std::string>()>& shownBoxes) {
    const std::string before = state();
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.named);
        files->answers = {{QString::fromStdString(r.file)}};
        open();
        const std::vector<std::string> shown = shownBoxes();
        if (r.message.empty()) {
            EXPECT_TRUE(shown.empty()) << shown.front();
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].rfind(r.message, 0), 0u) << shown[0];
        }
        EXPECT_EQ(state(), before);
        EXPECT_FALSE(window->documentModified());
    }
    files->answers.clear();
}

}  // namespace orb::testing
