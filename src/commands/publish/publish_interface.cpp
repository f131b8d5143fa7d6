/*
 * Puts the desktop's versions of the publish seams in place for the life of one object and takes
 * them out again. The constructor swaps in the dialog layer, outcome boxes, secret store and
 * upload dialog, keeping in State what each call replaced, and then registers the network manager
 * with the service addresses. From then on the publish commands reach these objects through the
 * global seams, not through PublishInterface. The destructor hands the kept objects back, so
 * nested instances must end in reverse order of creation.
 */
#include "commands/publish/publish_interface.h"

#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSettings>
#include <QWidget>

#include "commands/framework/command_dialog_layer.h"
#include "commands/publish/credential_store.h"
#include "commands/publish/keychain_credential_store.h"
#include "commands/publish/publish_commands.h"
#include "commands/publish/publish_dialogs.h"
#include "commands/publish/publish_run.h"
#include "commands/publish/upload_drivers.h"
#include "commands/publish/upload_progress_dialog.h"
#include "commands/publish/uploader.h"
#include "foundation/log.h"
#include "foundation/product_title.h"

namespace orb {

namespace {

// The pointer form of dynamic_cast gives null for another type instead of throwing. A class
// derived from C also matches. Instances such as isA<CommandPublishModel> serve directly as the
// layer's predicates.
template <class C>
bool isA(const AbstractCommand& command) {
    return dynamic_cast<const C*>(&command) != nullptr;
}

// The publish commands' dialogs in front of the ones installed before.
std::shared_ptr<CommandDialogLayer> publishDialogs(QWidget* window,
                                                   std::shared_ptr<CommandDialogs> next) {
    // The guarded pointer turns null if the window is destroyed first; the dialog would then open
    // without a parent instead of using a dangling one.
    const auto run = [window = QPointer<QWidget>(window)](AbstractCommand& command,
                                                          const std::shared_ptr<Chunk>& chunk) {
        // Cancelled (0) and not a publish command (-1) both become false, so the command does not
        // go ahead.
        return runPublishDialog(command, chunk, window.data()) == 1;
    };
    return std::make_shared<CommandDialogLayer>(
        std::vector<CommandDialogLayer::Dialog>{
            {"PublishRasterDialog",
             [](const AbstractCommand& c) {
                 // Both raster commands share one entry, as runPublishDialog tells DEM and
                 // orthomosaic apart itself.
                 return isA<CommandPublishDem>(c) || isA<CommandPublishOrthomosaic>(c);
             },
             run,
             {}},
            {"PublishModelDialog", isA<CommandPublishModel>, run, {}},
            {"PublishPointsDialog", isA<CommandPublishPoints>, run, {}},
        },
        std::move(next));
}

// The outcome as message boxes; every text from a service is escaped.
class BoxOutcome : public PublishOutcome {
  public:
    explicit BoxOutcome(QWidget* window) : window_(window) {}
    void success(const QString& text, const QString& link, const QString& plainLink) override {
        // An empty link means there is nothing to click, and plainLink is then shown as text.
        const QString shown = link.isEmpty() ? plainLink : link;
        const QString anchor =
            link.isEmpty() ? shown.toHtmlEscaped()
                           : QStringLiteral("<a href=\"%1\">%1</a>").arg(link.toHtmlEscaped());
        // The order matters: the message is escaped first and the anchor put in afterwards.
        // Escaping the finished text would show the tags of the anchor as characters. The %1 mark
        // passes through escaping unchanged.
        QMessageBox box(QMessageBox::Information, kProductTitle, text.toHtmlEscaped().arg(anchor),
                        QMessageBox::Ok, window_.data(), Qt::WindowCloseButtonHint);
        box.setObjectName("publishOutcomeBox");
        box.setTextFormat(Qt::RichText);
        // Without a link the text can still be selected, so the address can be copied.
        box.setTextInteractionFlags(link.isEmpty() ? Qt::TextSelectableByMouse
                                                   : Qt::TextBrowserInteraction);
        box.exec();
    }
    void failure(const QString& heading, const QString& reason, const QString& detail) override {
        warn(heading + ": " + reason, detail);
    }
    // The reason goes behind the details button here, while failure() puts it in the main text.
    void noReply(const QString& text, const QString& reason) override { warn(text, reason); }

  private:
    void warn(const QString& text, const QString& detail) {
        QMessageBox box(QMessageBox::Warning, kProductTitle, text, QMessageBox::Ok, window_.data(),
                        Qt::WindowCloseButtonHint);
        box.setObjectName("publishOutcomeBox");
        // Plain text is set explicitly, because the default format guesses: a service's answer
        // that looks like HTML would be rendered as such.
        box.setTextFormat(Qt::PlainText);
        // Setting a detailed text adds a button to the box, which would open on nothing if the
        // detail were empty.
        if (!detail.isEmpty()) {
            box.setDetailedText(detail);
        }
        box.exec();
    }

    QPointer<QWidget> window_;
};

}  // namespace

// Owns the network manager and holds what was installed before, which may be null. It is destroyed
// after the destructor's body has run, so the manager is still there while the seams are put back.
struct PublishInterface::State {
    QNetworkAccessManager manager;
    std::shared_ptr<CommandDialogs> previousDialogs;
    std::shared_ptr<PublishOutcome> previousOutcome;
    std::shared_ptr<CredentialStore> previousStore;
    UploadWaiter previousWaiter;
};

PublishInterface::PublishInterface(QWidget* window) : state_(std::make_unique<State>()) {
    // The layer's next() is the object it was placed over, which is what the destructor must
    // reinstall.
    state_->previousDialogs =
        installCommandDialogLayer([window](std::shared_ptr<CommandDialogs> below) {
            return publishDialogs(window, std::move(below));
        })->next();
    state_->previousOutcome = installPublishOutcome(std::make_shared<BoxOutcome>(window));
    state_->previousStore = installCredentialStore(std::make_shared<KeychainCredentialStore>());
    state_->previousWaiter = installUploadDialog(window);
    // The services' addresses a setting names (a test service, a proxy of one's own); an address
    // that is not https is refused and the defaults kept, with a line on the log.
    PublishSites sites;
    // If reading the addresses throws, the assignment never happens and sites keeps its default
    // values, so publishing still works with a bad setting.
    try {
        sites = publishSitesFromSettings(QSettings());
    } catch (const std::invalid_argument& e) {
        logErr() << "Publishing: " << e.what() << "; the built-in addresses are used" << std::endl;
    }
    installPublishNetwork(&state_->manager, sites);
}

PublishInterface::~PublishInterface() {
    // Cleared first: the seam holds a bare pointer to the manager in state_, which is destroyed
    // right after this body.
    installPublishNetwork(nullptr, PublishSites());
    (void)installUploadWaiter(state_->previousWaiter);
    (void)installCredentialStore(state_->previousStore);
    (void)installPublishOutcome(state_->previousOutcome);
    (void)installCommandDialogs(state_->previousDialogs);
}

}  // namespace orb
