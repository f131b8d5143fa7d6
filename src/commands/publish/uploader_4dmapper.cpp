/*
 * Runs a 4DMapper upload as a chain of four requests: log-in, slot request, PUT of the file and
 * confirmation. Each step passes the next one to send() as the handler of its answer, and that
 * handler looks at the status first, so a refused answer ends the chain with its own status and
 * body. Values from the replies stay in members for later steps: token and user id for the slot
 * request and the confirmation, address and content type for the PUT. A check that returns false
 * has already ended the upload, so the steps then simply return.
 */
#include "commands/publish/uploader_4dmapper.h"

#include <QNetworkRequest>

#include "commands/publish/json_path_reader.h"

namespace orb {

namespace {

struct Kind {
    const char* name;
    const char* contentType;
};

Kind kindOf(int dataType) {
    switch (dataType) {
        case Uploader4DMapper::Orthomosaic:
            return {"Orthomosaic.tif", "ortho-geotiff"};
        case Uploader4DMapper::Dem:
            return {"DEM.tif", "terrain-geotiff"};
        case Uploader4DMapper::PointCloud:
            return {"PointCloud.laz", "pointcloud-laslaz"};
        // dataType is a plain int, so values outside the enum, such as its initial -1, arrive
        // here.
        default:
            return {"", ""};
    }
}

}  // namespace

// `path` must begin with "/", because the API base ends without one.
QNetworkRequest Uploader4DMapper::jsonRequest(const char* path) const {
    QNetworkRequest request(QUrl(sites_.fourDMapperApi + QString::fromLatin1(path)));
    request.setRawHeader("Content-Type", "application/json");
    return request;
}

void Uploader4DMapper::upload() {
    // Comes before the signals, so a refused package changes neither the status text nor the
    // progress range.
    if (!packageAllowed(data)) {
        return;
    }
    Q_EMIT statusChanged("Uploading data...");
    Q_EMIT subrangeChanged(10, 100);
    requestToken();
}

void Uploader4DMapper::requestToken() {
    const QByteArray body = JsonBody()
                                .string("email", email)
                                .string("password", password)
                                .string("vendor", "KS2016")
                                .text();
    send("POST", jsonRequest("/v1/auth"), body, &Uploader4DMapper::createUpload);
}

void Uploader4DMapper::createUpload() {
    if (!success()) {
        finish(status_, reply_);
        return;
    }
    JSON json;
    (void)json.parse(reply_);  // absent members stay empty
    if (json.has("authToken")) {
        authToken = json.get("authToken");
    }
    if (json.has("userId")) {
        userId = json.get("userId");
    }
    // Must precede setRawHeader below, since the token comes from the reply and is copied into a
    // header.
    if (!headerValueAllowed(authToken)) {
        return;
    }
    const Kind kind = kindOf(dataType);
    const QByteArray body =
        JsonBody()
            .string("userId", userId)
            .string("name", kind.name)
            .string("contentType", kind.contentType)
            .string("epsgCode", epsgCode)
            .object("boundingBox", JsonBody()
                                       .number("east", east)
                                       .number("north", north)
                                       .number("south", south)
                                       .number("west", west))
            .string("projectName",
                    "KESTRIN_" + (projectName.isEmpty() ? QByteArray("Untitled") : projectName))
            .text();
    QNetworkRequest request = jsonRequest("/v1/createUpload");
    request.setRawHeader("X-Authentication", authToken);
    send("POST", request, body, &Uploader4DMapper::uploadDataset);
}

void Uploader4DMapper::uploadDataset() {
    if (!success()) {
        finish(status_, reply_);
        return;
    }
    JSON json;
    (void)json.parse(reply_);
    for (auto [path, member] :
         {std::pair{"uploadId", &uploadId}, std::pair{"uploadContentType", &uploadContentType},
          std::pair{"uploadUrl", &uploadUrl}}) {
        if (json.has(path)) {
            *member = json.get(path);
        }
    }
    // The reply gives the address in encoded form; parsing it as such keeps "/slot/a%20b" from
    // becoming "/slot/a%2520b".
    const QUrl url = QUrl::fromEncoded(uploadUrl, QUrl::StrictMode);
    if (!headerValueAllowed(uploadContentType) ||
        !replyUrlAllowed(url, sites_.fourDMapperApi, sites_.fourDMapperUploadHosts)) {
        return;
    }
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", uploadContentType);
    // The only step that reports progress, as its body is the file; the account token is not sent
    // to the slot.
    send("PUT", request, data, &Uploader4DMapper::finishUpload, true);
}

void Uploader4DMapper::finishUpload() {
    if (!success()) {
        finish(status_, reply_);
        return;
    }
    const QByteArray body = JsonBody().string("userId", userId).string("uploadId", uploadId).text();
    QNetworkRequest request = jsonRequest("/v1/finishUpload");
    request.setRawHeader("X-Authentication", authToken);
    send("POST", request, body, &Uploader4DMapper::checkResult);
}

void Uploader4DMapper::checkResult() {
    // Success and refusal end alike here, so no status check is needed.
    finish(status_, reply_);
}

}  // namespace orb
