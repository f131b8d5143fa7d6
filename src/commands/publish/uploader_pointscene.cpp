/*
 * Publishes a point cloud through four requests in a fixed order: login, create, file transfer,
 * process. Each request names the method that handles its answer, and that method starts the next
 * request, so control moves along by callbacks that read status_ and reply_. The create answer
 * decides where the file goes, and its storage address and cloud id are kept in members for the
 * process request. afterRead() guards the steps after login, and finish() ends the chain early or
 * at its end.
 */
#include "commands/publish/uploader_pointscene.h"

#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <limits>

namespace orb {

namespace {

const QByteArray kStoragePrefix = "data/storage/";

// A file name for a Content-Disposition header: quotes, reverse solidi and control bytes would
// end or split the header, so they become "_".
QByteArray headerSafeName(const QByteArray& name) {
    QByteArray out = name;
    for (char& c : out) {
        // The cast matters where char is signed: the bytes of a UTF-8 "é" would be negative and
        // count as control bytes. With it, Café "1".laz becomes Café _1_.laz.
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '_';
        }
    }
    return out;
}

}  // namespace

// Searches the raw text for each entry's name and keeps the one with the lowest position. The
// first occurrence anywhere in the text counts, even inside another value. On a tie, as with
// "east" and "east1", the path listed earlier stays. The result is the entry's value, not its
// name.
QString UploaderPointscene::selectStorage(const JSON& json, const QByteArray& text) {
    QByteArray best;
    qsizetype bestPosition = std::numeric_limits<qsizetype>::max();
    QByteArray first;
    for (const QByteArray& path : json.keysWithPrefix(kStoragePrefix)) {
        const QByteArray name = path.mid(kStoragePrefix.size());
        // An empty name would be found at position 0 and beat the others.
        if (name.isEmpty()) {
            continue;
        }
        if (first.isEmpty()) {
            first = path;
        }
        const qsizetype position = text.indexOf(name);
        if (position >= 0 && position < bestPosition) {
            bestPosition = position;
            best = path;
        }
    }
    // No name occurs literally in the text, for instance because the answer writes it with
    // escapes, so the first listed entry serves.
    if (best.isEmpty()) {
        best = first;
    }
    return best.isEmpty() ? QString() : QString::fromUtf8(json.get(best));
}

// Plain concatenation: the path brings the leading slash, so the configured site must not end in
// one.
QUrl UploaderPointscene::siteUrl(const char* path) const {
    return QUrl(sites_.pointsceneSite + QString::fromLatin1(path));
}

// Names and values are percent-encoded before joining, so a password such as "ss&=" goes out as
// "ss%26%3D" and can't start a new field. A space becomes %20 and a plus sign %2B.
void UploaderPointscene::postForm(const char* path,
                                  const QList<std::pair<QString, QString>>& fields,
                                  void (UploaderPointscene::*step)()) {
    QByteArrayList encoded;
    for (const auto& [name, value] : fields) {
        encoded.append(QUrl::toPercentEncoding(name) + "=" + QUrl::toPercentEncoding(value));
    }
    QNetworkRequest request(siteUrl(path));
    request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
    send("POST", request, encoded.join('&'), step);
}

void UploaderPointscene::upload() {
    if (username.isEmpty() || password.isEmpty() || title.isEmpty() || data.isEmpty()) {
        finish(0, {});
        return;
    }
    if (!packageAllowed(data)) {
        return;
    }
    login();
}

// Of the login's answer only the status is looked at, so a redirect counts as done.
void UploaderPointscene::login() {
    postForm("/wp-login.php", {{"log", username}, {"pwd", password}},
             &UploaderPointscene::createPointCloud);
}

void UploaderPointscene::createPointCloud() {
    afterRead([](UploaderPointscene* self) {
        self->postForm("/wp-admin/admin-ajax.php",
                       {{"action", "pointscene_new_cloud"}, {"title", self->title}},
                       &UploaderPointscene::uploadPointCloud);
    });
}

// Checks the create answer completely before any file data or key leaves, then builds the form.
void UploaderPointscene::uploadPointCloud() {
    afterRead([](UploaderPointscene* self) {
        JSON json;
        (void)json.parse(self->reply_);
        const QString chosen = selectStorage(json, self->reply_);
        const QByteArray authKey = json.get("data/auth_key");
        const QByteArray cloud = json.get("data/cloud");
        // The comparison is with text, so success may be a JSON true or the string "true".
        if (json.get("success") != "true" || chosen.isEmpty() || authKey.isEmpty() ||
            cloud.isEmpty()) {
            self->finish(0, {});
            return;
        }
        // The entry must end in a slash: ".../W/" gives ".../W/upload.php".
        const QUrl target(chosen + "upload.php");
        if (!self->replyUrlAllowed(target, self->sites_.pointsceneSite,
                                   self->sites_.pointsceneStorageHosts)) {
            return;
        }
        // Kept now because reply_ will hold the transfer's answer by the time processPointCloud()
        // needs them.
        self->storage = chosen;
        self->cloudId = QString::fromUtf8(cloud);
        const QByteArray fileName = (self->title + ".laz").toUtf8();
        auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        multipart->append(formPart("name", fileName));
        multipart->append(formPart("account", self->username.toUtf8()));
        multipart->append(formPart("pointcloud", cloud));
        multipart->append(formPart("key", authKey));
        QHttpPart file;
        // Only the header needs the cleaned name. The "name" part above carries the title
        // unchanged, as its text is a body.
        file.setRawHeader("Content-Disposition", "form-data; name=\"file\"; filename=\"" +
                                                     headerSafeName(fileName) + "\"");
        file.setRawHeader("Content-Type", "text/plain");
        file.setBody(self->data);
        multipart->append(file);
        self->sendMultipart(QNetworkRequest(target), multipart,
                            &UploaderPointscene::processPointCloud, true);
    });
}

void UploaderPointscene::processPointCloud() {
    afterRead([](UploaderPointscene* self) {
        self->postForm("/wp-admin/admin-ajax.php",
                       {{"action", "process_cloud"},
                        {"title", self->title},
                        {"_cloud_id", self->cloudId},
                        {"_storage_backend", self->storage}},
                       &UploaderPointscene::uploadFinished);
    });
}

// A status up to 399 isn't enough here: without success the result is 0 and an empty body,
// whatever the site sent.
void UploaderPointscene::uploadFinished() {
    afterRead([](UploaderPointscene* self) {
        JSON json;
        (void)json.parse(self->reply_);
        if (json.get("success") == "true") {
            self->finish(self->status_, self->reply_);
        } else {
            self->finish(0, {});
        }
    });
}

}  // namespace orb
