/*
 * Carries the HTTP side of publishing: which service addresses may be used, how JSON bodies are
 * written, and how an upload runs request by request. The network manager and addresses are shared
 * by the process behind a mutex. An uploader has at most one current reply: start() sends a
 * request and makes its reply current, and connectStep() reads the answer and hands control to the
 * next step. Success, failure and abort all end in finish(), which emits finished once; whatever
 * arrives later is ignored.
 */
#include "commands/publish/uploader.h"

#include <QHostAddress>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace orb {

namespace {

// The mutex guards the pointer and the addresses, not what is later done with the manager, which
// is borrowed and must outlive its use.
struct Network {
    std::mutex mutex;
    QNetworkAccessManager* manager = nullptr;
    PublishSites sites;
};

Network& network() {
    static Network n;
    return n;
}

}  // namespace

// Throws at the first bad value. Both reading the settings and installing the network go through
// here, so no unchecked set gets installed.
void PublishSites::check() const {
    if (transferTimeoutMs <= 0) {
        throw std::invalid_argument("transferTimeoutMs must be positive");
    }
    if (maxReplyBytes <= 0) {
        throw std::invalid_argument("maxReplyBytes must be positive");
    }
    if (maxPackageBytes <= 0 || maxPackageBytes > 0x7fffffff) {
        throw std::invalid_argument("maxPackageBytes must lie in 1..2^31-1");
    }
    if (maxShadingTries <= 0) {
        throw std::invalid_argument("maxShadingTries must be positive");
    }
    for (const QString* base :
         {&fourDMapperApi, &mapboxApi, &mapboxStorage, &pointsceneSite, &sketchfabApi}) {
        if (!publishUrlAllowed(QUrl(*base), allowLoopbackHttp)) {
            throw std::invalid_argument("service address is not https: " + base->toStdString());
        }
    }
}

// An absent or blank setting keeps the built-in address. The first malformed one throws, so no
// partly read set is returned.
PublishSites publishSitesFromSettings(const QSettings& settings) {
    PublishSites sites;
    const std::pair<const char*, QString*> keys[] = {
        {"publish/4dmapper_api", &sites.fourDMapperApi},
        {"publish/4dmapper_app", &sites.fourDMapperApp},
        {"publish/mapbox_api", &sites.mapboxApi},
        {"publish/mapbox_storage", &sites.mapboxStorage},
        {"publish/mapbox_site", &sites.mapboxSite},
        {"publish/pointscene_site", &sites.pointsceneSite},
        {"publish/sketchfab_api", &sites.sketchfabApi},
        {"publish/sketchfab_site", &sites.sketchfabSite},
    };
    for (const auto& [key, field] : keys) {
        const QString value = settings.value(QString::fromLatin1(key)).toString().trimmed();
        if (value.isEmpty()) {
            continue;
        }
        const QUrl url(value, QUrl::StrictMode);
        // Scheme and host (and port) only: a path, query or user part would be spliced into
        // every request made from it.
        if (!url.isValid() || !publishUrlAllowed(url, false) || url.host().isEmpty() ||
            !url.path().isEmpty() || url.hasQuery() || url.hasFragment() ||
            !url.userInfo().isEmpty()) {
            throw std::invalid_argument(
                std::string("setting ") + key +
                " is not an https address of a host: " + value.toStdString());
        }
        *field = url.toString();
    }
    sites.check();
    return sites;
}

void installPublishNetwork(QNetworkAccessManager* manager, const PublishSites& sites) {
    // Checked before the lock is taken: if this throws, the previous manager and addresses stay
    // installed.
    sites.check();
    const std::lock_guard<std::mutex> lock(network().mutex);
    network().manager = manager;
    network().sites = sites;
}

QNetworkAccessManager* publishNetworkManager() {
    const std::lock_guard<std::mutex> lock(network().mutex);
    return network().manager;
}

// Returns a copy made under the lock, so a later installation does not change the addresses a
// caller already holds.
PublishSites publishSites() {
    const std::lock_guard<std::mutex> lock(network().mutex);
    return network().sites;
}

// https passes for any host; http passes only with the flag set and a loopback host.
bool publishUrlAllowed(const QUrl& url, bool allowLoopbackHttp) {
    if (!url.isValid() || url.host().isEmpty()) {
        return false;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == "https") {
        return true;
    }
    if (scheme != "http" || !allowLoopbackHttp) {
        return false;
    }
    const QString host = url.host().toLower();
    // A host name that is not a numeric address gives a null QHostAddress, which is not loopback,
    // so of the names only localhost passes. No name lookup is made.
    return host == "localhost" || QHostAddress(host).isLoopback();
}

// JSON bodies.

JsonBody& JsonBody::string(const QByteArray& name, const QByteArray& value) {
    members_.push_back({name, quoted(value), {}, false});
    return *this;
}

