/*
 * Asks for the service, API key, title and description of a model upload and leaves the accepted
 * values in public members as UTF-8. The constructor fills the fields from the settings and the
 * credential store, and two handlers keep the key and the character count in step with the
 * widgets. accept() first saves what was typed, then may ask about an overlong description, and
 * fills in the texts and closes just if that is settled. The key goes to the credential store and
 * never to QSettings.
 */
#include "commands/publish/publish_model_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include "commands/framework/abstract_command.h"
#include "commands/publish/credential_store.h"
#include "commands/publish/publish_settings.h"
#include "commands/publish/uploader.h"

namespace orb {

namespace {

// Checked at compile time, so that a renumbering of the services can't silently change which one a
// fresh installation starts with.
static_assert(setting::kUploadService.defaultValue() == kServiceSketchfab,
              "the stored service defaults to Sketchfab");

// The name under which the credential store keeps the key. Changing it would orphan the keys
// already remembered.
const char* kTokenKey = "upload/token_sketchfab";

// The help link: the address as target, the address without its scheme as text, both escaped.
QString helpLink(const QString& lead, const QString& address) {
    // Removing the scheme leaves "//host/path", and mid(2) drops the two slashes, so the text
    // reads "host/path" while the target keeps the full address.
    const QUrl url(address);
    return lead + "<a href=\"" + address.toHtmlEscaped() + "\">" +
           url.toString(QUrl::RemoveScheme).mid(2).toHtmlEscaped() + "</a>.";
}

}  // namespace

PublishModelDialog::PublishModelDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("PublishModelDialog");
    setWindowTitle(tr("Upload Model"));
    resize(477, 355);
    auto* main = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    main->addLayout(row);
    listServices_ = new QListWidget(this);
    listServices_->setObjectName("listServices");
    listServices_->setIconSize(QSize(32, 32));
    listServices_->setStyleSheet("QListWidget::item { padding: 7px }");
    // Giving the list as parent appends the item and makes the list its owner.
    auto* item = new QListWidgetItem("Sketchfab", listServices_);
    // The service number travels with the item, so rows can be reordered without changing what is
    // stored or handed over.
    item->setData(Qt::UserRole, kServiceSketchfab);
    row->addWidget(listServices_, 1);
    auto* grid = new QGridLayout;
    row->addLayout(grid, 2);
    grid->addWidget(new QLabel(tr("API key:"), this), 0, 0);
    editToken_ = new QLineEdit(this);
    editToken_->setObjectName("editToken");
    // A key is a secret: shown as dots like a password.
    editToken_->setEchoMode(QLineEdit::Password);
    grid->addWidget(editToken_, 0, 1);
    checkSaveToken_ = new QCheckBox(tr("Remember API key"), this);
    checkSaveToken_->setObjectName("checkSaveToken");
    grid->addWidget(checkSaveToken_, 1, 1);
    labelToken_ = new QLabel(this);
    labelToken_->setObjectName("labelToken");
    labelToken_->setWordWrap(true);
    labelToken_->setOpenExternalLinks(true);
    grid->addWidget(labelToken_, 2, 1);
    grid->addItem(new QSpacerItem(0, 20), 3, 0);
    grid->addWidget(new QLabel(tr("Title:"), this), 4, 0);
    editTitle_ = new QLineEdit(this);
    editTitle_->setObjectName("editTitle");
    grid->addWidget(editTitle_, 4, 1);
    auto* labelDescription = new QLabel(tr("Description:"), this);
    labelDescription->setObjectName("labelDescription");
    grid->addWidget(labelDescription, 5, 0);
    labelCharacters_ = new QLabel(this);
    labelCharacters_->setObjectName("labelCharacters");
    labelCharacters_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(labelCharacters_, 6, 0);
    editDescription_ = new QTextEdit(this);
    editDescription_->setObjectName("editDescription");
    // Pasted text loses its formatting, in keeping with toPlainText(), which is what gets counted
    // and sent.
    editDescription_->setAcceptRichText(false);
    // Spans rows 5 and 6, so the character count fits beneath the description's label.
    grid->addWidget(editDescription_, 5, 1, 2, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    main->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PublishModelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PublishModelDialog::reject);

