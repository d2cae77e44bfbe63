/*
 * Shows the program's version, the version of a map dictionary, contact links and credits. Work is
 * in two stages: the constructor builds the widgets without their data, then OnInitDialog fills
 * them from m_values, so those values must be in place before it runs. Contact strings pass
 * through SetLink, which turns each into a clickable label or hides it. The authors box is folded
 * and unfolded by OnDetails, which shares m_bExpanded and m_nFullHeight between calls.
 */
#include "AboutDlg.h"

#include "mapcontent/GeoDict.h"
#include "shell/AboutContacts.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CAboutContacts DefaultAboutContacts()
{
    CAboutContacts c;
    c.strEmail = QString::fromUtf8(AboutContacts::c_szEmail);
    c.strWebSite = QString::fromUtf8(AboutContacts::c_szWebSite);
    c.strMessenger = QString::fromUtf8(AboutContacts::c_szMessenger);
    c.strContactText = QString::fromUtf8(AboutContacts::c_szContactText);
    c.strCredits = QString::fromUtf8(AboutContacts::c_szCredits);
    return c;
}

// The authors box is added to the layout last, so folding it takes height off the bottom and
// leaves the rest in place.
CAboutDlg::CAboutDlg(QWidget* pParent) : CDialog(pParent)
{
    setWindowTitle(QStringLiteral("О программе"));
    auto* pLayout = new QVBoxLayout(this);
    m_pVersions = new QTableWidget(this);
    m_pVersions->setObjectName(QStringLiteral("versions"));
    m_pVersions->verticalHeader()->hide();
    m_pVersions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pLayout->addWidget(m_pVersions);

    auto* pContacts = new QGroupBox(QStringLiteral("Контакты:"), this);
    auto* pContactLayout = new QVBoxLayout(pContacts);
    m_pContactText = new QLabel(pContacts);
    m_pContactText->setWordWrap(true);
    m_pEmail = new QLabel(pContacts);
    m_pEmail->setObjectName(QStringLiteral("email"));
    m_pWebSite = new QLabel(pContacts);
    m_pWebSite->setObjectName(QStringLiteral("webSite"));
    m_pMessenger = new QLabel(pContacts);
    m_pMessenger->setObjectName(QStringLiteral("messenger"));
    for (QLabel* p : {m_pContactText, m_pEmail, m_pWebSite, m_pMessenger})
        pContactLayout->addWidget(p);
    pLayout->addWidget(pContacts);

    auto* pButtons = new QDialogButtonBox(this);
    auto* pOk = pButtons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    pOk->setObjectName(QStringLiteral("IDOK"));
    // The details button exists but stays hidden and disabled, so the authors stay collapsed.
    m_pDetails = pButtons->addButton(QStringLiteral(" >>"), QDialogButtonBox::ActionRole);
    m_pDetails->setObjectName(QStringLiteral("details"));
    m_pDetails->setEnabled(false);
    m_pDetails->hide();
    connect(pButtons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_pDetails, &QPushButton::clicked, this, &CAboutDlg::OnDetails);
    pLayout->addWidget(pButtons);

    m_pAuthors = new QGroupBox(QStringLiteral("Об авторах:"), this);
    m_pAuthors->setObjectName(QStringLiteral("authors"));
    auto* pAuthorsLayout = new QVBoxLayout(m_pAuthors);
    auto* pCredits = new QLabel(m_pAuthors);
    pCredits->setObjectName(QStringLiteral("Credits"));
    pCredits->setWordWrap(true);
    pAuthorsLayout->addWidget(pCredits);
    pLayout->addWidget(m_pAuthors);
}

