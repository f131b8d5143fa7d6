#pragma once

// The Sketchfab uploader: one multipart request ("/v1/models") carries the zipped model with
// the token, title, description, tags and source; when the answer names a model ("result/id")
// and `shadeless` is set, a second request ("/v1/models/<id>/options/shading") asks for
// shadeless display 1000 ms later, repeated 500 ms after each refusal, at most
// PublishSites::maxShadingTries times. The result is always the model request's status and
// body. Texts are sent as UTF-8. The rest: uploader.h.
//
// abort(): during the model request, cancels it (finished(0, empty)); during the shading
// repetition, stops it (finished with the model answer).
//
// Threads: as UploaderBase; the timers are the uploader's children and die with it.

#include <QTimer>

#include <functional>

#include "commands/publish/uploader.h"

namespace orb {

class UploaderSketchfab : public UploaderBase {
    Q_OBJECT
  public:
    using UploaderBase::UploaderBase;
    void upload() override;
    void abort() override;

    QByteArray token;        // API token; never logged
    QByteArray title;        // model title (UTF-8)
    QByteArray description;  // model description (UTF-8)
    bool shadeless = false;  // ask for shadeless display after the upload
    QByteArray data;         // the zip archive

    QByteArray modelId;    // "result/id" of the model answer
    int shadingTries = 0;  // shading requests sent

    // The pause before each shading request: `delayMs`, then `then`. Empty: the uploader's own
    // precise timer. A test installs its own and so knows the pauses without waiting them out;
    // a `then` run after the uploader finished does nothing.
    std::function<void(int delayMs, std::function<void()> then)> pause;

  private:
    void postModel();
    void uploadFinished();
    void setShading();
    void shadingFinished();
    void finishWithModel();
    void pauseThenShade(int delayMs);

    int modelStatus_ = 0;
    QByteArray modelReply_;
    bool shading_ = false;
    bool ended_ = false;  // the shading repetition is over
    QTimer* timer_ = nullptr;
};

}  // namespace orb