    QSettings settings;
    const int stored = setting::kUploadService.value(settings);
    // A stored number that no row carries leaves the first row selected, so there is a current
    // service in any case.
    int current = 0;
    for (int i = 0; i < listServices_->count(); ++i) {
        if (listServices_->item(i)->data(Qt::UserRole).toInt() == stored) {
            current = i;
        }
    }
    listServices_->setCurrentRow(current);
    editTitle_->setText(setting::kUploadTitle.value(settings));
    editDescription_->setPlainText(setting::kUploadDescription.value(settings));
    // Connected after the fields are filled, so loading them triggers no handler; the two direct
    // calls below then bring the key, help link and count up to date once.
    connect(listServices_, &QListWidget::currentItemChanged, this,
            &PublishModelDialog::onServiceChanged);
    connect(editDescription_, &QTextEdit::textChanged, this,
            &PublishModelDialog::onDescriptionChanged);
    onServiceChanged();
    onDescriptionChanged();
}

void PublishModelDialog::onServiceChanged() {
    const QListWidgetItem* item = listServices_->currentItem();
    // currentItem() is null when no row is current. The key fields are filled for Sketchfab alone.
    if (item == nullptr || item->data(Qt::UserRole).toInt() != kServiceSketchfab) {
        return;
    }
    const QString stored = credentialStore().get(kTokenKey);
    editToken_->setText(stored);
    labelToken_->setText(helpLink(tr("Your personal Sketchfab API token can be found at "),
                                  publishSites().sketchfabTokenPage));
    // The box mirrors the store: a remembered key keeps being remembered on OK, and a first one is
    // saved just if the user ticks the box.
    checkSaveToken_->setChecked(!stored.isEmpty());
}

void PublishModelDialog::onDescriptionChanged() {
    // Counts UTF-16 units, the same measure accept() compares with the limit. A character outside
    // the basic plane, such as an emoji, counts as 2.
    labelCharacters_->setText(QString::number(editDescription_->toPlainText().size()));
}

// Saving comes before the question on purpose of order: a user who answers No finds the key and
// full text stored even if the dialog is then cancelled.
void PublishModelDialog::accept() {
    const QListWidgetItem* item = listServices_->currentItem();
    service = item != nullptr ? item->data(Qt::UserRole).toInt() : 0;
    const QString typedToken = editToken_->text();
    const QString typedTitle = editTitle_->text();
    QString typedDescription = editDescription_->toPlainText();
    if (service == kServiceSketchfab) {
        // Unticked, an empty string replaces the stored key, so a key remembered earlier does not
        // survive.
        credentialStore().set(kTokenKey, checkSaveToken_->isChecked() ? typedToken : QString());
    }
    QSettings settings;
    setting::kUploadTitle.setValue(settings, typedTitle);
    setting::kUploadDescription.setValue(settings, typedDescription);
    setting::kUploadService.setValue(settings, service);
    if (service == kServiceSketchfab && typedDescription.size() > kSketchfabLimit) {
        const auto answer = commandDialogs().ask(
            tr("Description exceeds Sketchfab limit of 1024 characters. Truncate?").toStdString(),
            true);
        // Returning without QDialog::accept() keeps the dialog open with the text untouched, ready
        // to be shortened.
        if (answer != CommandDialogs::Yes) {
            return;
        }
        // Cuts the local copy alone: of 1025 characters 1024 are sent, while the settings and the
        // editor keep them all.
        typedDescription.truncate(kSketchfabLimit);
    }
    // These three members are written at this point and nowhere earlier, so they stay as they were
    // if the question is declined or the dialog cancelled.
    token = typedToken.toUtf8();
    title = typedTitle.toUtf8();
    description = typedDescription.toUtf8();
    QDialog::accept();
}

}  // namespace orb
