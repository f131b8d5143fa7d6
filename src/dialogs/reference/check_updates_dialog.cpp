/*
 * Runs an update check from the configured addresses to the texts in the dialog. checkUpdates()
 * validates the options, sends one GET and returns; the event loop later calls replyFinished(),
 * which parses the version and link out of the body and passes them to setStatus(). The labels,
 * the OK button and the status code change together in setStatus(), which the constructor also
 * calls once to show the checking state. The helpers in the unnamed namespace report bad input
 * through empty optionals or zeros, so a malformed reply ends as a failed check instead of an
 * exception.
 */
#include "dialogs/reference/check_updates_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSslConfiguration>
#include <QTimer>
#include <QVBoxLayout>

#include <charconv>
#include <optional>

#include "dialogs/reference/reference_dialog_settings.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// Free functions have no tr() of the class, so the context is spelled out; it has to stay equal to
// the class name for the translations to be found.
QString trUpdates(const char* text) {
    return QCoreApplication::translate("CheckUpdatesDialog", text);
}

QString versionText(int major, int minor, int patch, int build) {
    return QString(" %1.%2.%3.%4").arg(major).arg(minor).arg(patch).arg(build);
}

// The leading decimal integer of `text` (white space skipped, optional sign); 0 without digits;
// nothing when it does not fit an int.
std::optional<int> leadingInteger(const std::string& text) {
    std::size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos) {
        return 0;
    }
    // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over here.
    if (text[at] == '+') {
        ++at;
    }
    int value = 0;
    // Parsing stops at the first character that is no digit: "6.2834" gives 6, and "2834 beta"
    // gives 2834.
    const std::errc error = std::from_chars(text.data() + at, text.data() + text.size(), value).ec;
    if (error == std::errc::result_out_of_range) {
        return std::nullopt;
    }
    return error == std::errc() ? value : 0;
}

// The four numbers of a version line; nothing when one does not fit an int.
std::optional<std::array<int, 4>> parseVersion(std::string text) {
    // Missing parts stay 0, so "1.3" becomes {1, 3, 0, 0}. Whatever follows the fourth number is
    // ignored.
    std::array<int, 4> version{0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const auto number = leadingInteger(text);
        if (!number) {
            return std::nullopt;
        }
        version[static_cast<std::size_t>(i)] = *number;
        const std::size_t dot = text.find('.');
        text = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    }
    return version;
}

// Applied to the configured addresses and to the link a reply offers. The host test refuses
// addresses that parse but name no server.
bool isHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == "https" && !url.host().isEmpty();
}

}  // namespace

// Reports the first problem found, in the order below. The download address may be empty, because
// acceptedLink() can derive a page from the version address.
std::string UpdateCheckOptions::check() const {
    if (versionUrl.isEmpty()) {
        return "no update address is set";
    }
    if (!isHttps(versionUrl)) {
        return "the update address must be an https address";
    }
    if (!downloadUrl.isEmpty() && !isHttps(downloadUrl)) {
        return "the download address must be an https address";
    }
    if (maxReplyBytes <= 0 || timeoutMs <= 0) {
        return "the reply limits must be positive";
    }
    return {};
}

// Only the two addresses come from the settings; the size limit and the timeout keep the defaults
// of the struct.
UpdateCheckOptions UpdateCheckOptions::fromSettings() {
    QSettings settings;
    UpdateCheckOptions options;
    options.versionUrl = QUrl(setting::kUpdateCheckUrl.value(settings));
    options.downloadUrl = QUrl(setting::kUpdateDownloadUrl.value(settings));
    return options;
}

CheckUpdatesDialog::CheckUpdatesDialog(UpdateCheckOptions options, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), options_(std::move(options)) {
    setWindowTitle(trUpdates("Check For Updates"));
    resize(340, 162);
    auto* layout = new QVBoxLayout(this);
    auto label = [this](const char* name) {
        auto* widget = new QLabel(this);
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    };
    labelCurrent_ = label("labelCurrent");
    labelLast_ = label("labelLast");
    labelStatus_ = label("labelStatus");
    labelStatus_->setWordWrap(true);
    labelLink_ = label("labelLink");
    labelLink_->setAlignment(Qt::AlignCenter);
    labelLink_->setTextFormat(Qt::RichText);
    // Lets the label open a clicked link in the desktop's browser, with no slot needed here.
    labelLink_->setOpenExternalLinks(true);
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    buttonBox->setCenterButtons(true);
    okButton_ = buttonBox->button(QDialogButtonBox::Ok);
    layout->addWidget(labelCurrent_, 1);
    layout->addWidget(labelLast_, 1);
    layout->addWidget(labelStatus_, 2);
    layout->addWidget(labelLink_, 1);
    layout->addWidget(buttonBox, 2);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CheckUpdatesDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CheckUpdatesDialog::reject);
    network_ = new QNetworkAccessManager(this);
    // Has to come last: setStatus() writes to the four labels and to okButton_, which must exist
    // by then.
    setStatus(0, 0, 0, 0, 0, QString());
}

CheckUpdatesDialog::~CheckUpdatesDialog() = default;

bool CheckUpdatesDialog::isNewerVersion(int major, int minor, int patch, int build) {
    return std::array<int, 4>{major, minor, patch, build} > kRunningVersion;
}

