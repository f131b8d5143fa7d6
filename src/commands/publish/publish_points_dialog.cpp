/*
 * Collects what the point cloud publish command needs: a service, a source cloud, point classes,
 * colours and an account. The constructor builds and connects the widgets; showEvent then loads
 * the accounts from the credential store and picks the source from the chunk's current frame, so
 * `chunk` has to be set before the dialog is shown. While it is open, the slots keep the account
 * page and the class row in step with the choices. The members and the store are written in
 * accept, except `classes`, which onSelectClasses changes at once, so a new class choice outlives
 * a cancelled dialog.
 */
#include "commands/publish/publish_points_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "commands/publish/credential_store.h"
#include "commands/publish/uploader.h"
#include "dialogs/progress/point_class_dialogs.h"
#include "document/model/chunk.h"
#include "document/model/frame.h"

namespace orb {

namespace {

// The ASPRS LAS classes 0 to 18.
const char* const kClassNames[] = {"Created, Never Classified",
                                   "Unclassified",
                                   "Ground",
                                   "Low Vegetation",
                                   "Medium Vegetation",
                                   "High Vegetation",
                                   "Building",
                                   "Low Point (Noise)",
                                   "Model Key-Point",
                                   "Water",
                                   "Rail",
                                   "Road Surface",
                                   "Overlap Points",
                                   "Wire - Guard (Shield)",
                                   "Wire - Conductor (Phase)",
                                   "Transmission Tower",
                                   "Wire-structure Connector",
                                   "Bridge Deck",
                                   "High Noise"};

// A free function has no tr(), so the translation context is named by hand. The address is escaped
// both as the link target and as the visible text, because the label reads the whole string as
// HTML and an "&" or a quote in it would otherwise break the markup.
QString accountLink(const QString& address) {
    return QCoreApplication::translate(
               "PublishPointsDialog",
               "An account to publish, share and use your data online can be created at ") +
           "<a href=\"" + address.toHtmlEscaped() + "\">" + address.toHtmlEscaped() + "</a>";
}

// Plain pointers to widgets that their Qt parents own; copying or dropping this struct neither
// copies nor deletes a widget.
struct AccountPage {
    QWidget* page;
    QLineEdit* name;
    QLineEdit* password;
    QCheckBox* remember;
};

// Builds one account page for either service. The object names are parameters because both pages
// live in the same dialog, and a search by name could not tell their fields apart if they were
// equal.
AccountPage accountPage(QWidget* parent, const QString& nameLabel, const char* nameObject,
                        const char* passwordObject, const char* rememberObject,
                        const QString& link) {
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group =
        new QGroupBox(QCoreApplication::translate("PublishPointsDialog", "Account"), page);
    layout->addWidget(group);
    auto* grid = new QGridLayout(group);
    // Fixes the left margin alone; the other three are read back from the layout, so they stay as
    // the style set them.
    grid->setContentsMargins(9, grid->contentsMargins().top(), grid->contentsMargins().right(),
                             grid->contentsMargins().bottom());
    grid->addWidget(new QLabel(nameLabel, group), 0, 0);
    auto* name = new QLineEdit(group);
    name->setObjectName(nameObject);
    grid->addWidget(name, 0, 1);
    grid->addWidget(
        new QLabel(QCoreApplication::translate("PublishPointsDialog", "Password:"), group), 1, 0);
    auto* password = new QLineEdit(group);
    password->setObjectName(passwordObject);
    password->setEchoMode(QLineEdit::Password);
    grid->addWidget(password, 1, 1);
    auto* remember = new QCheckBox(
        QCoreApplication::translate("PublishPointsDialog", "Remember password"), group);
    remember->setObjectName(rememberObject);
    grid->addWidget(remember, 2, 1);
    auto* help = new QLabel(link, group);
    help->setWordWrap(true);
    help->setOpenExternalLinks(true);
    help->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(help, 3, 0, 1, 2);
    return {page, name, password, remember};
}

}  // namespace

// The set iterates in ascending order, which gives the class order without sorting. The set {2, 6,
// 40} gives "Ground, Building, 40".
QString publishClassesText(const std::set<int>& classes) {
    if (classes.empty()) {
        return QCoreApplication::translate("PointClasses", "All");
    }
    QStringList names;
    for (const int c : classes) {
        // The bounds must match the 19 entries of kClassNames: a class outside 0 to 18 would index
        // past the table, so it is shown as its number instead.
        names << (c >= 0 && c <= 18 ? QCoreApplication::translate("PointClasses", kClassNames[c])
                                    : QString::number(c));
    }
    return names.join(", ");
}

PublishPointsDialog::PublishPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    setObjectName("PublishPointsDialog");
    setWindowTitle(tr("Upload Point Cloud"));
    resize(493, 355);
    auto* main = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    main->addLayout(row);
    listServices_ = new QListWidget(this);
    listServices_->setObjectName("listServices");
    listServices_->setIconSize(QSize(32, 32));
    listServices_->setStyleSheet("QListWidget::item { padding: 7px }");
    (new QListWidgetItem("4DMapper", listServices_))->setData(Qt::UserRole, kService4DMapper);
    (new QListWidgetItem("Pointscene", listServices_))->setData(Qt::UserRole, kServicePointscene);
    row->addWidget(listServices_, 1);
    auto* column = new QVBoxLayout;
    row->addLayout(column, 2);
    auto* parameters = new QGroupBox(tr("Parameters"), this);
    column->addWidget(parameters);
    auto* grid = new QGridLayout(parameters);
    grid->addWidget(new QLabel(tr("Source data:"), parameters), 0, 0);
    comboSourceData_ = new QComboBox(parameters);
    comboSourceData_->setObjectName("comboSourceData");
    // The item data is the answer to "is it dense?", which updateControls and accept read. The
    // order counts as well, since showEvent selects by index: 0 sparse, 1 dense.
    comboSourceData_->addItem(tr("Sparse cloud"), false);
    comboSourceData_->addItem(tr("Dense cloud"), true);
    grid->addWidget(comboSourceData_, 0, 1);
    auto* widgetClasses = new QWidget(parameters);
    widgetClasses->setObjectName("widgetClasses");
    auto* classesRow = new QHBoxLayout(widgetClasses);
    classesRow->setContentsMargins(0, 0, 0, 0);
    classesRow->addWidget(new QLabel(tr("Point classes:"), widgetClasses));
    labelClasses_ = new QLabel(tr("All"), widgetClasses);
    labelClasses_->setObjectName("labelClasses");
    classesRow->addWidget(labelClasses_, 1);
    buttonSelectClasses_ = new QPushButton(tr("Select..."), widgetClasses);
    buttonSelectClasses_->setObjectName("buttonSelectClasses");
    classesRow->addWidget(buttonSelectClasses_);
    grid->addWidget(widgetClasses, 1, 0, 1, 2);
    checkPointColors_ = new QCheckBox(tr("Point colors"), parameters);
    checkPointColors_->setObjectName("checkPointColors");
    grid->addWidget(checkPointColors_, 2, 0);
    column->addStretch();
    stackAccount_ = new QStackedWidget(this);
    stackAccount_->setObjectName("stackAccount");
    const PublishSites sites = publishSites();
    const AccountPage fourD = accountPage(stackAccount_, tr("Email:"), "editEmail", "editPassword",
                                          "checkSavePassword", accountLink(sites.fourDMapperApp));
    const AccountPage ps =
        accountPage(stackAccount_, tr("Username:"), "editUsername_ps", "editPassword_ps",
                    "checkSavePassword_ps", accountLink(sites.pointsceneSignup));
    // The order of these two calls is fixed by onServiceChanged, which selects page 0 for 4DMapper
    // and page 1 for Pointscene.
    stackAccount_->addWidget(fourD.page);
    stackAccount_->addWidget(ps.page);
    editEmail_ = fourD.name;
    editPassword_ = fourD.password;
    checkSavePassword_ = fourD.remember;
    editUsername_ = ps.name;
    editPasswordPs_ = ps.password;
    checkSavePasswordPs_ = ps.remember;
    column->addWidget(stackAccount_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttonBox");
    buttons->setCenterButtons(true);
    main->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PublishPointsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PublishPointsDialog::reject);
    // Selected before the signals are connected, so no slot runs on a half-built dialog; the two
    // direct calls at the end bring the page and the class row into their first state.
    listServices_->setCurrentRow(0);
    connect(comboSourceData_, &QComboBox::currentIndexChanged, this,
            &PublishPointsDialog::updateControls);
    connect(listServices_, &QListWidget::currentItemChanged, this,
            &PublishPointsDialog::onServiceChanged);
    connect(buttonSelectClasses_, &QPushButton::clicked, this,
            &PublishPointsDialog::onSelectClasses);
    onServiceChanged();
    updateControls();
}

