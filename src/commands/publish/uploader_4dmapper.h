#pragma once

// The 4DMapper uploader: logs in with e-mail and password ("/v1/auth"), asks for an upload slot
// described by kind, name, EPSG code and bounding box ("/v1/createUpload", header
// "X-Authentication"), PUTs the file to the slot's address and confirms it
// ("/v1/finishUpload"). The shared shape, result and safety rules are those of uploader.h; the
// slot's address must be https on the API host or on PublishSites::fourDMapperUploadHosts.
//
// Owns/Borrows, Threads: as UploaderBase. Fails: finished(0, ...) with error() for refused
// input or addresses; finished(status, body) for the first answer outside 200..299.

#include "commands/publish/uploader.h"

namespace orb {

class Uploader4DMapper : public UploaderBase {
    Q_OBJECT
  public:
    // The kinds of data, `dataType`.
    enum DataType : int { Orthomosaic = 0, Dem = 1, PointCloud = 2 };

    using UploaderBase::UploaderBase;
    void upload() override;

    QByteArray email;        // account e-mail (UTF-8)
    QByteArray password;     // account password (UTF-8); never logged
    QByteArray data;         // the file, shorter than maxPackageBytes
    int dataType = -1;       // DataType; another value sends empty name and content type
    QByteArray projectName;  // the user's title; "Untitled" when empty
    QByteArray epsgCode;     // EPSG code of the box's system, as text
    // The box in that system; an empty box as made.
    double west = 1.7976931348623157e308, south = 1.7976931348623157e308;
    double east = -1.7976931348623157e308, north = -1.7976931348623157e308;

    // From the replies.
    QByteArray authToken, userId, uploadId, uploadContentType, uploadUrl;

  private:
    void requestToken();
    void createUpload();
    void uploadDataset();
    void finishUpload();
    void checkResult();
    QNetworkRequest jsonRequest(const char* path) const;
};

}  // namespace orb