void CheckUpdatesDialog::setStatus(int code, int major, int minor, int patch, int build,
                                   const QString& link) {
    status_ = code;
    labelCurrent_->setText(trUpdates("Installed version:") +
                           versionText(kRunningVersion[0], kRunningVersion[1], kRunningVersion[2],
                                       kRunningVersion[3]));
    // Stays empty while checking. A finished check without a version passes four zeros, which are
    // shown as "unknown".
    QString latest;
    if (code != 0) {
        latest = (major != 0 || minor != 0 || patch != 0 || build != 0)
                     ? versionText(major, minor, patch, build)
                     : trUpdates(" unknown");
    }
    labelLast_->setText(trUpdates("Latest version:") + latest);
    switch (code) {
        case 0:
            labelStatus_->setText(
                trUpdates("Checking for %1 updates...").arg(QString::fromLatin1(kProductTitle)));
            break;
        case 1:
            labelStatus_->setText(trUpdates(
                "A new version is available. Please use the following link for download:"));
            break;
        case 2:
            labelStatus_->setText(trUpdates("No update required."));
            break;
        default:
            labelStatus_->setText(
                trUpdates("An error occured while checking for updates. Please "
                          "check your internet connection."));
    }
    // A link is shown for a newer version only; replyFinished() passes one for code 2 as well, and
    // it is dropped here.
    if (code == 1 && !link.isEmpty()) {
        // The address is encoded and the text escaped: nothing from the reply becomes markup.
        const QUrl url(link);
        // The target and the visible text need different treatment: a "<" becomes "%3C" in the
        // target and "&lt;" in the text. Escaping the encoded target also turns its "&" into
        // "&amp;".
        labelLink_->setText("<a href=\"" + QString::fromLatin1(url.toEncoded()).toHtmlEscaped() +
                            "\">" + link.toHtmlEscaped() + "</a>");
    } else {
        labelLink_->clear();
    }
    okButton_->setEnabled(code != 0);
}

void CheckUpdatesDialog::checkUpdates() {
    // The status stays 0 in this case, so a caller waiting for another status would wait forever.
    if (!options_.check().empty()) {
        return;  // off, or an address that must not be used
    }
    QNetworkRequest request(options_.versionUrl);
    // The 3xx reply itself then arrives as the final answer, and replyFinished() refuses it
    // because its status is not 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);  // a redirect fails the check
    request.setTransferTimeout(options_.timeoutMs);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!options_.extraCaCertificates.isEmpty()) {
        // Adds to the default authorities in this request's configuration, so the system's
        // certificates keep working.
        tls.addCaCertificates(options_.extraCaCertificates);
    }
    request.setSslConfiguration(tls);
    QNetworkReply* reply = network_->get(request);
    // Copied so that the lambda below depends on the reply alone and not on the dialog.
    const qint64 limit = options_.maxReplyBytes;
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [reply, limit](qint64 received, qint64) {
                if (received > limit) {
                    // The mark is set before abort(), because aborting makes the reply emit
                    // finished and replyFinished() reads the mark.
                    reply->setProperty("orbTooLarge", true);
                    reply->abort();
                }
            });
    connect(reply, &QNetworkReply::finished, this, &CheckUpdatesDialog::replyFinished);
}

QString CheckUpdatesDialog::acceptedLink(const QString& line) const {
    const QUrl offered(line, QUrl::StrictMode);
    // With no download address configured, only the version server's host counts. An empty line
    // has no host and fails isHttps(), so it falls through to the configured page.
    const bool knownHost =
        offered.host() == options_.versionUrl.host() ||
        (!options_.downloadUrl.isEmpty() && offered.host() == options_.downloadUrl.host());
    if (isHttps(offered) && knownHost) {
        return offered.toString();
    }
    if (!options_.downloadUrl.isEmpty()) {
        return options_.downloadUrl.toString();
    }
    // Last resort: the version address with its path and query replaced, so "/current/a.txt?b=1"
    // becomes "/downloads/" on the same server.
    QUrl page = options_.versionUrl;
    page.setPath("/downloads/");
    page.setQuery(QString());
    return page.toString();
}

void CheckUpdatesDialog::replyFinished() {
    auto* reply = qobject_cast<QNetworkReply*>(sender());
    if (reply == nullptr) {
        return;
    }
    // Scheduled before the early returns so that each of them releases the reply; the object stays
    // usable until control is back in the event loop.
    reply->deleteLater();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Reads one byte more than allowed, so an oversized body can be told from one that fits
    // exactly: with a limit of 4096, a size of 4097 is refused below.
    const QByteArray body = reply->read(options_.maxReplyBytes + 1);
    if (reply->error() != QNetworkReply::NoError || httpStatus != 200 ||
        reply->property("orbTooLarge").toBool() || body.size() > options_.maxReplyBytes) {
        setStatus(3, 0, 0, 0, 0, QString());
        return;
    }
    // Text after a NUL byte is ignored.
    const QByteArray text = body.left(body.indexOf('\0') >= 0 ? body.indexOf('\0') : body.size());
    // Splitting at either character leaves an empty part between CR and LF; skipping empty parts
    // removes it along with blank lines, so the link is lines[1] even after an empty line.
    const QStringList lines =
        QString::fromUtf8(text).split(QRegularExpression("[\r\n]"), Qt::SkipEmptyParts);
    const auto version = parseVersion(lines.isEmpty() ? std::string() : lines[0].toStdString());
    // A first line without numbers, such as markup, parses as four zeros and counts as a failure,
    // not as a very old version.
    if (!version || *version == std::array<int, 4>{0, 0, 0, 0}) {
        setStatus(3, 0, 0, 0, 0, QString());
        return;
    }
    const auto& v = *version;
    const int code = isNewerVersion(v[0], v[1], v[2], v[3]) ? 1 : 2;
    setStatus(code, v[0], v[1], v[2], v[3], acceptedLink(lines.size() > 1 ? lines[1] : QString()));
    // The labels are already filled at this point. Codes 2 and 3 leave the window as it was, so a
    // check started in the background stays unseen unless there is news.
    if (code == 1) {
        show();
    }
}

}  // namespace orb