JsonBody& JsonBody::number(const QByteArray& name, double value) {
    members_.push_back({name, fixed(value), {}, false});
    return *this;
}

// The members are copied, so later changes to the argument do not show up here.
JsonBody& JsonBody::object(const QByteArray& name, const JsonBody& members) {
    members_.push_back({name, {}, members.members_, true});
    return *this;
}

// Bytes from 0x80 up pass through unchanged, so UTF-8 text stays UTF-8 in the output.
QByteArray JsonBody::quoted(const QByteArray& value) {
    QByteArray out = "\"";
    for (const char c : value) {
        // Where char is signed, bytes from 0x80 up are negative and would be taken for control
        // characters below without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.append('\\').append(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else if (c == '\t') {
            out.append("\\t");
        } else if (u < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out.append(buffer);
        } else {
            out.append(c);
        }
    }
    return out.append('"');
}

QByteArray JsonBody::fixed(double value) {
    // JSON has no notation for NaN or infinity, so they are written as zero.
    if (!std::isfinite(value)) {
        value = 0;
    }
    // Fixed notation with 14 decimals, never an exponent: 0.5 becomes 0.50000000000000.
    return QByteArray::number(value, 'f', 14);
}

// Members appear in the order they were added, and a name added twice is written twice. An empty
// body gives an opening brace, a line break and a closing brace.
QByteArray JsonBody::text() const {
    QByteArray out = "{\n";
    write(out, 1);
    return out.append('}');
}

void JsonBody::write(QByteArray& out, int depth) const {
    // Two spaces per level: top members are at depth 1 with two spaces, members of a nested object
    // at depth 2 with four.
    const QByteArray indent(2 * depth, ' ');
    for (std::size_t i = 0; i < members_.size(); ++i) {
        const Member& m = members_[i];
        const char* comma = i + 1 < members_.size() ? ",\n" : "\n";
        out.append(indent).append(quoted(m.name)).append(": ");
        if (m.isObject) {
            out.append("{\n");
            JsonBody nested;
            nested.members_ = m.members;
            nested.write(out, depth + 1);
            out.append(indent).append('}').append(comma);
        } else {
            out.append(m.value).append(comma);
        }
    }
}

// The uploader's shared road.

UploaderBase::UploaderBase(QNetworkAccessManager* manager, PublishSites sites, QObject* parent)
    : QObject(parent), manager_(manager), sites_(std::move(sites)) {}

UploaderBase::~UploaderBase() {
    release();
}

// Lets go of the current reply without its handlers running. It does nothing when there is none,
// so repeated calls are harmless.
void UploaderBase::release() {
    if (current_) {
        QNetworkReply* r = current_;
        // Cleared and disconnected before abort(), because abort() makes the reply emit finished,
        // which would otherwise run the step of a dropped request.
        current_ = nullptr;
        disconnect(r, nullptr, this, nullptr);
        if (r->isRunning()) {
            r->abort();
        }
        // Deletion is deferred because this can be reached from within a signal of the same reply.
        r->deleteLater();
    }
}

void UploaderBase::abort() {
    if (finished_) {
        return;
    }
    release();
    // Set before fail(), so that receivers of finished can already tell an abort from other
    // failures.
    aborted_ = true;
    fail(tr("Aborted by user"));
}

void UploaderBase::finish(int status, const QByteArray& body) {
    if (finished_) {
        return;
    }
    // Set before the signal, so a receiver that calls back into abort() or fail() returns at once
    // and finished is not emitted twice.
    finished_ = true;
    release();
    Q_EMIT finished(status, body);
}

void UploaderBase::fail(const QString& why) {
    if (finished_) {
        return;
    }
    // Stored before finish(), so the text is there when finished is emitted; status 0 with an
    // empty body marks an end without an answer. A second failure does not replace the first text.
    error_ = why;
    finish(0, {});
}

// On refusal the upload has already been ended through fail(), so the caller only has to return.
// The same holds for the other checks below.
bool UploaderBase::checkedUrl(const QUrl& url) {
    if (publishUrlAllowed(url, sites_.allowLoopbackHttp)) {
        return true;
    }
    // Only the scheme and host are shown: the query may hold a token.
    fail(tr("Refused to send to %1://%2: only https is used").arg(url.scheme(), url.host()));
    return false;
}

// Guards addresses taken from a service's answer. The host must equal the base's host or one of
// extraHosts, ignoring case; a subdomain does not match. User info in the address is refused as
// well.
bool UploaderBase::replyUrlAllowed(const QUrl& url, const QString& base,
                                   const QStringList& extraHosts) {
    const QString host = url.host();
    const bool sameHost =
        !host.isEmpty() && (host.compare(QUrl(base).host(), Qt::CaseInsensitive) == 0 ||
                            extraHosts.contains(host, Qt::CaseInsensitive));
    if (!sameHost || !publishUrlAllowed(url, sites_.allowLoopbackHttp) ||
        !url.userInfo().isEmpty()) {
        fail(tr("The service named an address that is not its own or not https: %1://%2")
                 .arg(url.scheme(), host));
        return false;
    }
    return true;
}

