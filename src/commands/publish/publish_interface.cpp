#include "commands/publish/publish_interface.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include "commands/framework/abstract_command.h"
#include "commands/publish/credential_store.h"
#include "commands/publish/keychain_credential_store.h"
#include "commands/publish/publish_dialogs.h"
#include "commands/publish/publish_run.h"
#include "commands/publish/upload_drivers.h"
#include "commands/publish/upload_progress_dialog.h"
#include "commands/publish/uploader.h"
#include "foundation/log.h"

namespace orb {

namespace {

const char* const kBoxTitle = "Kestrin Orbisculp";

// The publish commands' dialogs in front of the ones installed before.
class PublishDialogs : public CommandDialogs {
  public:
    // `next` null: the headless answers.
    PublishDialogs(QWidget* window, std::shared_ptr<CommandDialogs> next)
        : window_(window), next_(next ? std::move(next) : std::make_shared<CommandDialogs>()) {}
    bool configureChunk(AbstractCommand& command, const std::shared_ptr<Chunk>& chunk) override {
        const int result = runPublishDialog(command, chunk, window_.data());
        return result < 0 ? next_->configureChunk(command, chunk) : result == 1;
    }
    bool configureDocument(AbstractCommand& command,
                           const std::shared_ptr<Workspace>& workspace) override {
        return next_->configureDocument(command, workspace);
    }
    Answer ask(const std::string& question, bool withNo) override {
        return next_->ask(question, withNo);
    }
    void showError(const std::string& message) override { next_->showError(message); }
    bool confirmScript(const std::string& path) override { return next_->confirmScript(path); }

  private:
    QPointer<QWidget> window_;
    std::shared_ptr<CommandDialogs> next_;
};

// The outcome as message boxes; every text from a service is escaped.
class BoxOutcome : public PublishOutcome {
  public:
    explicit BoxOutcome(QWidget* window) : window_(window) {}
    void success(const QString& text, const QString& link, const QString& plainLink) override {
        const QString shown = link.isEmpty() ? plainLink : link;
        const QString anchor =
            link.isEmpty() ? shown.toHtmlEscaped()
                           : QStringLiteral("<a href=\"%1\">%1</a>").arg(link.toHtmlEscaped());
        QMessageBox box(QMessageBox::Information, kBoxTitle, text.toHtmlEscaped().arg(anchor),
                        QMessageBox::Ok, window_.data(), Qt::WindowCloseButtonHint);
        box.setObjectName("publishOutcomeBox");
        box.setTextFormat(Qt::RichText);
        box.setTextInteractionFlags(link.isEmpty() ? Qt::TextSelectableByMouse
                                                   : Qt::TextBrowserInteraction);
        box.exec();
    }
    void failure(const QString& heading, const QString& reason, const QString& detail) override {
        warn(heading + ": " + reason, detail);
    }
    void noReply(const QString& text, const QString& reason) override { warn(text, reason); }

  private:
    void warn(const QString& text, const QString& detail) {
        QMessageBox box(QMessageBox::Warning, kBoxTitle, text, QMessageBox::Ok, window_.data(),
                        Qt::WindowCloseButtonHint);
        box.setObjectName("publishOutcomeBox");
        box.setTextFormat(Qt::PlainText);
        if (!detail.isEmpty()) {
            box.setDetailedText(detail);
        }
        box.exec();
    }

    QPointer<QWidget> window_;
};

}  // namespace

struct PublishInterface::State {
    QNetworkAccessManager manager;
    std::shared_ptr<CommandDialogs> previousDialogs;
    std::shared_ptr<PublishOutcome> previousOutcome;
    std::shared_ptr<CredentialStore> previousStore;
    UploadWaiter previousWaiter;
};

PublishInterface::PublishInterface(QWidget* window) : state_(std::make_unique<State>()) {
    // installCommandDialogs hands back the dialogs it replaced; put them behind ours.
    state_->previousDialogs = installCommandDialogs(nullptr);
    installCommandDialogs(std::make_shared<PublishDialogs>(window, state_->previousDialogs));
    state_->previousOutcome = installPublishOutcome(std::make_shared<BoxOutcome>(window));
    state_->previousStore = installCredentialStore(std::make_shared<KeychainCredentialStore>());
    state_->previousWaiter = installUploadDialog(window);
    // The services' addresses a setting names (a test service, a proxy of one's own); an address
    // that is not https is refused and the defaults kept, with a line on the log.
    PublishSites sites;
    try {
        sites = publishSitesFromSettings(QSettings());
    } catch (const std::invalid_argument& e) {
        logErr() << "Publishing: " << e.what() << "; the built-in addresses are used" << std::endl;
    }
    installPublishNetwork(&state_->manager, sites);
}

PublishInterface::~PublishInterface() {
    installPublishNetwork(nullptr, PublishSites());
    (void)installUploadWaiter(state_->previousWaiter);
    (void)installCredentialStore(state_->previousStore);
    (void)installPublishOutcome(state_->previousOutcome);
    (void)installCommandDialogs(state_->previousDialogs);
}

std::vector<int> PublishInterface::dialogTypes() {
    return {55, 56, 57, 58};
}

}  // namespace orb
