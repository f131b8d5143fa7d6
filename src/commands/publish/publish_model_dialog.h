#pragma once

// The dialog of the model publish command: the service (Sketchfab), its API key (optionally
// remembered in the credential store), the model's title and description. The title and
// description and the chosen service are remembered in the settings (publish_settings.h); the key
// under "upload/token_sketchfab" in the credential store (empty text when "Remember API key" is
// clear). A description longer than Sketchfab's 1024 characters brings the question whether to
// truncate it (through the command dialogs' question); No keeps the dialog open.
//
// Texts go to the members as UTF-8. Owns: its widgets. Borrows: `chunk` (not read).
// Threads: the interface thread. Fails: nothing is refused here; the command checks the key.

#include <QByteArray>
#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTextEdit;

namespace orb {

class Chunk;

class PublishModelDialog : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kSketchfabLimit = 1024;

    explicit PublishModelDialog(QWidget* parent = nullptr);

    Chunk* chunk = nullptr;  // the chunk whose model is published (not read)
    int service = 0;         // the service of the current entry at acceptance (1 Sketchfab)
    QByteArray token;        // the API key
    QByteArray title;        // the title
    QByteArray description;  // the description, at most 1024 characters for Sketchfab

    void accept() override;

  protected Q_SLOTS:
    void onServiceChanged();
    void onDescriptionChanged();

  private:
    QListWidget* listServices_;
    QLineEdit* editToken_;
    QCheckBox* checkSaveToken_;
    QLabel* labelToken_;
    QLineEdit* editTitle_;
    QTextEdit* editDescription_;
    QLabel* labelCharacters_;
};

}  // namespace orb