bool UploaderBase::packageAllowed(const QByteArray& data) {
    if (data.isEmpty()) {
        // An empty package ends the upload with status 0 but sets no error text here.
        finish(0, {});
        return false;
    }
    // The limit itself is already refused: with a limit of 1000, 999 bytes pass and 1000 do not.
    if (data.size() >= sites_.maxPackageBytes) {
        fail(tr("The package is too large to upload (%1 bytes; the limit is %2)")
                 .arg(data.size())
                 .arg(sites_.maxPackageBytes));
        return false;
    }
    return true;
}

// The name goes between the quotes unescaped, so it must hold no quotes or line breaks.
QHttpPart UploaderBase::formPart(const QByteArray& name, const QByteArray& body) {
    QHttpPart part;
    part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"");
    part.setBody(body);
    return part;
}

// A value from an answer that goes into a request header must hold no control characters: a line
// break would end the header and begin another. Tabs are refused too.
bool UploaderBase::headerValueAllowed(const QByteArray& value) {
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            fail(tr("The service's answer holds a malformed value"));
            return false;
        }
    }
    return true;
}

// Takes ownership of multipart on every path: it is deleted when nothing is sent, otherwise it
// becomes a child of the reply. With multipart given, the request is a POST and method and body
// are not used. A null result means the upload is already over, so callers must test for it before
// connectStep().
QNetworkReply* UploaderBase::start(const QByteArray& method, QNetworkRequest& request,
                                   const QByteArray& body, QHttpMultiPart* multipart,
                                   bool reportProgress) {
    if (finished_) {
        delete multipart;
        return nullptr;
    }
    if (!checkedUrl(request.url())) {
        delete multipart;
        return nullptr;
    }
    if (manager_ == nullptr) {
        delete multipart;
        fail(tr("No network access"));
        return nullptr;
    }
    // Drops the reply of the step before, so one request at a time is current; the size flag then
    // starts afresh for the new one.
    release();
    tooLarge_ = false;
    request.setTransferTimeout(sites_.transferTimeoutMs);
    // Redirects are not followed: an answer that moves the request elsewhere is read as it is.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* r = multipart != nullptr ? manager_->post(request, multipart)
                                            : manager_->sendCustomRequest(request, method, body);
    if (multipart != nullptr) {
        multipart->setParent(r);
    }
    current_ = r;
    const qint64 limit = sites_.maxReplyBytes;
    connect(r, &QNetworkReply::downloadProgress, this, [this, r, limit](qint64 received, qint64) {
        // Stops an oversized answer while it is still arriving. The flag is set before abort(),
        // because the finished handler it triggers reads the flag to name the reason.
        if (received > limit && r == current_) {
            tooLarge_ = true;
            r->abort();
        }
    });
    if (reportProgress) {
        connect(r, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
            // An unknown or zero total gives no percentage, so it is not reported. For example 3
            // MB of 12 MB reports 25.0.
            if (total > 0) {
                Q_EMIT bytesSent(sent, total);
                Q_EMIT progressChanged(static_cast<double>(sent) * 100.0 /
                                       static_cast<double>(total));
            }
        });
    }
    return r;
}

// Runs step once the reply has ended, with status_, reply_ and error_ filled in. The step runs for
// HTTP error codes and missing answers too, and must judge status_ itself.
void UploaderBase::connectStep(QNetworkReply* r, std::function<void()> step) {
    connect(r, &QNetworkReply::finished, this, [this, r, step = std::move(step)] {
        // A reply that has been replaced, or that ends after the upload is over, must not move it
        // on.
        if (r != current_ || finished_) {
            return;
        }
        const QVariant code = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        status_ = code.isValid() ? code.toInt() : 0;
        reply_ = r->readAll();
        // Tested before the status, since a reply cut off for its size may already carry a valid
        // HTTP code. The size is compared again in case the progress signal did not catch it.
        if (tooLarge_ || reply_.size() > sites_.maxReplyBytes) {
            fail(tr("The service's answer is too large"));
            return;
        }
        if (status_ == 0) {
            // No HTTP answer; the step decides the road, the text says why.
            error_ = r->error() == QNetworkReply::TimeoutError ||
                             r->error() == QNetworkReply::OperationCanceledError
                         ? tr("The service did not answer in time")
                         : tr("No answer from the service (network error %1)")
                               .arg(static_cast<int>(r->error()));
        } else {
            error_.clear();
        }
        step();
    });
}

}  // namespace orb
