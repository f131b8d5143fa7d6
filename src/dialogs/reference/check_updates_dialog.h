#pragma once

// CheckUpdatesDialog: tells the user whether a newer release exists. It fetches the version
// file over HTTPS, reads the latest version (line 1, "major.minor.patch.build") and a download
// address (line 2, optional) from it, compares the version with the running one (1.2.6.2834)
// and shows the outcome with a clickable download link.
//
//   CheckUpdatesDialog updates(UpdateCheckOptions::fromSettings());  // no parent
//   updates.checkUpdates();  // asynchronous; a reply with a newer version shows the dialog
//
// The answer is hostile input: the check is off without a configured address; only https is
// used (no redirects are followed, so no other scheme or host is reached); the certificate is
// verified; a reply that is not HTTP 200, larger than `maxReplyBytes` or slower than
// `timeoutMs` fails the check; version numbers that do not fit an int fail it; and the offered
// link is used only when it is https on the version server's host or the download page's, and
// is escaped into the label, else the configured download page is offered.
//
// Status codes: 0 checking (nothing finished yet; OK disabled), 1 newer version (the dialog is
// shown), 2 up to date, 3 failed. Texts in the context "CheckUpdatesDialog".
//
// Owns: its widgets, its network access manager and the replies in flight. Threads: the
// interface thread; replies arrive through the event loop. Fails: as status 3, silently.

#include <QDialog>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <array>
#include <string>

class QLabel;
class QNetworkAccessManager;
class QPushButton;

namespace orb {

// The running program's version: major, minor, patch, build (the build's own numbers, as the
// banners and -dumpversion print them).
constexpr std::array<int, 4> kRunningVersion{ORB_VERSION_MAJOR, ORB_VERSION_MINOR,
                                             ORB_VERSION_PATCH, ORB_VERSION_BUILD};

struct UpdateCheckOptions {
    // The version file, https only; empty switches the check off. Setting kUpdateCheckUrl.
    QUrl versionUrl;
    // The download page offered when the file gives no acceptable link, https. Setting
    // kUpdateDownloadUrl.
    QUrl downloadUrl;
    // Replies larger than this fail the check (the file holds two short lines).
    qint64 maxReplyBytes = 4096;
    // A reply not finished after this many milliseconds fails the check.
    int timeoutMs = 15000;
    // Certificates trusted besides the system's (tests, private servers); verification stays on.
    QList<QSslCertificate> extraCaCertificates;

    // Empty when usable, else what is wrong.
    std::string check() const;
    static UpdateCheckOptions fromSettings();
};

class CheckUpdatesDialog : public QDialog {
    Q_OBJECT

  public:
    explicit CheckUpdatesDialog(UpdateCheckOptions options, QWidget* parent = nullptr);
    ~CheckUpdatesDialog() override;

    // Fills every label and enables OK for codes 1 to 3.
    void setStatus(int code, int major, int minor, int patch, int build, const QString& link);
    // Later than the running version (lexicographic).
    static bool isNewerVersion(int major, int minor, int patch, int build);
    int status() const { return status_; }

  public Q_SLOTS:
    // Sends the request; does nothing when the options are not usable. Labels stay as they are.
    void checkUpdates();

  protected Q_SLOTS:
    void replyFinished();

  private:
    // The link to offer for `line` (line 2 of the file): itself when acceptable, else the
    // configured download page.
    QString acceptedLink(const QString& line) const;

    UpdateCheckOptions options_;
    QNetworkAccessManager* network_ = nullptr;
    QLabel* labelCurrent_ = nullptr;
    QLabel* labelLast_ = nullptr;
    QLabel* labelStatus_ = nullptr;
    QLabel* labelLink_ = nullptr;
    QPushButton* okButton_ = nullptr;
    int status_ = 0;
};

}  // namespace orb
