#pragma once

// AboutDialog: which program is running and which version: the icon, the product name, the
// version and build, a one-line description, the acknowledgements of outside work the program
// uses (read-only, selectable), the copyright notice and, when the program has one, a link to
// the maker's web site (opened in the system's browser). Both programs use it, each with its
// own texts:
//
//   AboutDialog about(AboutDialog::Program::Orbisculp, mainWindow);
//   about.exec();
//
// Texts in the context "AboutDialog"; the product names and version texts are not translated.
//
// Owns: its widgets. Threads: the interface thread. Fails: never.

#include <QDialog>
#include <QString>

namespace orb {

class AboutDialog : public QDialog {
    Q_OBJECT

  public:
    enum class Program { Orbisculp, Monitor };

    // `website`: the maker's web site (https); empty shows no link.
    explicit AboutDialog(Program program, QWidget* parent = nullptr,
                         const QString& website = QString());

    // "Version <major>.<minor>.<patch> build <build> (64 bit)" of the program.
    static QString versionText(Program program);
};

}  // namespace orb
