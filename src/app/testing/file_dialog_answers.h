#pragma once

// Test support: the operating system's file and folder dialogs replaced by answers the test
// prepares, the one seam the program's road tests replace (installFileDialogBackend of
// app/file_dialogs.h), so that everything between the menu entry and the file written runs as a
// user meets it. Each backend records every dialog asked (its kind, caption, start folder, filters
// and preselected filter; RecordingFiles, their shared base) and answers it:
// - QueuedFiles: from a queue, one answer a dialog (an empty answer, or none left: a cancel); a
//   dialog of a kind the test does not expect fails the test and is cancelled.
// - AnsweringFiles: every dialog with one standing answer (empty: a cancel).
// Where a filter is chosen, the one left chosen is `filterLeft` (empty: the preselected one).
// ScopedFileDialogs installs a backend for its lifetime; FileDialogFixture is the window with a
// QueuedFiles installed, and the check that refused answers change nothing.
//
// Owns: what was asked and the answers left. Threads: the test's main thread (the dialogs are
// modal). Fails: through gtest (ADD_FAILURE, EXPECT_*), never by throwing.

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/file_dialogs.h"
#include "app/testing/window_fixture.h"

namespace orb::testing {

// What one file or folder dialog was asked. `kind` is "save", "open" (one file), "files" (several)
// or "folder".
struct AskedFile {
    QString kind, caption, folder, filter, preselected;
};

// What every backend here shares: the four dialogs recorded in `asked`, the filter `filterLeft`
// left chosen, the answer from `reply`, and the replace question answered.
class RecordingFiles : public FileDialogBackend {
  public:
    std::vector<AskedFile> asked;
    QString filterLeft;

    // The filters, and the preselected filters, of the dialogs asked, in order.
    QStringList filters() const;
    QStringList preselected() const;

    QString getSaveFileName(QWidget*, const QString& caption, const QString& folder,
                            const QString& filter, QString* selected,
                            QFileDialog::Options) override;
    QString getOpenFileName(QWidget*, const QString& caption, const QString& folder,
                            const QString& filter, QString* selected,
                            QFileDialog::Options) override;
    QStringList getOpenFileNames(QWidget*, const QString& caption, const QString& folder,
                                 const QString& filter, QString* selected,
                                 QFileDialog::Options) override;
    QString getExistingDirectory(QWidget*, const QString& caption, const QString& folder,
                                 QFileDialog::Options) override;
    // The question whether a completed name's existing file may be replaced: the file recorded
    // in `replaceAsked`, answered with `replaceExisting`.
    bool confirmReplace(QWidget*, const QString& caption, const QString& file) override;
    QStringList replaceAsked;
    bool replaceExisting = true;

  protected:
    // Whether a dialog of this kind may be asked (false: cancelled, not recorded).
    virtual bool accepts(const char* kind, const QString& caption);
    // Records the dialog and leaves `filterLeft` chosen; a subclass may note more.
    virtual void record(const char* kind, const QString& caption, const QString& folder,
                        const QString& filter, QString* selected);
    // The paths chosen (a single-file or folder dialog takes the first; none: a cancel).
    virtual QStringList reply() = 0;

  private:
    QStringList ask(const char* kind, const QString& caption, const QString& folder,
                    const QString& filter, QString* selected);
};

// The dialogs answered from `answers` in order; only the kinds in `expected` may be asked.
class QueuedFiles : public RecordingFiles {
  public:
    explicit QueuedFiles(QStringList expected);

    std::deque<QStringList> answers;  // a single-file dialog takes the first path of its answer

    // Queues one path (empty: a cancel).
    void answer(const std::string& path);

  protected:
    bool accepts(const char* kind, const QString& caption) override;
    QStringList reply() override;

  private:
    QStringList expected_;
};

// Every dialog answered with `answer` (a file or a folder; empty: a cancel).
class AnsweringFiles : public RecordingFiles {
  public:
    QString answer;

  protected:
    QStringList reply() override;
};

// The backend installed while it lives; the one it replaced comes back after.
class ScopedFileDialogs {
  public:
    explicit ScopedFileDialogs(std::shared_ptr<FileDialogBackend> backend);
    ~ScopedFileDialogs();
    ScopedFileDialogs(const ScopedFileDialogs&) = delete;
    ScopedFileDialogs& operator=(const ScopedFileDialogs&) = delete;

  private:
    std::shared_ptr<FileDialogBackend> previous_;
};

// A refused answer to an entry's file dialog: named for the trace, the path answered (empty: the
// dialog cancelled) and what the one box shown starts with (empty: no box).
struct Refusal {
    const char* named;
    std::string file;
    std::string message;
};

// The window with its file dialogs answered by `files`, which expects the kinds given.
class FileDialogFixture : public WindowFixture {
  protected:
    explicit FileDialogFixture(QStringList expected);

    // Each refused answer in turn given to what `open` opens: the one box (`shownBoxes` takes
    // them) whose text starts with the refusal's message (none for a cancel), `state` and the
    // modified flag as before. The answers left are dropped afterwards.
    void expectRefused(const std::function<void()>& open, const std::function<std::string()>& state,
                       const std::vector<Refusal>& refusals,
                       const std::function<std::vector<std::string>()>& shownBoxes);

    std::shared_ptr<QueuedFiles> files;

  private:
    ScopedFileDialogs installed_;
};

}  // namespace orb::testing
