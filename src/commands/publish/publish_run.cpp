#include "commands/publish/publish_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "commands/framework/abstract_command.h"
#include "commands/publish/json_path_reader.h"
#include "commands/publish/upload_drivers.h"
#include "commands/publish/uploader.h"
#include "foundation/log.h"

namespace orb {

namespace {

struct OutcomeSeam {
    std::mutex mutex;
    std::shared_ptr<PublishOutcome> outcome = std::make_shared<PublishOutcome>();
    UploadWaiter waiter;
};

OutcomeSeam& outcomeSeam() {
    static OutcomeSeam seam;
    return seam;
}

}  // namespace

PublishOutcome::~PublishOutcome() = default;

void PublishOutcome::success(const QString& text, const QString& link, const QString& plainLink) {
    logOut() << text.arg(link.isEmpty() ? plainLink : link).toStdString() << std::endl;
}

void PublishOutcome::failure(const QString& heading, const QString& reason, const QString&) {
    logErr() << (heading + ": " + reason).toStdString() << std::endl;
}

void PublishOutcome::noReply(const QString& text, const QString& reason) {
    logErr() << (reason.isEmpty() ? text : text + " " + reason).toStdString() << std::endl;
}

std::shared_ptr<PublishOutcome> installPublishOutcome(std::shared_ptr<PublishOutcome> outcome) {
    if (!outcome) {
        outcome = std::make_shared<PublishOutcome>();
    }
    const std::lock_guard<std::mutex> lock(outcomeSeam().mutex);
    std::swap(outcomeSeam().outcome, outcome);
    return outcome;
}

PublishOutcome& publishOutcome() {
    const std::lock_guard<std::mutex> lock(outcomeSeam().mutex);
    return *outcomeSeam().outcome;
}

UploadWaiter installUploadWaiter(UploadWaiter waiter) {
    const std::lock_guard<std::mutex> lock(outcomeSeam().mutex);
    std::swap(outcomeSeam().waiter, waiter);
    return waiter;
}

void waitForUpload(UploadDriver& driver) {
    QEventLoop loop;
    QObject::connect(&driver, &UploadDriver::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);
    QTimer::singleShot(0, &driver, &UploadDriver::upload);
    loop.exec();
}

QString publishLink(int command, int service, const QByteArray& reply) {
    const PublishSites sites = publishSites();
    JSON json;
    (void)json.parse(reply);
    switch (command) {
        case 55:
        case 57:
            return service == 0 ? sites.mapboxSite + "/data/"
                                : (service == 1 ? sites.fourDMapperApp : QString());
        case 56:
            if (service == 1 && json.has("result/id") && !json.get("result/id").isEmpty()) {
                return sites.sketchfabSite + "/show/" + QString::fromUtf8(json.get("result/id"));
            }
            return {};
        case 58:
            if (service == 1) {
                return sites.fourDMapperApp;
            }
            if (service == 2) {
                const QByteArray redirect = json.get("data/redirect");
                return redirect.isEmpty() ? sites.pointsceneSite : QString::fromUtf8(redirect);
            }
            return {};
        default:
            return {};
    }
}

bool publishRun(UploadDriver& driver, int command, const PublishTexts& texts) {
    driver.reply.clear();
    driver.status = -1;
    // The runner's end line is the job's: an empty package ends it with exit code 1 too.
    const bool packaged = runCommandResultJob(
        [&driver](const ProgressCallback& progress) { return driver.package(progress); });

    UploadWaiter waiter;
    {
        const std::lock_guard<std::mutex> lock(outcomeSeam().mutex);
        waiter = outcomeSeam().waiter;
    }
    driver.cancelled = false;
    if (waiter) {
        waiter(driver);
    } else {
        waitForUpload(driver);
    }

    const auto tr = [&](const char* text) {
        return QCoreApplication::translate(texts.context, text);
    };
    if (driver.cancelled) {
        publishOutcome().failure(tr(texts.heading), tr("Upload cancelled."), QString());
        return false;
    }
    // An answer with a status but no body still says what the service thought of it.
    if ((texts.needsPackageResult && !packaged) || (driver.reply.isEmpty() && driver.status <= 0)) {
        publishOutcome().noReply(tr(texts.noReply), driver.error);
        return false;
    }
    QString link;
    if (driver.status >= 200 && driver.status <= 299) {
        link = publishLink(command, driver.service, driver.reply);
    }
    if (!link.isEmpty()) {
        const QUrl url(link);
        const bool openable =
            url.isValid() && url.scheme().compare("https", Qt::CaseInsensitive) == 0;
        publishOutcome().success(tr(texts.success), openable ? link : QString(), link);
        return true;
    }
    const QString reason =
        driver.status == 401
            ? tr(texts.unauthorised)
            : QCoreApplication::translate(texts.context, "Unknown error (%1).").arg(driver.status);
    publishOutcome().failure(tr(texts.heading), reason, QString::fromUtf8(driver.reply));
    return false;
}

}  // namespace orb
