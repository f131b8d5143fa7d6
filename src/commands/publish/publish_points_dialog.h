#pragma once

// The dialog of the point cloud publish command: the service (4DMapper or Pointscene), the
// source (dense or sparse cloud), the point classes (dense cloud only) and colours, and the
// account of the chosen service, its password optionally remembered. Account data are
// remembered per service in the credential store ("upload/email_4dmapper",
// "upload/password_4dmapper", "upload/username_pointscene", "upload/password_pointscene"; a
// password whose "Remember password" is clear is stored as empty text); the other choices start
// afresh each time. Classes are the ASPRS LAS classes 0 to 18, chosen in the point class dialog
// (SelectClassesDialog, dialogs/progress/point_class_dialogs.h) over the chunk's dense cloud.
//
// Texts go to the members as UTF-8. Borrows: `chunk`, read when shown. Threads: the interface
// thread. Fails: nothing is refused here; the command checks the account.

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <set>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace orb {

class Chunk;

// "All" for the empty set, else the class names as the publishing services list them, in
// class order joined by ", ".
QString publishClassesText(const std::set<int>& classes);

class PublishPointsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit PublishPointsDialog(QWidget* parent = nullptr);

    Chunk* chunk = nullptr;    // the chunk to publish from
    int service = 0;           // 1 4DMapper, 2 Pointscene
    QByteArray email;          // 4DMapper; empty for Pointscene
    QByteArray username;       // Pointscene; empty for 4DMapper
    QByteArray password;       // the chosen service's password
    bool denseCloud = false;   // true: the dense cloud
    bool pointColors = false;  // the "Point colors" box
    std::set<int> classes;     // chosen classes; empty: all

    void accept() override;

  protected:
    void showEvent(QShowEvent* event) override;

  protected Q_SLOTS:
    void updateControls();
    void onServiceChanged();
    void onSelectClasses();

  private:
    QListWidget* listServices_;
    QComboBox* comboSourceData_;
    QLabel* labelClasses_;
    QPushButton* buttonSelectClasses_;
    QCheckBox* checkPointColors_;
    QStackedWidget* stackAccount_;
    QLineEdit* editEmail_;
    QLineEdit* editPassword_;
    QCheckBox* checkSavePassword_;
    QLineEdit* editUsername_;
    QLineEdit* editPasswordPs_;
    QCheckBox* checkSavePasswordPs_;
};

}  // namespace orb
