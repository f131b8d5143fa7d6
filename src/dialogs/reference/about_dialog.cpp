#include "dialogs/reference/about_dialog.h"

#include "dialogs/reference/check_updates_dialog.h"
#include "foundation/product_title.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QUrl>
#include <QVBoxLayout>

namespace orb {

namespace {

// A free function has no tr() of the class, so the context is spelled out; it must stay equal to
// the context in the translation files or the texts come out untranslated.
QString trAbout(const char* text) {
    return QCoreApplication::translate("AboutDialog", text);
}

// Read by position in versionText: three version numbers, then the build.
constexpr std::array<int, 4> kMonitorVersion{0, 1, 0, 2834};

const char* const kJpegCredit =
    "This software is based in part on the work of the Independent JPEG Group.";
const char* const kQtCredit =
    "This software uses the Qt toolkit, (C) The Qt Company Ltd. and other contributors, under "
    "the GNU Lesser General Public License version 3.";

}  // namespace

QString AboutDialog::versionText(Program program) {
    const auto& v = program == Program::Orbisculp ? kRunningVersion : kMonitorVersion;
    // The word size comes from the running build: an 8-byte pointer times 8 gives 64, so
    // kMonitorVersion reads "Version 0.1.0 build 2834 (64 bit)".
    return QString("Version %1.%2.%3 build %4 (%5 bit)")
        .arg(v[0])
        .arg(v[1])
        .arg(v[2])
        .arg(v[3])
        .arg(static_cast<int>(sizeof(void*) * 8));
}

AboutDialog::AboutDialog(Program program, QWidget* parent, const QString& website)
    : QDialog(parent, Qt::WindowCloseButtonHint) {
    const bool main = program == Program::Orbisculp;
    setWindowTitle(main ? trAbout("About %1").arg("Orbisculp") : trAbout("About Monitor"));
    resize(364, 244);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* labelIcon = new QLabel(this);
    labelIcon->setObjectName("labelIcon");
    labelIcon->setPixmap(QPixmap(":/images/app_icon32.png"));
    labelIcon->setMargin(10);
    top->addWidget(labelIcon);
    auto* texts = new QVBoxLayout;
    auto* labelProduct = new QLabel(
        main ? QString::fromUtf8(kProductTitle) + " Professional" : "Kestrin Monitor", this);
    labelProduct->setObjectName("labelProduct");
    auto* labelVersion = new QLabel(versionText(program), this);
    labelVersion->setObjectName("labelVersion");
    texts->addWidget(labelProduct);
    texts->addWidget(labelVersion);
    texts->addWidget(new QLabel(
        main ? trAbout("Multi-view 3D reconstruction") : trAbout("Network processing monitor"),
        this));
    top->addLayout(texts, 1);
    layout->addLayout(top);

    // Only what the programs really contain is credited: our icons are our own, and no code of
    // a proprietary model kit is linked.
    auto* editCredits = new QPlainTextEdit(this);
    editCredits->setObjectName("editCredits");
    editCredits->setReadOnly(true);
    // Must follow setReadOnly, which sets interaction flags of its own; keyboard selection is what
    // lets Ctrl+A and Ctrl+C work here.
    editCredits->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editCredits->setPlainText(QString(kJpegCredit) + "\n" + kQtCredit);
    layout->addWidget(editCredits);

    auto* bottom = new QHBoxLayout;
    auto* notices = new QVBoxLayout;
    notices->addWidget(new QLabel(trAbout("Copyright (C) Kestrin. All rights reserved."), this));
    const QUrl site(website);
    if (site.isValid() && site.scheme() == "https") {
        auto* labelSite = new QLabel(this);
        labelSite->setObjectName("labelSite");
        labelSite->setTextFormat(Qt::AutoText);
        labelSite->setOpenExternalLinks(true);
        // The label renders its text as HTML, so both the shown address and the href are escaped:
        // "&" in a query becomes "&amp;" and a quote cannot end the attribute.
        const QString address = site.toString().toHtmlEscaped();
        labelSite->setText("<a href=\"" + QString::fromLatin1(site.toEncoded()).toHtmlEscaped() +
                           "\">" + address + "</a>");
        notices->addWidget(labelSite);
    }
    bottom->addLayout(notices);
    bottom->addStretch();
    auto* buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, this);
    buttonBox->setObjectName("buttonBox");
    bottom->addWidget(buttonBox);
    layout->addLayout(bottom);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &AboutDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &AboutDialog::reject);
}

}  // namespace orb
