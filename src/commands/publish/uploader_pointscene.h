#pragma once

// The Pointscene uploader: logs in through the site's form ("/wp-login.php", the login kept in
// the shared manager's cookies), asks the site to create a cloud
// ("/wp-admin/admin-ajax.php", action "pointscene_new_cloud"), sends the LAZ file as a
// multipart form to the storage server the answer names (its "upload.php") and asks the site to
// process the cloud (action "process_cloud"). Any answer above 399 ends the upload with that
// status and body; answers up to 399 (redirects and no answer included) let the next step run.
//
// The storage server must be https on the site's host or on
// PublishSites::pointsceneStorageHosts: the account name and the cloud's key go only there.
// Texts are sent as UTF-8. The rest: uploader.h.
//
// Threads: as UploaderBase. Fails: finished(0, ...) for missing input, a refused storage, a
// create or process answer that is not a success, or an abort; finished(status, body) above 399.

#include "commands/publish/json_path_reader.h"
#include "commands/publish/uploader.h"

namespace orb {

class UploaderPointscene : public UploaderBase {
    Q_OBJECT
  public:
    using UploaderBase::UploaderBase;
    void upload() override;

    QString username;  // login name: form field "log", multipart field "account"
    QString password;  // form field "pwd"; never logged
    QString title;     // the cloud's title; the file is named title + ".laz"
    QByteArray data;   // the LAZ file

    // From the create answer.
    QString cloudId, storage;

    // The storage entry of the create answer whose name comes first in the answer's text (the
    // path map has lost the order); empty when there is none.
    static QString selectStorage(const JSON& json, const QByteArray& text);

  private:
    void login();
    void createPointCloud();
    void uploadPointCloud();
    void processPointCloud();
    void uploadFinished();
    void postForm(const char* path, const QList<std::pair<QString, QString>>& fields,
                  void (UploaderPointscene::*step)());
    // The step runs unless the answer is above 399, which ends the upload.
    template <class Step>
    void afterRead(Step step) {
        if (status_ > 399) {
            finish(status_, reply_);
            return;
        }
        step(this);
    }
    QUrl siteUrl(const char* path) const;
};

}  // namespace orb
