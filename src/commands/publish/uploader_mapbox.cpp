/*
 * Publishes a raster to Mapbox in three requests: it fetches temporary storage credentials, PUTs
 * the file to S3, and then asks Mapbox to process the stored object. The credentials reply fills
 * the bucket, key and access members, which sign() and storageUrl() read, so neither is usable
 * before that reply has been checked. The PUT is authorised by an AWS Signature Version 4 computed
 * here, and the signed values must be identical to those sent. An answer outside 200..299 ends the
 * chain with its status and body.
 */
#include "commands/publish/uploader_mapbox.h"

#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>

#include <string>
#include <string_view>

#include "commands/publish/json_path_reader.h"
#include "network/protocol/digest.h"

namespace orb {

namespace {

constexpr const char* kRegion = "us-east-1";
constexpr const char* kService = "s3";
constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";
constexpr const char* kTerminator = "aws4_request";
// Lower case, sorted by name and joined by ";", as the signature scheme demands; the header lines
// in sign() must list the same names in the same order.
constexpr const char* kSignedHeaders = "host;x-amz-date;x-amz-security-token";

// Admits no "/" or "%", so the name stays a single path segment and needs no encoding.
bool bucketNameValid(const QByteArray& bucket) {
    if (bucket.size() < 3 || bucket.size() > 63) {
        return false;
    }
    for (const char c : bucket) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
            return false;
        }
    }
    return true;
}

