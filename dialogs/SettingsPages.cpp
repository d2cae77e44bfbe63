/*
 * Builds four settings pages and moves their values between widgets and members. Each constructor
 * creates the controls once, and each DoDataExchange lists the widget and member pairs, so the
 * same list serves both loading and reading back. The connection page does more: its port is
 * edited as text and becomes a number only on OK, and a click on the proxy box starts a short
 * timer whose handler may replace the typed proxy address and port with detected ones. The map
 * page also checks its thinning distance before it lets the user leave.
 */
#include "SettingsPages.h"

#include "shell/AppSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Returns the pointer it was given, so a control can be created, named and stored in one
// expression.
template <class T>
T* Named(T* p, const char* name)
{
    p->setObjectName(QLatin1String(name));
    return p;
}

// The button's id is the number of buttons already in the group, so ids run 0, 1, 2 in the order
// of the calls. The button is created without a parent; the layout, already installed on a widget,
// gives it one.
QRadioButton* AddRadio(QButtonGroup* pGroup, QLayout* pLayout, const QString& text, const char* name)
{
    auto* p = Named(new QRadioButton(text), name);
    pGroup->addButton(p, pGroup->buttons().size());
    pLayout->addWidget(p);
    return p;
}

}  // namespace

// ---- CInetPg

CInetPg::CInetPg() : CPropertyPage(QStringLiteral("Подключение"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pServerBox = new QGroupBox(QStringLiteral("GIS сервер"), this);
    auto* pServerForm = new QFormLayout(pServerBox);
    m_pGisServer = Named(new QLineEdit(pServerBox), "gisServer");
    pServerForm->addRow(QStringLiteral("Адрес"), m_pGisServer);
    pLayout->addWidget(pServerBox);

    m_pUseProxy = Named(new QCheckBox(QStringLiteral("Использовать прокси-сервер"), this), "useProxy");
    pLayout->addWidget(m_pUseProxy);
    auto* pProxyBox = new QGroupBox(QStringLiteral("Соединение через прокси-сервер"), this);
    auto* pProxyForm = new QFormLayout(pProxyBox);
    m_pProxyAddress = Named(new QLineEdit(pProxyBox), "proxyAddress");
    m_pProxyPort = Named(new QLineEdit(pProxyBox), "proxyPort");
    m_pProxyUser = Named(new QLineEdit(pProxyBox), "proxyUser");
    m_pProxyPassword = Named(new QLineEdit(pProxyBox), "proxyPassword");
    m_pProxyPassword->setEchoMode(QLineEdit::Password);
    pProxyForm->addRow(QStringLiteral("Адрес"), m_pProxyAddress);
    pProxyForm->addRow(QStringLiteral("Порт"), m_pProxyPort);
    pProxyForm->addRow(QStringLiteral("Имя"), m_pProxyUser);
    pProxyForm->addRow(QStringLiteral("Пароль"), m_pProxyPassword);
    pLayout->addWidget(pProxyBox);
    pLayout->addStretch(1);

    m_pTimer = new QTimer(this);
    m_pTimer->setSingleShot(true);
    connect(m_pTimer, &QTimer::timeout, this, &CInetPg::OnTimer);
    // Connected to clicked, not toggled: setting the box from code while values are loaded does
    // not emit it, so only the user starts a detection.
    connect(m_pUseProxy, &QCheckBox::clicked, this, &CInetPg::OnUseProxyClicked);
}

void CInetPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Check(pDX, m_pUseProxy, m_values.bUseProxy);
    DDX_Text(pDX, m_pGisServer, m_values.strGisServer);
    DDX_Text(pDX, m_pProxyAddress, m_values.strProxyAddress);
    DDX_Text(pDX, m_pProxyUser, m_values.strProxyUser);
    DDX_Text(pDX, m_pProxyPassword, m_values.strProxyPassword);
    // The port goes through its text member; m_values.nProxyPort is untouched by the exchange and
    // keeps its old number until OnOK.
    DDX_Text(pDX, m_pProxyPort, m_strProxyPort);
}