// An empty strUrl hides the label and leaves its old text and handler alone; nothing here shows it
// again if a later call brings a URL.
void CAboutDlg::SetLink(QLabel* pLabel, const QString& strUrl, const QString& strText)
{
    if (strUrl.isEmpty())
    {
        pLabel->hide();
        return;
    }
    pLabel->setTextFormat(Qt::RichText);
    pLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // Escaping keeps a quote or ampersand in the URL from ending or altering the href. Both values
    // go into one arg call, which substitutes in a single pass, so a percent escape such as %1F
    // inside the URL is not taken for a place marker.
    pLabel->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(strUrl.toHtmlEscaped(), strText.toHtmlEscaped()));
    pLabel->setProperty("url", strUrl);
    // Drops the handler of an earlier call; otherwise a second SetLink on the same label would
    // open the link twice per click.
    disconnect(pLabel, &QLabel::linkActivated, this, nullptr);
    // m_fnOpenUrl is looked up at the click, so it may be set after the link is made.
    connect(pLabel, &QLabel::linkActivated, this, [this](const QString& link) {
        const QUrl url(link);
        if (m_fnOpenUrl)
            m_fnOpenUrl(url);
        else
            QDesktopServices::openUrl(url);
    });
}

bool CAboutDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The prefix is added only to a non-empty address, since a bare "mailto:" would count as a URL
    // and keep the label visible.
    SetLink(m_pEmail, m_values.contacts.strEmail.isEmpty() ? QString() : QStringLiteral("mailto:") + m_values.contacts.strEmail,
            m_values.contacts.strEmail);
    SetLink(m_pWebSite, m_values.contacts.strWebSite, m_values.contacts.strWebSite);
    SetLink(m_pMessenger, m_values.contacts.strMessenger, m_values.contacts.strMessenger);
    m_pContactText->setText(m_values.contacts.strContactText);
    m_pContactText->setVisible(!m_values.contacts.strContactText.isEmpty());
    // No member keeps this label, so it is found by the object name given in the constructor; the
    // two strings must match or the credits stay blank.
    if (auto* pCredits = m_pAuthors->findChild<QLabel*>(QStringLiteral("Credits")))
        pCredits->setText(m_values.contacts.strCredits);

    m_pVersions->clear();
    // The column count comes before the header labels because labels beyond the existing columns
    // are ignored.
    m_pVersions->setColumnCount(2);
    m_pVersions->setHorizontalHeaderLabels({QStringLiteral("Модуль"), QStringLiteral("Версия")});
    m_pVersions->setRowCount(2);
    m_pVersions->setItem(0, 0, new QTableWidgetItem(QStringLiteral("Orvo")));
    m_pVersions->setItem(0, 1, new QTableWidgetItem(m_values.strVersion.isEmpty() ? QStringLiteral("Неизвестно") : m_values.strVersion));
    // Always the default area's dictionary, whatever area is open.
    const QString strDict = QStringLiteral("area3.gdb");
    const uint32_t dwVersion = CGeoDict::GetFileVersion(m_values.strStartDir + QLatin1Char('/') + strDict);
    m_pVersions->setItem(1, 0, new QTableWidgetItem(strDict));
    // The major number is in the high 16 bits and the minor in the low 16: 0x00020005 is shown as
    // "2.5".
    m_pVersions->setItem(1, 1, new QTableWidgetItem(QString::asprintf("%u.%u", dwVersion >> 16, dwVersion & 0xFFFF)));
    m_pVersions->resizeColumnsToContents();

    // Claiming the expanded state makes OnDetails take its folding branch, so the dialog opens
    // folded with its full height recorded.
    m_bExpanded = true;
    OnDetails();
    return true;
}

void CAboutDlg::OnDetails()
{
    if (m_bExpanded)
    {
        // The height must be read before the box is hidden and adjustSize shrinks the dialog, or
        // unfolding could not restore it.
        m_nFullHeight = height();
        m_pAuthors->hide();
        adjustSize();
        m_bExpanded = false;
        m_pDetails->setText(QStringLiteral(" >> "));
    }
    else
    {
        m_pAuthors->show();
        // Only the height is restored; the current width is kept.
        if (m_nFullHeight > 0)
            resize(width(), m_nFullHeight);
        m_bExpanded = true;
        m_pDetails->setText(QStringLiteral(" << "));
    }
}