bool keyValid(const QByteArray& key) {
    if (key.isEmpty()) {
        return false;
    }
    // An empty segment comes from a leading, trailing or double "/", as in "a//b"; dot segments
    // could be resolved away, so that the address no longer matched the signed path.
    for (const QByteArray& segment : key.split('/')) {
        if (segment.isEmpty() || segment == "." || segment == "..") {
            return false;
        }
    }
    for (const char c : key) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // would be refused as control bytes.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// The bytes of a signature's part, as the digests take them.
std::string_view signedBytes(const QByteArray& bytes) {
    // The view owns nothing: `bytes` must live until the digest call using it has returned.
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QByteArray sha256HexText(const QByteArray& bytes) {
    return QByteArray::fromStdString(sha256Hex(signedBytes(bytes)));
}

// Percent-encoding of one path segment as the signature's canonical URI writes it.
QByteArray uriEncode(const QByteArray& segment) {
    // Leaves letters, digits and "-._~" as they are and writes the rest as %XX. It would also turn
    // "/" into %2F, so callers split the key first.
    return segment.toPercentEncoding();
}

}  // namespace

QByteArray UploaderMapbox::randomName() {
    static const char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QByteArray name;
    for (int i = 0; i < 8; ++i) {
        // bounded(36) yields 0..35, which covers the alphabet without its terminating zero.
        name.append(kAlphabet[QRandomGenerator::system()->bounded(36)]);
    }
    return name;
}

QUrl UploaderMapbox::apiUrl(const QByteArray& suffix) const {
    QUrl url(sites_.mapboxApi);
    url.setPath("/uploads/v1/" + QString::fromUtf8(owner) + QString::fromUtf8(suffix));
    QUrlQuery query;
    // Encoded beforehand so that characters with a meaning in a query survive: "a+b" goes out as
    // "a%2Bb", not as a plus that may be read as a space.
    query.addQueryItem("access_token", QString::fromUtf8(accessToken.toPercentEncoding()));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// Builds the signature in stages, each one feeding the next: canonical request, string to sign,
// derived key, signature, Authorization value. `utc` must already be in UTC, because the "Z" in
// the time format is a literal and converts nothing.
UploaderMapbox::Signature UploaderMapbox::sign(const QDateTime& utc) const {
    Signature s;
    const QUrl storage(sites_.mapboxStorage);
    s.host = storage.host().toUtf8();
    // The signed host has to equal the Host header of the request, so a port given in the storage
    // address belongs to it.
    if (storage.port() != -1) {
        s.host += ":" + QByteArray::number(storage.port());
    }
    s.canonicalUri = "/" + uriEncode(bucket);
    for (const QByteArray& segment : key.split('/')) {
        s.canonicalUri += "/" + uriEncode(segment);
    }
    s.requestTime = utc.toString("yyyyMMdd'T'HHmmss'Z'").toLatin1();
    s.date = utc.toString("yyyyMMdd").toLatin1();
    s.payloadHash = sha256HexText(data);
    // The first empty item is the query string, which this PUT does not have; the second gives the
    // blank line that closes the header list.
    s.canonicalRequest = QByteArrayList{"PUT",
                                        s.canonicalUri,
                                        "",
                                        "host:" + s.host,
                                        "x-amz-date:" + s.requestTime,
                                        "x-amz-security-token:" + sessionToken,
                                        "",
                                        kSignedHeaders,
                                        s.payloadHash}
                             .join('\n');
    const QByteArray scope = s.date + "/" + kRegion + "/" + kService + "/" + kTerminator;
    s.stringToSign =
        QByteArrayList{kAlgorithm, s.requestTime, scope, sha256HexText(s.canonicalRequest)}.join(
            '\n');
    // The key is derived as raw bytes, from the secret through date, region and service to the
    // terminator; using hex text in between would give a different key. Only the final signature
    // is hex.
    std::string signingKey =
        hmacSha256Bytes(signedBytes("AWS4" + secretAccessKey), signedBytes(s.date));
    for (const char* part : {kRegion, kService, kTerminator}) {
        signingKey = hmacSha256Bytes(signingKey, part);
    }
    s.signature = QByteArray::fromStdString(hmacSha256Hex(signingKey, signedBytes(s.stringToSign)));
    s.authorization = QByteArray(kAlgorithm) + " Credential=" + accessKeyId + "/" + scope +
                      ", SignedHeaders=" + kSignedHeaders + ", Signature=" + s.signature;
    return s;
}

QUrl UploaderMapbox::storageUrl() const {
    QUrl url(sites_.mapboxStorage);
    QByteArray path = "/" + uriEncode(bucket);
    for (const QByteArray& segment : key.split('/')) {
        path += "/" + uriEncode(segment);
    }
    // The path is already encoded; the default mode would encode its percent signs again, turning
    // %20 into %2520. It must stay equal to canonicalUri in sign().
    url.setPath(QString::fromLatin1(path), QUrl::TolerantMode);
    return url;
}

void UploaderMapbox::upload() {
    if (!packageAllowed(data)) {
        return;
    }
    // The owner becomes one segment of the API path, so anything that could end or shift that
    // segment is refused before a request is made.
    if (owner.isEmpty() || owner.contains('/') || owner.contains('?') || owner.contains('#') ||
        owner == "." || owner == "..") {
        fail(tr("The account name is not valid"));
        return;
    }
    Q_EMIT statusChanged("Uploading data...");
    Q_EMIT subrangeChanged(10, 100);
    requestCredentials();
}

void UploaderMapbox::requestCredentials() {
    send("GET", QNetworkRequest(apiUrl("/credentials")), {}, &UploaderMapbox::bucketReplyFinished);
}

void UploaderMapbox::bucketReplyFinished() {
    if (!success()) {
        finish(status_, reply_);
        return;
    }
    JSON json;
    (void)json.parse(reply_);
    for (auto [path, member] :
         {std::pair{"bucket", &bucket}, std::pair{"key", &key},
          std::pair{"accessKeyId", &accessKeyId}, std::pair{"secretAccessKey", &secretAccessKey},
          std::pair{"sessionToken", &sessionToken}}) {
        if (json.has(path)) {
            *member = json.get(path);
        }
    }
    // Both values go into the storage address and the signature, so they are checked before either
    // is built.
    if (!bucketNameValid(bucket) || !keyValid(key)) {
        fail(tr("The service named a storage location that is not valid"));
        return;
    }
    // These two end up in headers; the secret key does not, as it only enters the key derivation.
    if (!headerValueAllowed(sessionToken) || !headerValueAllowed(accessKeyId)) {
        return;
    }
    putToS3();
}

void UploaderMapbox::putToS3() {
    // A set clock replaces the system time, which makes the signature reproducible.
    const Signature s = sign(clock ? clock().toUTC() : QDateTime::currentDateTimeUtc());
    QNetworkRequest request(storageUrl());
    request.setRawHeader("Content-Type", "application/octet-stream");
    // Date and token must be the very values that sign() used, or the storage refuses the
    // signature.
    request.setRawHeader("X-Amz-Date", s.requestTime);
    request.setRawHeader("X-Amz-Security-Token", sessionToken);
    request.setRawHeader("X-Amz-Content-SHA256", s.payloadHash);
    request.setRawHeader("Authorization", s.authorization);
    send("PUT", request, data, &UploaderMapbox::amazonUploadFinished, true);
}

void UploaderMapbox::amazonUploadFinished() {
    if (!success()) {
        finish(status_, reply_);
        return;
    }
    postMapboxUpload();
}

// Names the object by the same storageUrl() as the PUT, so bucket and key must not change in
// between. The data set gets a fresh random name, such as "owner.k3x90abz".
void UploaderMapbox::postMapboxUpload() {
    const QByteArray body = JsonBody()
                                .string("dataset", owner + "." + randomName())
                                .string("url", storageUrl().toEncoded())
                                .text();
    QNetworkRequest request(apiUrl(""));
    request.setRawHeader("Content-Type", "application/json");
    send("POST", request, body, &UploaderMapbox::mapboxUploadFinished);
}

void UploaderMapbox::mapboxUploadFinished() {
    finish(status_, reply_);
}

}  // namespace orb