// Compares the item's service id, not its row, so the list may be reordered freely. With no
// current item the 4DMapper page shows.
void PublishPointsDialog::onServiceChanged() {
    const QListWidgetItem* item = listServices_->currentItem();
    stackAccount_->setCurrentIndex(
        item != nullptr && item->data(Qt::UserRole).toInt() == kServicePointscene ? 1 : 0);
}

// For the sparse cloud the label reads "All" and the button is disabled, but `classes` keeps its
// content: with {2} chosen, switching to sparse and back shows "Ground" again.
void PublishPointsDialog::updateControls() {
    const bool dense = comboSourceData_->currentData().toBool();
    labelClasses_->setText(dense ? publishClassesText(classes) : tr("All"));
    buttonSelectClasses_->setEnabled(dense);
}

// Works on the selection dialog's own copy of the set, so cancelling it leaves `classes` as it
// was.
void PublishPointsDialog::onSelectClasses() {
    SelectClassesDialog select(this);
    select.chunk = chunk;
    select.classes = classes;
    if (select.exec() != QDialog::Accepted) {
        return;
    }
    classes = select.classes;
    updateControls();
}

// Runs at each showing, so account fields typed earlier but not accepted are replaced by the
// stored values.
void PublishPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CredentialStore& store = credentialStore();
    editEmail_->setText(store.get("upload/email_4dmapper"));
    const QString password = store.get("upload/password_4dmapper");
    editPassword_->setText(password);
    // No separate flag is stored for the box. A cleared box makes accept store an empty password,
    // so a non-empty one here means that it was ticked.
    checkSavePassword_->setChecked(!password.isEmpty());
    editUsername_->setText(store.get("upload/username_pointscene"));
    const QString passwordPs = store.get("upload/password_pointscene");
    editPasswordPs_->setText(passwordPs);
    checkSavePasswordPs_->setChecked(!passwordPs.isEmpty());
    // The frame count is tested before currentFrame is asked for, so a missing chunk or one
    // without frames ends up as a null frame and hence as the sparse cloud.
    const std::shared_ptr<Frame> frame =
        chunk != nullptr && chunk->frameCount() > 0 ? chunk->currentFrame() : nullptr;
    const bool dense = frame && frame->hasDenseCloud();
    comboSourceData_->setCurrentIndex(dense ? 1 : 0);
    // Without a dense cloud the choice is locked on "Sparse cloud"; with one, dense is preselected
    // but sparse can still be picked.
    comboSourceData_->setEnabled(dense);
    // Needed although the combo box is connected to this slot: setCurrentIndex emits nothing when
    // the index stays the same, and `classes` may have been set since the label was last written.
    updateControls();
    checkPointColors_->setChecked(true);
}