bool CInetPg::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    // A port of 0 shows an empty field.
    if (m_values.nProxyPort != 0)
    {
        // The first pass above showed the text member as it was, so once it is filled from the
        // number the exchange must run again to display it.
        m_strProxyPort = QString::asprintf("%i", m_values.nProxyPort);
        CPropertyPage::OnInitDialog();
    }
    // Reads the check box itself, so it has to come after the values are loaded into the controls.
    EnableProxyEdits();
    return true;
}

// Follows the box as shown, not m_values.bUseProxy. The GIS server field is not affected.
void CInetPg::EnableProxyEdits()
{
    const bool bOn = m_pUseProxy->isChecked();
    for (QLineEdit* p : {m_pProxyAddress, m_pProxyPort, m_pProxyUser, m_pProxyPassword})
        p->setEnabled(bOn);
}

// True from a click on the proxy box until its 100 ms have run out; the single-shot timer is
// already inactive when OnTimer runs.
bool CInetPg::IsTimerPending() const
{
    return m_pTimer->isActive();
}

void CInetPg::OnUseProxyClicked()
{
    // A second click before the detection ran changes nothing: it runs once, with the box as it
    // is then.
    if (!m_pTimer->isActive())
        m_pTimer->start(100);
}

void CInetPg::OnTimer()
{
    // Takes over everything typed so far. Without it the UpdateData(false) at the end would put
    // older member values back over unsaved edits, the GIS server included.
    UpdateData(true);
    EnableProxyEdits();
    if (!m_values.bUseProxy)
        return;  // unticking keeps what was typed
    uint32_t dwAccess = 0;
    // The detector works on copies, so a failed query cannot leave half-changed texts in the
    // members.
    QString strAddress = m_values.strProxyAddress;
    QString strPort = m_strProxyPort;
    const bool bOk = m_fnDetectProxy ? m_fnDetectProxy(dwAccess, strAddress, strPort)
                                     : theSettings.DetectProxy(dwAccess, strAddress, strPort);
    if (!bOk)
        return;  // the query failed: the texts stay
    // Any other access type means there is no proxy to show: address and port are emptied, while
    // user name and password stay.
    if (dwAccess != PROXY_ACCESS_PROXY)
    {
        strAddress.clear();
        strPort.clear();
    }
    m_values.strProxyAddress = strAddress;
    m_strProxyPort = strPort;
    UpdateData(false);
}

void CInetPg::OnOK()
{
    UpdateData(true);
    // Must follow UpdateData, which brings the typed port into m_strProxyPort. This is the only
    // place where the number is updated.
    m_values.nProxyPort = ReadLeadingInt(m_strProxyPort);
    CPropertyPage::OnOK();
}

// ---- CPhotoPg

CPhotoPg::CPhotoPg() : CPropertyPage(QStringLiteral("Фотографии"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pServerBox = new QGroupBox(QStringLiteral("Сервер"), this);
    auto* pServerForm = new QFormLayout(pServerBox);
    m_pServer = Named(new QLineEdit(pServerBox), "server");
    pServerForm->addRow(QStringLiteral("Адрес"), m_pServer);
    pLayout->addWidget(pServerBox);
    auto* pSizeBox = new QGroupBox(QStringLiteral("Размер фотографий"), this);
    auto* pSizeLayout = new QVBoxLayout(pSizeBox);
    m_pSize = new QButtonGroup(this);
    AddRadio(m_pSize, pSizeLayout, QStringLiteral("640 * 480"), "size640");
    AddRadio(m_pSize, pSizeLayout, QStringLiteral("320 * 240"), "size320");
    pLayout->addWidget(pSizeBox);
    pLayout->addStretch(1);
}

// The server text goes to its own member outside m_values, so GetValues never carries an edit of
// it. The size is the button's index: 0 for 640 * 480, 1 for 320 * 240.
void CPhotoPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pServer, m_strPhotoServer);
    DDX_Radio(pDX, m_pSize, m_values.bSmallPhotos);
}

// ---- CPrintPg

CPrintPg::CPrintPg() : CPropertyPage(QStringLiteral("Печать"))
{
    m_values.bPrintGray = -1;  // no button chosen until the values are set
    auto* pLayout = new QVBoxLayout(this);
    m_pMode = new QButtonGroup(this);
    AddRadio(m_pMode, pLayout, QStringLiteral("Автоматический выбор цветового режима при печати"), "autoColour");
    AddRadio(m_pMode, pLayout, QStringLiteral("Печать карты в оттенках серого"), "greyscale");
    pLayout->addStretch(1);
}

