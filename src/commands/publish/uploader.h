#pragma once

// What the four service uploaders share (uploader_4dmapper.h, uploader_mapbox.h,
// uploader_pointscene.h, uploader_sketchfab.h): the service addresses (PublishSites), the
// network seam, and UploaderBase, the QObject that sends one request at a time and reads its
// answer.
//
// An uploader carries one packaged file to one service through a fixed chain of HTTP requests,
// each step started by the answer to the one before; it ends with finished(status, reply) exactly
// once: 0 when nothing was sent, a request got no HTTP answer, or the upload was refused or
// aborted (error() then says why); otherwise the HTTP status of the failing or last request and
// its body. 200..299 is success.
//
// Safety: every address is https (plain http only to a loopback host, and only where the sites
// allow it, as the tests' fake services do); TLS errors are never ignored. An address a reply
// names (an upload slot, a storage server) must be https and on the configured service host or
// on one of the hosts the sites list for it; otherwise the upload stops before anything (data or
// account) goes there. Each request has a transfer time-out; a reply body longer than
// maxReplyBytes, and a package of maxPackageBytes or more, are refused. Account texts are UTF-8
// and held only in the uploader's members for the upload; nothing of them is logged.
//
// Owns: the reply in flight (released when the next request is sent or with the uploader).
// Borrows: the network access manager (the program's one manager, see installPublishNetwork).
// Threads: the interface thread (the manager's thread); requests are asynchronous and answered
// through that thread's event loop.

#include <QByteArray>
#include <QHttpPart>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QHttpMultiPart;
class QSettings;
class QNetworkAccessManager;
class QNetworkReply;

namespace orb {

// The service ids the dialogs, commands and drivers share: raster publishing 0 Mapbox and
// 1 4DMapper, model publishing 1 Sketchfab, point cloud publishing 1 4DMapper and 2 Pointscene.
enum PublishService : int {
    kServiceMapbox = 0,
    kService4DMapper = 1,
    kServiceSketchfab = 1,
    kServicePointscene = 2,
};

// The services' addresses and the limits of an upload. Base addresses are scheme and host (and
// port), without a trailing "/".
struct PublishSites {
    QString fourDMapperApi = "https://api.4dmapper.com";  // 4DMapper API base
    QString fourDMapperApp = "https://app.4dmapper.com";  // 4DMapper web application (links)
    QStringList fourDMapperUploadHosts;                   // extra hosts an upload slot may name
    QString mapboxApi = "https://api.mapbox.com";         // Mapbox API base
    QString mapboxStorage = "https://s3.amazonaws.com";   // S3 endpoint (path-style objects)
    QString mapboxSite = "https://studio.mapbox.com";     // Mapbox site (links: + "/data/")
    QString mapboxTokenPage = "https://account.mapbox.com/access-tokens";  // help link
    QString pointsceneSite = "https://pointscene.com";                     // Pointscene site base
    QStringList pointsceneStorageHosts;                           // extra hosts a storage may name
    QString pointsceneSignup = "https://pointscene.com/sign-up";  // help link
    QString sketchfabApi = "https://api.sketchfab.com";           // Sketchfab API base
    QString sketchfabSite = "https://sketchfab.com";  // Sketchfab site (links: + "/show/")
    QString sketchfabTokenPage = "https://sketchfab.com/settings/password";  // help link
    // Whether plain http is accepted for loopback hosts (127.0.0.0/8, ::1, localhost); never for
    // any other host.
    bool allowLoopbackHttp = false;
    // A request with no data moving for this long is aborted (status 0), milliseconds, > 0.
    int transferTimeoutMs = 120000;
    // Longest reply body read, bytes, > 0; a longer one fails the request.
    qint64 maxReplyBytes = qint64(1) << 20;
    // Packages must be shorter than this, bytes, in 1..2^31-1 (what one request body can hold).
    qint64 maxPackageBytes = 0x7fffffff;
    // Most shading requests of one Sketchfab upload, > 0 (the service may refuse for good).
    int maxShadingTries = 120;

    // Throws std::invalid_argument saying which field is wrong.
    void check() const;
};

// The sites with each base address a setting holds in its place: "publish/4dmapper_api",
// "publish/4dmapper_app", "publish/mapbox_api", "publish/mapbox_storage", "publish/mapbox_site",
// "publish/pointscene_site" and "publish/sketchfab_api", "publish/sketchfab_site" (a setting
// left empty keeps the default). An address that is not https, or not scheme and host, is
// refused with the setting's name (std::invalid_argument) rather than used.
PublishSites publishSitesFromSettings(const QSettings& settings);

// The program's network manager and sites, installed at start-up (the manager is borrowed and
// must outlive every upload). Without one the drivers make no uploader and the upload fails.
void installPublishNetwork(QNetworkAccessManager* manager, const PublishSites& sites);
QNetworkAccessManager* publishNetworkManager();
PublishSites publishSites();

// Whether `url` may be used: https, or http to a loopback host when `allowLoopbackHttp`.
bool publishUrlAllowed(const QUrl& url, bool allowLoopbackHttp);

// JSON request bodies in the services' layout: "{", a line per member (two spaces of indentation
// per level, "name": value, "," between members), a nested object's members between "{" and a
// line "  }", then "}" without a final line feed. Numbers in fixed notation with 14 decimals.
class JsonBody {
  public:
    JsonBody& string(const QByteArray& name, const QByteArray& value);
    JsonBody& number(const QByteArray& name, double value);
    JsonBody& object(const QByteArray& name, const JsonBody& members);
    QByteArray text() const;
    // `value` as a JSON string: quoted, with quote, reverse solidus and control bytes escaped.
    static QByteArray quoted(const QByteArray& value);
    // 30.5 -> 30.50000000000000; non-finite values (JSON has none) give 0.
    static QByteArray fixed(double value);