// Writes the account of the chosen service alone; what was typed on the other page is dropped. The
// members are filled before QDialog::accept, because that call ends exec and the caller reads them
// next.
void PublishPointsDialog::accept() {
    const QListWidgetItem* item = listServices_->currentItem();
    service = item != nullptr ? item->data(Qt::UserRole).toInt() : 0;
    CredentialStore& store = credentialStore();
    if (service == kService4DMapper) {
        // The raster dialog uses the same two keys, so a 4DMapper account entered in either dialog
        // appears in both.
        store.set("upload/email_4dmapper", editEmail_->text());
        // Writing empty text when the box is clear also wipes a password remembered earlier. The
        // member below still gets the typed password, so this upload does not depend on the box.
        store.set("upload/password_4dmapper",
                  checkSavePassword_->isChecked() ? editPassword_->text() : QString());
        email = editEmail_->text().toUtf8();
        password = editPassword_->text().toUtf8();
    } else if (service == kServicePointscene) {
        // `password` serves both services, while the account name goes to `username` here and to
        // `email` for 4DMapper; `service` tells the caller which pair to read.
        store.set("upload/username_pointscene", editUsername_->text());
        store.set("upload/password_pointscene",
                  checkSavePasswordPs_->isChecked() ? editPasswordPs_->text() : QString());
        username = editUsername_->text().toUtf8();
        password = editPasswordPs_->text().toUtf8();
    }
    pointColors = checkPointColors_->isChecked();
    denseCloud = comboSourceData_->currentData().toBool();
    QDialog::accept();
}

}  // namespace orb
