#pragma once

// The Mapbox uploader: asks the service for temporary storage credentials
// ("/uploads/v1/<owner>/credentials"), PUTs the file to the storage with AWS Signature Version 4
// (region "us-east-1", service "s3", signed headers host;x-amz-date;x-amz-security-token, the
// payload always hashed), then asks the service to import the stored object as a dataset named
// "<owner>.<8 random characters>" ("/uploads/v1/<owner>").
//
// The object lives at PublishSites::mapboxStorage (path style: "/<bucket>/<key>", each path
// segment percent-encoded as the signature's canonical URI wants), so a bucket named by a reply
// never becomes part of a host name; a bucket outside S3's name rules ([a-z0-9.-], 3 to 63) or
// a key with an empty, "." or ".." segment is refused. The credentials live only in the
// members, for this upload; they are never logged or stored. The rest: uploader.h.
//
// Threads: as UploaderBase. Fails: finished(0, ...) with error() for refused input, credentials
// or addresses; finished(status, body) for the first answer outside 200..299.

#include <QDateTime>

#include "commands/publish/uploader.h"

namespace orb {

class UploaderMapbox : public UploaderBase {
    Q_OBJECT
  public:
    using UploaderBase::UploaderBase;
    void upload() override;

    QByteArray owner;        // account name: a path segment and the dataset name's prefix
    QByteArray accessToken;  // access token; never logged
    QByteArray data;         // the file, shorter than maxPackageBytes

    // From the credentials reply.
    QByteArray bucket, key, accessKeyId, secretAccessKey, sessionToken;

    // The clock of the signature (tests fix it); empty: the current UTC time.
    std::function<QDateTime()> clock;

    // The eight lower-case letters and digits of a dataset name, from the system's random
    // source (never the same in one second).
    static QByteArray randomName();

    // The signed storage request's parts, for the given UTC time.
    struct Signature {
        QByteArray requestTime, date, canonicalRequest, stringToSign, signature, authorization,
            payloadHash, canonicalUri, host;
    };
    Signature sign(const QDateTime& utc) const;

  private:
    void requestCredentials();
    void bucketReplyFinished();
    void putToS3();
    void amazonUploadFinished();
    void postMapboxUpload();
    void mapboxUploadFinished();
    QUrl apiUrl(const QByteArray& suffix) const;
    QUrl storageUrl() const;
};

}  // namespace orb