void CPrintPg::DoDataExchange(CDataExchange* pDX)
{
    // Index 0 is the automatic colour mode, 1 is grey printing.
    DDX_Radio(pDX, m_pMode, m_values.bPrintGray);
}

// ---- CMapOpts

CMapOpts::CMapOpts() : CPropertyPage(QStringLiteral("Карта"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pMapsBox = new QGroupBox(QStringLiteral("Использовать дополнительные карты"), this);
    auto* pMaps = new QVBoxLayout(pMapsBox);
    m_pOsm = Named(new QCheckBox(QStringLiteral("Open Street Map"), pMapsBox), "osm");
    m_pOwnOsm = Named(new QCheckBox(QStringLiteral("Использовать OSM сервер Semaris+"), pMapsBox), "ownOsm");
    m_pYandex = Named(new QCheckBox(QStringLiteral("Yandex"), pMapsBox), "yandex");
    pMaps->addWidget(m_pOsm);
    pMaps->addWidget(m_pOwnOsm);
    pMaps->addWidget(m_pYandex);
    pLayout->addWidget(pMapsBox);

    auto* pWheel = new QHBoxLayout;
    pWheel->addWidget(new QLabel(QStringLiteral("Для увеличения масштаба колесико мыши  - назад"), this));
    m_pInvertWheel = Named(new QCheckBox(QStringLiteral("Инвертировать"), this), "invertWheel");
    pWheel->addWidget(m_pInvertWheel);
    pLayout->addLayout(pWheel);

    auto* pGeoBox = new QGroupBox(QStringLiteral("Использовать обратное геокодирование"), this);
    auto* pGeo = new QVBoxLayout(pGeoBox);
    m_pGeocode = new QButtonGroup(this);
    // The order of these three calls defines nGeocodeMode: 0 for Orvo alone, 1 with OSM, 2 with
    // Yandex. Reordering them would change the meaning of stored settings.
    AddRadio(m_pGeocode, pGeo, QStringLiteral("Только Orvo"), "geocodeOrvo");
    AddRadio(m_pGeocode, pGeo, QStringLiteral("Orvo + OSM"), "geocodeOsm");
    AddRadio(m_pGeocode, pGeo, QStringLiteral("Orvo + Yandex"), "geocodeYandex");
    pLayout->addWidget(pGeoBox);

    auto* pThin = new QHBoxLayout;
    pThin->addWidget(new QLabel(QStringLiteral("\"Прореживание\" траектории"), this));
    m_pThinning = Named(new QLineEdit(this), "thinning");
    pThin->addWidget(m_pThinning);
    pThin->addWidget(new QLabel(QStringLiteral("метров"), this));
    pLayout->addLayout(pThin);
    pLayout->addStretch(1);
}

bool CMapOpts::OnKillActive()
{
    // The base call comes first because the check below reads m_values.dThinning, which has to
    // hold what was just typed.
    if (!CPropertyPage::OnKillActive())
        return false;
    // Zero is accepted; -5, for example, brings the message, and the field is focused and selected
    // for retyping.
    if (m_values.dThinning < 0)
    {
        AfxMessageBox(QStringLiteral("\"Прореживание\" траектории не может быть отрицательным"));
        m_pThinning->setFocus(Qt::OtherFocusReason);
        m_pThinning->selectAll();
        return false;
    }
    return true;
}

void CMapOpts::DoDataExchange(CDataExchange* pDX)
{
    DDX_Check(pDX, m_pOsm, m_values.bOsmTab);
    DDX_Check(pDX, m_pOwnOsm, m_values.bOwnOsmServer);
    DDX_Check(pDX, m_pInvertWheel, m_values.bInvertWheel);
    DDX_Radio(pDX, m_pGeocode, m_values.nGeocodeMode);
    DDX_Check(pDX, m_pYandex, m_values.bYandexTab);
    DDX_Text(pDX, m_pThinning, m_values.dThinning);
}
