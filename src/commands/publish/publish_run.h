#pragma once

// The publish run: the second half of every publish command's local run. It has the driver
// package the chunk's data as one job of the command runner (the program's progress dialog runs
// the job off the interface thread, progress 0 to 10), whose one end line "Finished processing
// in <s> sec (exit code <0|1>)" says 0 only when something was packaged (the seconds are the
// packaging's), then starts the driver's upload on the interface thread through
// the installed upload waiter (headless: a local event loop until the driver has finished; the
// interface: the upload dialog, upload_progress_dialog.h, with the bytes sent and Cancel), and
// tells the user the outcome through the outcome seam: the success text with the link to the
// published data, or the failure heading, the reason and the service's answer as detail. An upload
// the user cancelled ends as a failure with the reason "Upload cancelled.", never as "check your
// internet connection".
//
// Safety: a link from a service's answer is offered as a link only when it is https (anything
// else, file: included, is shown as plain text); the texts reach the seam unformatted, and the
// real message boxes escape them. A cancel during the upload reaches every uploader.
//
// Threads: the interface thread. Fails: errors of packaging (and `aborted`) pass through to the
// command's guard, which shows them; the run's result says whether the upload succeeded.

#include <QString>
#include <functional>
#include <memory>

namespace orb {

class UploadDriver;

// How the outcome reaches the user. Headless: printed through the log.
class PublishOutcome {
  public:
    virtual ~PublishOutcome();
    // The upload succeeded. `text` holds "%1" where the link goes; `link` is https, or empty
    // when the service gave none that can be opened (then `plainLink` holds what it named).
    virtual void success(const QString& text, const QString& link, const QString& plainLink);
    // The upload failed: "<heading>: <reason>", with the service's answer as detail.
    virtual void failure(const QString& heading, const QString& reason, const QString& detail);
    // Nothing answered: the "check your internet connection" text, with the reason when known.
    virtual void noReply(const QString& text, const QString& reason);
};
std::shared_ptr<PublishOutcome> installPublishOutcome(std::shared_ptr<PublishOutcome> outcome);
PublishOutcome& publishOutcome();

// Starts the driver's upload (its upload() slot, called from the event loop) and returns once
// the driver has emitted finished(). Runs on the interface thread; must not throw.
using UploadWaiter = std::function<void(UploadDriver& driver)>;
// Installs the waiter (empty: the headless local event loop); returns the one replaced.
UploadWaiter installUploadWaiter(UploadWaiter waiter);
// The headless waiter: a local event loop, no way to cancel but the uploader's time-outs.
void waitForUpload(UploadDriver& driver);

// The texts and link rules of one command.
struct PublishTexts {
    const char* context;       // translation context
    const char* noReply;       // "Can't upload DEM. Please check your internet connection."
    const char* success;       // "DEM is uploaded to %1."
    const char* heading;       // "Can't upload DEM"
    const char* unauthorised;  // reason for status 401
    bool needsPackageResult;   // success also needs the package to be non-empty
};

// The link for a successful answer: the service's page or the answer's address, empty when none.
QString publishLink(int command, int service, const QByteArray& reply);

// Runs the publish of the filled driver; true when the upload succeeded. `command` is the
// command type (55 DEM, 56 model, 57 orthomosaic, 58 points).
bool publishRun(UploadDriver& driver, int command, const PublishTexts& texts);

}  // namespace orb