  private:
    void write(QByteArray& out, int depth) const;
    struct Member {
        QByteArray name;
        QByteArray value;  // rendered; empty for an object
        std::vector<Member> members;
        bool isObject = false;
    };
    std::vector<Member> members_;
};

class UploaderBase : public QObject {
    Q_OBJECT
  public:
    UploaderBase(QNetworkAccessManager* manager, PublishSites sites, QObject* parent);
    ~UploaderBase() override;

    // Starts the chain; the result comes through finished().
    virtual void upload() = 0;
    // Why the upload ended with status 0 on this side (refused address, time-out, reply too
    // large, package too large, aborted); empty otherwise.
    QString error() const { return error_; }
    int status() const { return status_; }
    QByteArray reply() const { return reply_; }
    bool isFinished() const { return finished_; }
    // Whether abort() ended the upload (the user cancelled it).
    bool isAborted() const { return aborted_; }

  public Q_SLOTS:
    // Stops the upload: the request in flight is cancelled and finished(0, empty) is emitted,
    // unless the upload has already finished.
    virtual void abort();

  Q_SIGNALS:
    void finished(int status, const QByteArray& reply);
    void statusChanged(const char* text);
    void progressChanged(double percent);
    void subrangeChanged(double from, double to);
    // Bytes of the package's request handed to the network so far, of `total` (requests sent
    // with `reportProgress` only).
    void bytesSent(qint64 sent, qint64 total);

  protected:
    // Sends one request (the previous reply is released); `step` runs on its answer after the
    // body and status were read, unless the answer ended the upload. A multipart body becomes
    // the reply's child. Progress of the body goes to progressChanged when `reportProgress`.
    template <class Derived>
    void send(const QByteArray& method, QNetworkRequest request, const QByteArray& body,
              void (Derived::*step)(), bool reportProgress = false) {
        if (QNetworkReply* r = start(method, request, body, nullptr, reportProgress)) {
            Derived* self = static_cast<Derived*>(this);
            connectStep(r, [self, step] { (self->*step)(); });
        }
    }
    template <class Derived>
    void sendMultipart(QNetworkRequest request, QHttpMultiPart* body, void (Derived::*step)(),
                       bool reportProgress = false) {
        if (QNetworkReply* r = start("POST", request, {}, body, reportProgress)) {
            Derived* self = static_cast<Derived*>(this);
            connectStep(r, [self, step] { (self->*step)(); });
        }
    }
    // A multipart text part: Content-Disposition form-data with the field name, then the body.
    static QHttpPart formPart(const QByteArray& name, const QByteArray& body);
    // Ends the upload with this status and body (once; later calls do nothing).
    void finish(int status, const QByteArray& body);
    // Ends the upload with status 0 and `why` as error().
    void fail(const QString& why);
    bool success() const { return status_ >= 200 && status_ <= 299; }
    // A request built on an address; false (and fail) when the address is not allowed.
    bool checkedUrl(const QUrl& url);
    // Whether an address named by a reply lies on `base`'s host or one of `extraHosts`, and is
    // allowed; fails the upload otherwise.
    bool replyUrlAllowed(const QUrl& url, const QString& base, const QStringList& extraHosts);
    // Refuses (fail) an empty package or one of maxPackageBytes or more; `emptyIsSilent` ends
    // an empty one with finished(0, empty) and no error text.
    bool packageAllowed(const QByteArray& data);
    // Whether a value taken from a reply can go into a header (no control bytes, which would
    // split the request); fails the upload otherwise.
    bool headerValueAllowed(const QByteArray& value);

    QNetworkAccessManager* manager_;
    PublishSites sites_;
    int status_ = 0;
    QByteArray reply_;

  private:
    QNetworkReply* start(const QByteArray& method, QNetworkRequest& request, const QByteArray& body,
                         QHttpMultiPart* multipart, bool reportProgress);
    void connectStep(QNetworkReply* reply, std::function<void()> step);
    void release();

    QPointer<QNetworkReply> current_;
    bool finished_ = false;
    bool aborted_ = false;
    bool tooLarge_ = false;
    QString error_;
};

}  // namespace orb
