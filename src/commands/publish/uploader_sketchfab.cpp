/*
 * Publishes in up to two stages: it posts the zipped model and, when the reply holds a usable id
 * and shadeless display is wanted, repeats a small options request until one succeeds or the tries
 * run out. Control runs from upload through postModel to uploadFinished, then loops over
 * pauseThenShade, setShading and shadingFinished until finishWithModel. The model reply is stored
 * before the loop starts, because that reply, not the latest one, is what finishWithModel reports.
 */
#include "commands/publish/uploader_sketchfab.h"

#include <QHttpMultiPart>
#include <QNetworkRequest>
#include <QPointer>

#include "commands/publish/json_path_reader.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

constexpr int kFirstShadingDelayMs = 1000;
constexpr int kShadingRetryMs = 500;

}  // namespace

void UploaderSketchfab::upload() {
    // A refused package ends here, before any status, progress or request.
    if (!packageAllowed(data)) {
        return;
    }
    Q_EMIT statusChanged("Uploading data...");
    Q_EMIT subrangeChanged(10, 100);
    postModel();
}

void UploaderSketchfab::postModel() {
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multipart->append(formPart("description", description));
    multipart->append(formPart("source", "kestrin-orbisculp"));
    multipart->append(formPart("tags", kProductTitle));
    multipart->append(formPart("title", title));
    multipart->append(formPart("token", token));
    QHttpPart file;
    file.setRawHeader("Content-Type", "application/zip");
    file.setRawHeader("Content-Disposition",
                      "form-data; name=\"fileModel\"; filename=\"model.zip\"");
    file.setBody(data);
    multipart->append(file);
    sendMultipart(QNetworkRequest(QUrl(sites_.sketchfabApi + "/v1/models")), multipart,
                  &UploaderSketchfab::uploadFinished, true);
}

void UploaderSketchfab::uploadFinished() {
    modelStatus_ = status_;
    modelReply_ = reply_;
    modelId.clear();
    if (success()) {
        JSON json;
        (void)json.parse(reply_);
        modelId = json.get("result/id");
        // The id becomes a path segment: anything but a plain name is not one.
        for (const char c : modelId) {
            // The cast is needed where char is signed, as isalnum is undefined for most negative
            // values. An id such as "../x" fails at its first dot and is dropped whole; the break
            // must follow clear(), which invalidates the loop's iterators.
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) {
                modelId.clear();
                break;
            }
        }
    }
    // A failed request has left modelId empty, so it goes straight to finish like a reply without
    // an id.
    if (!modelId.isEmpty() && shadeless) {
        shading_ = true;
        Q_EMIT statusChanged("Processing model...");
        if (!pause) {
            timer_ = new QTimer(this);
            timer_->setSingleShot(true);
            // The delays are the service's pacing: coarse timers would fire up to 5 % early.
            timer_->setTimerType(Qt::PreciseTimer);
            connect(timer_, &QTimer::timeout, this, &UploaderSketchfab::setShading);
        }
        pauseThenShade(kFirstShadingDelayMs);
        return;
    }
    finish(modelStatus_, modelReply_);
}

void UploaderSketchfab::setShading() {
    // Counted before sending, so shadingFinished compares requests already made: with a limit of
    // 2, the second refusal ends the loop.
    ++shadingTries;
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multipart->append(formPart("token", token));
    multipart->append(formPart("value", "{\"type\":\"shadeless\"}"));
    const QUrl url(sites_.sketchfabApi + "/v1/models/" + QString::fromLatin1(modelId) +
                   "/options/shading");
    sendMultipart(QNetworkRequest(url), multipart, &UploaderSketchfab::shadingFinished);
}

void UploaderSketchfab::shadingFinished() {
    if (success() || shadingTries >= sites_.maxShadingTries) {
        finishWithModel();
        return;
    }
    pauseThenShade(kShadingRetryMs);
}

void UploaderSketchfab::pauseThenShade(int delayMs) {
    if (!pause) {
        timer_->start(delayMs);
        return;
    }
    // Whoever runs the pause may keep this callback for long: the QPointer turns null if the
    // uploader is destroyed, and ended_ covers one that has finished but still exists.
    pause(delayMs, [self = QPointer<UploaderSketchfab>(this)] {
        if (self && !self->ended_) {
            self->setShading();
        }
    });
}

void UploaderSketchfab::finishWithModel() {
    // Set before finish, so that neither a held callback nor the timer starts another request
    // after the result is out. With an injected pause there is no timer to stop.
    ended_ = true;
    if (timer_ != nullptr) {
        timer_->stop();
    }
    finish(modelStatus_, modelReply_);
}

void UploaderSketchfab::abort() {
    if (shading_) {
        finishWithModel();
        return;
    }
    UploaderBase::abort();
}

}  // namespace orb
