/*
 * Keeps the program's settings in memory and moves them between the INI profile, the environment
 * and the running program. Construction sets defaults, Load lays the profile over them and the
 * environment over both, and Save refuses to write before a Load, so a process that never loaded
 * cannot replace stored settings with defaults. Passwords travel inside the binary Proxy value,
 * sealed with a key file beside the profile; LoadProxy and BuildProxy must agree on its field
 * order. The remaining functions read proxy, font and screen data from the system and pass values
 * to the service layer.
 */
#include "AppSettings.h"

#include "core/IniFile.h"

#include "AppProfile.h"
#include "PasswordProtector.h"
#include "ServerAddresses.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/utsname.h>

namespace {

const QString c_strSection = QStringLiteral("Orvo");
const QString c_strServersSection = QStringLiteral("Servers");
// Indexed like m_baUnreadable, with the same numbers that are passed to readPassword and
// writePassword: 0 proxy, 1 organisation, 2 user.
const char* const c_szPasswordNames[3] = {"proxy password", "organisation password", "user password"};

// The decimal integer at p as the C library's atoi reads it (leading white space and a sign;
// 0 without digits), clamped to the int range instead of overflowing.
int32_t ParseInt(const char* p)
{
    long v = std::strtol(p, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return int32_t(v);
}

// Up to nMax integers of a comma-separated text into pOut; returns how many were read. After
// each value the position moves to the next comma and past every comma that follows it, so
// empty fields are skipped and text after the last value read is ignored.
int ParseIntList(const QString& text, int32_t* pOut, int nMax)
{
    const QByteArray bytes = text.toUtf8();
    const char* p = bytes.constData();
    int n = 0;
    while (*p != '\0' && n < nMax)
    {
        // A field without digits stores 0 and keeps its place, so "1,x,3" gives 1, 0, 3, while
        // "1,,3" fills just two entries with 1 and 3. Entries past the last value read are
        // untouched, which lets callers preload pOut with defaults.
        pOut[n++] = ParseInt(p);
        p = std::strchr(p, ',');
        if (p == nullptr)
            break;
        while (*p == ',')
            ++p;
    }
    return n;
}

// Drops the fraction toward zero, so 90.7 becomes 90. Converting an out-of-range double to int is
// undefined in C++, hence NaN turns into 0 and larger values stop at the ends of the int range.
int32_t TruncToInt(double d)
{
    if (std::isnan(d))
        return 0;
    if (d >= double(INT_MAX))
        return INT_MAX;
    if (d <= double(INT_MIN))
        return INT_MIN;
    return int32_t(d);
}

QString EnvOverride(const char* szName)
{
    return qEnvironmentVariable(szName);
}

// A variable that is set but empty counts as unset, so it cannot blank a configured address.
QString WithEnvOverride(const char* szName, const QString& value)
{
    const QString env = EnvOverride(szName);
    return env.isEmpty() ? value : env;
}

// The password key file lies beside the profile's INI file.
QString KeyFileFor(const QString& strProfile)
{
    const QFileInfo fi(strProfile);
    // completeBaseName drops just the last suffix, so Orvo.ini gives Orvo.key; the key has to move
    // along with the INI file.
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".key");
}

// Kernel release "6.1.0-18-amd64" as major, minor and build numbers.
COsVersionInfo ReadKernelVersion()
{
    COsVersionInfo v;
    utsname u;
    if (uname(&u) != 0)
        return v;
    uint32_t* parts[3] = {&v.dwMajorVersion, &v.dwMinorVersion, &v.dwBuildNumber};
    const char* p = u.release;
    // For 6.1.0-18-amd64 the loop stores 6, 1 and 0 and stops at the dash. A release with fewer
    // numbers leaves the remaining parts at their initial values, as does a failed uname.
    for (int i = 0; i < 3 && std::isdigit(static_cast<unsigned char>(*p)); ++i)
    {
        char* end = nullptr;
        *parts[i] = uint32_t(std::strtoul(p, &end, 10));
        p = end;
        if (*p != '.')
            break;
        ++p;
    }
    return v;
}

// A hand-written whole number of the open section within [nMin, nMax]; nDefault when it is
// absent, and (logged) when it is anything else.
int32_t ReadWholeNumber(const QSettings& s, const char* szKey, int32_t nMin, int32_t nMax, int32_t nDefault)
{
    const QString text = GetProfileText(s, QString::fromLatin1(szKey));
    if (text.isEmpty())
        return nDefault;
    bool bOk = false;
    // toInt must match the whole text, so "12ms" is refused here although ParseInt would read 12
    // from it.
    const int n = text.toInt(&bOk);
    if (bOk && n >= nMin && n <= nMax)
        return n;
    LogMessage("Settings: %s %s is not %i to %i; the default is used\n", szKey, qUtf8Printable(text.left(40)), nMin, nMax);
    return nDefault;
}

}  // namespace

CAppSettings theSettings;

// The environment is applied here as well as in Load, so the addresses are usable in a process
// that never loads the profile.
CAppSettings::CAppSettings()
    : m_nOsIndex(c_nLinuxOsIndex),
      m_osvi(ReadKernelVersion()),
      m_rcLastView{},
      m_bFirstLogin(1),
      m_nPaneHeight(250),
      m_nReserved(200),
      m_bGrayMap(0),
      m_nTheme(3),
      m_strTileServer(WithEnvOverride(ServerAddresses::c_szTileServerEnv, QString::fromUtf8(ServerAddresses::c_szTileServer))),
      m_strOsmGeocoder(WithEnvOverride(ServerAddresses::c_szOsmGeocoderEnv, QString::fromUtf8(ServerAddresses::c_szOsmGeocoder))),
      m_strYandexGeocoder(
          WithEnvOverride(ServerAddresses::c_szYandexGeocoderEnv, QString::fromUtf8(ServerAddresses::c_szYandexGeocoder)))
{
    m_values.connection.strGisServer =
        WithEnvOverride(ServerAddresses::c_szGisServerEnv, QString::fromUtf8(ServerAddresses::c_szGisServer));
    m_values.strVerServer =
        WithEnvOverride(ServerAddresses::c_szVerServerEnv, QString::fromUtf8(ServerAddresses::c_szVerServer));
    m_values.dSpeedLimit = 100.0;
    m_values.strPhotoServer =
        WithEnvOverride(ServerAddresses::c_szPhotoServerEnv, QString::fromUtf8(ServerAddresses::c_szPhotoServer));
    m_values.strRoutingServer =
        WithEnvOverride(ServerAddresses::c_szRoutingServerEnv, QString::fromUtf8(ServerAddresses::c_szRoutingServer));
}

bool CAppSettings::Serialize(bool bSave)
{
    if (bSave)
        return Save();
    Load();
    return true;
}

void CAppSettings::Load()
{
    auto s = OpenAppProfile();
    s->beginGroup(c_strSection);

    int32_t view[4] = {0, 0, 0, 0};
    ParseIntList(GetProfileText(*s, QStringLiteral("LastView")), view, 4);
    m_rcLastView = CMapRect{view[0], view[1], view[2], view[3]};

    // The environment wins over the profile, and the profile over the value already held. A second
    // Load without this key therefore keeps the current address, whereas the Servers section below
    // goes back to the built-in one.
    m_values.connection.strGisServer =
        WithEnvOverride(ServerAddresses::c_szGisServerEnv,
                        GetProfileText(*s, QStringLiteral("GisServer"), m_values.connection.strGisServer));
    m_values.strVerServer = WithEnvOverride(ServerAddresses::c_szVerServerEnv,
                                     GetProfileText(*s, QStringLiteral("VerServer"), m_values.strVerServer));

    LoadOptions(*s);

    m_nEnginePollMs = ReadWholeNumber(*s, "EnginePollMs", c_nMinEnginePollMs, c_nMaxEnginePollMs, 0);
    m_nMaxUpdateMB = ReadWholeNumber(*s, "MaxUpdateMB", 1, 65536, c_nDefaultMaxUpdateMB);

    const QString direct = WithEnvOverride(c_szDirectPixelsEnv, GetProfileText(*s, QStringLiteral("DirectPixels")));
    // Only 0, ignoring surrounding blanks, switches this off; an absent entry or other text leaves
    // it on.
    m_bDirectPixels = direct.trimmed() != QStringLiteral("0");

    const QVariant proxy = s->value(QStringLiteral("Proxy"));
    if (proxy.isValid())
        LoadProxy(proxy.toByteArray(), KeyFileFor(s->fileName()));
    else
        m_values.connection.bUseProxy = false;
    s->endGroup();

    s->beginGroup(c_strServersSection);
    m_values.strPhotoServer = WithEnvOverride(
        ServerAddresses::c_szPhotoServerEnv,
        GetProfileText(*s, QStringLiteral("PhotoServer"), QString::fromUtf8(ServerAddresses::c_szPhotoServer)));
    m_strTileServer = WithEnvOverride(
        ServerAddresses::c_szTileServerEnv,
        GetProfileText(*s, QStringLiteral("TileServer"), QString::fromUtf8(ServerAddresses::c_szTileServer)));
    m_strOsmGeocoder = WithEnvOverride(
        ServerAddresses::c_szOsmGeocoderEnv,
        GetProfileText(*s, QStringLiteral("OsmGeocoder"), QString::fromUtf8(ServerAddresses::c_szOsmGeocoder)));
    m_strYandexGeocoder = WithEnvOverride(
        ServerAddresses::c_szYandexGeocoderEnv,
        GetProfileText(*s, QStringLiteral("YandexGeocoder"), QString::fromUtf8(ServerAddresses::c_szYandexGeocoder)));
    m_strOsmGeocoderEmail = GetProfileText(*s, QStringLiteral("OsmGeocoderEmail"));
    m_values.strRoutingServer = WithEnvOverride(
        ServerAddresses::c_szRoutingServerEnv,
        GetProfileText(*s, QStringLiteral("RoutingServer"), QString::fromUtf8(ServerAddresses::c_szRoutingServer)));
    s->endGroup();

    m_mail.Load(*s, KeyFileFor(s->fileName()));
    m_keys.Load(*s);
    m_bLoaded = true;
}

void CAppSettings::LoadOptions(QSettings& s)
{
    // One entry per field of Options, in stored order, holding the default for a field the text
    // does not reach: "0,1" changes the first two and leaves a pane height of 250 and a speed
    // limit of 100.
    int32_t v[13] = {1, 0, 1, 0, 250, 100, 0, 0, 0, 1, 0, 1, 0};
    ParseIntList(GetProfileText(s, QStringLiteral("Options")), v, 13);

    m_bFirstLogin = v[0];
    m_values.photo.bSmallPhotos = (v[1] == 0 || v[1] == 1) ? v[1] : 1;
    m_values.bWebLogin = v[2] != 0;  // anything but 0 and 1 counts as 1
    if (v[3] < int32_t(c_nOptionsVersion))
    {
        // Written before the format version existed: the first login goes over HTTP from now
        // on, and the value is rewritten at once so that this happens only once.
        m_values.bWebLogin = true;
        const QString options =
            QString::asprintf("%i,%i,%i,%u,%i,%i,%i", m_bFirstLogin, m_values.photo.bSmallPhotos, int(m_values.bWebLogin),
                              c_nOptionsVersion, m_nPaneHeight, TruncToInt(m_values.dSpeedLimit), m_values.print.bPrintGray);
        EditIniFile(s.fileName(), [&](QSettings& e) {
            e.beginGroup(c_strSection);
            e.setValue(QStringLiteral("Options"), options);
            e.endGroup();
        });
    }
    m_nPaneHeight = v[4];
    // The limit is stored as a whole number, so 90.5 set during a run comes back as 90 after a
    // save and reload.
    m_values.dSpeedLimit = double(v[5]);
    m_values.print.bPrintGray = v[6];
    m_bGrayMap = v[7];
    m_values.map.bOsmTab = v[8];
    m_values.map.bInvertWheel = v[9];
    m_values.map.nGeocodeMode = (v[10] == GEOCODE_OSM || v[10] == GEOCODE_YANDEX) ? v[10] : GEOCODE_MAP;
    m_values.map.bOwnOsmServer = v[11];
    m_values.map.bYandexTab = v[12];
}

// Reads the versioned binary value. A higher version adds fields at the end, so version 3 yields
// the proxy fields, the address and the shared account and leaves the rest as they were. A new
// field needs a new version number and a place after the existing ones.
void CAppSettings::LoadProxy(const QByteArray& value, const QString& strKeyFile)
{
    // Sealed passwords kept from an earlier load must not be written back into a value they did
    // not come from.
    for (QByteArray& b : m_baUnreadable)
        b.clear();
    CPasswordProtector protector(strKeyFile);

    CQelMemFile file(value);
    CQelArchive ar(&file, CQelArchive::load);
    uint32_t nVersion = 0;
    // Up to c_nProxyPlainVersion the text is stored as it is; later versions hold sealed bytes.
    // nVersion is captured by reference because it is read from the stream only after this lambda
    // is made.
    auto readPassword = [&](int i, QString& strOut) {
        if (nVersion <= c_nProxyPlainVersion)
        {
            strOut = ar.ReadString();
            return;
        }
        const QByteArray sealed = ar.ReadStringBytes();
        QString plain;
        if (sealed.isEmpty())
            strOut.clear();
        else if (protector.Unprotect(sealed, plain))
            strOut = plain;
        else
        {
            LogMessage("The stored %s cannot be unprotected; it must be entered again\n", c_szPasswordNames[i]);
            strOut.clear();
            // Kept so that BuildProxy can write the same bytes back while the password stays
            // empty; an unreadable password thus survives a save unchanged.
            m_baUnreadable[i] = sealed;
        }
    };
    try
    {
        ar >> nVersion;
        if (nVersion >= 1)
        {
            // Flags are read as 32-bit integers because BuildProxy writes them so; another width
            // would shift the fields that follow.
            m_values.connection.bUseProxy = ar.ReadRaw<int32_t>() != 0;
            m_values.connection.nProxyPort = ar.ReadRaw<int32_t>();
            m_values.connection.strProxyUser = ar.ReadString();
            readPassword(0, m_values.connection.strProxyPassword);
        }
        if (nVersion >= 2)
            m_values.connection.strProxyAddress = ar.ReadString();
        if (nVersion >= 3)
        {
            m_values.sharing.bSharedAccount = ar.ReadRaw<int32_t>() != 0;
            m_values.sharing.strOrgAccount = ar.ReadString();
            readPassword(1, m_values.sharing.strOrgPassword);
        }
        if (nVersion >= 4)
        {
            m_values.sharing.bAuthUser = ar.ReadRaw<int32_t>() != 0;
            m_values.sharing.strUserLogin = ar.ReadString();
            readPassword(2, m_values.sharing.strUserPassword);
        }
        if (nVersion >= 5)
            m_nTheme = ar.ReadRaw<int32_t>();
        if (nVersion >= 6)
            m_nReserved = ar.ReadRaw<int32_t>();
        if (nVersion >= 7)
            m_values.map.dThinning = ar.ReadRaw<double>();
    }
    catch (const CArchiveException&)
    {
        // The fields read so far stay; the others keep their defaults.
        LogMessage("The stored Proxy value (version %u, %lld bytes) is shorter than its version declares\n",
                   nVersion, static_cast<long long>(value.size()));
    }
}

// Writes the fields in the order LoadProxy reads them, under the current version. When bOk comes
// back false, a password could not be sealed and the returned bytes must not be stored.
QByteArray CAppSettings::BuildProxy(const QString& strKeyFile, bool& bOk)
{
    bOk = true;
    CPasswordProtector protector(strKeyFile);

    CQelMemFile file(1024);
    CQelArchive ar(&file, CQelArchive::store, 4096);
    auto writePassword = [&](int i, const QString& strPassword) {
        QByteArray sealed;
        // An empty password means either none or one that could not be read; in the second case
        // the sealed bytes kept by LoadProxy go back. A newly entered password takes their place.
        if (strPassword.isEmpty())
            sealed = m_baUnreadable[i];
        else if (!protector.Protect(strPassword, sealed))
            bOk = false;
        ar.WriteStringBytes(sealed);
    };
    ar << c_nProxyVersion << int32_t(m_values.connection.bUseProxy) << m_values.connection.nProxyPort << m_values.connection.strProxyUser;
    writePassword(0, m_values.connection.strProxyPassword);
    ar << m_values.connection.strProxyAddress << int32_t(m_values.sharing.bSharedAccount) << m_values.sharing.strOrgAccount;
    writePassword(1, m_values.sharing.strOrgPassword);
    ar << int32_t(m_values.sharing.bAuthUser) << m_values.sharing.strUserLogin;
    writePassword(2, m_values.sharing.strUserPassword);
    ar.WriteRaw<int32_t>(m_nTheme);
    ar << m_nReserved << m_values.map.dThinning;
    // The archive buffers what it is given, so it must be flushed before the memory file's
    // contents are taken.
    ar.Flush();
    return file.GetData();
}

bool CAppSettings::Save()
{
    if (!m_bLoaded)
    {
        LogMessage("Settings not saved: they were not loaded in this process\n");
        return false;
    }
    const QString strProfile = GetAppProfileFileName();
    // Built first: a new password key file also creates the profile's folder owner-only.
    bool bProxyOk = false;
    const QByteArray proxy = BuildProxy(KeyFileFor(strProfile), bProxyOk);
    bool bMailOk = false;
    const QByteArray mailPassword = m_mail.ProtectPassword(KeyFileFor(strProfile), bMailOk);
    // An address taken from the environment holds for this run only and is not stored.
    auto storeAddress = [&](QSettings& s, const QString& key, const QString& value, const char* szEnv) {
        // A value equal to the variable came from it and leaves the stored entry alone. One
        // changed during the run differs and is stored, though the variable wins again at the next
        // Load.
        const QString env = EnvOverride(szEnv);
        if (env.isEmpty() || value != env)
            s.setValue(key, value);
    };
    const bool bWritten = EditIniFile(strProfile, [&](QSettings& s) {
        s.beginGroup(c_strSection);
        s.setValue(QStringLiteral("LastView"), QString::asprintf("%i,%i,%i,%i", m_rcLastView.x, m_rcLastView.y,
                                                                 m_rcLastView.width, m_rcLastView.height));
        storeAddress(s, QStringLiteral("GisServer"), m_values.connection.strGisServer, ServerAddresses::c_szGisServerEnv);
        storeAddress(s, QStringLiteral("VerServer"), m_values.strVerServer, ServerAddresses::c_szVerServerEnv);
        // These numbers must stay in the order of the array in LoadOptions. The fourth is the
        // format version, which keeps the upgrade there from running again.
        s.setValue(QStringLiteral("Options"),
                   QString::asprintf("%i,%i,%i,%u,%i,%i,%i,%i,%i,%i,%i,%i,%i", m_bFirstLogin, m_values.photo.bSmallPhotos,
                                     int(m_values.bWebLogin), c_nOptionsVersion, m_nPaneHeight, TruncToInt(m_values.dSpeedLimit),
                                     m_values.print.bPrintGray, m_bGrayMap, m_values.map.bOsmTab, m_values.map.bInvertWheel,
                                     m_values.map.nGeocodeMode, m_values.map.bOwnOsmServer, m_values.map.bYandexTab));
        // Never fall back to plain text: without protection the stored value stays as it was.
        if (bProxyOk)
            s.setValue(QStringLiteral("Proxy"), proxy);
        s.endGroup();
        m_mail.Store(s, mailPassword, bMailOk);
    });
    if (!bProxyOk)
        LogMessage("Proxy settings not saved: the passwords cannot be protected\n");
    if (!bMailOk)
        LogMessage("Mail password not saved: it cannot be protected\n");
    // False does not mean that nothing was written: a password that cannot be sealed holds back
    // its own entry, while the view, options and addresses are still stored.
    return bWritten && bProxyOk && bMailOk;
}

// Looks for a proxy in the environment and reports it only as a numeric IPv4 address. The result
// is true on each path, so callers must look at the outputs: PROXY_ACCESS_DIRECT leaves both
// strings as they were passed in, and a host name gives PROXY_ACCESS_PROXY with both strings
// empty.
bool CAppSettings::DetectProxy(uint32_t& dwAccessType, QString& strAddress, QString& strPort)
{
    // The variables libcurl consults for an http:// URL, then the general ones.
    static const char* const vars[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    QByteArray text;
    for (const char* name : vars)
    {
        text = qgetenv(name).trimmed();
        if (!text.isEmpty())
            break;
    }
    // [scheme://][user:password@]host[:port][/...]: keep host and port only, so that no
    // credential reaches the log or the caller.
    const qsizetype scheme = text.indexOf("://");
    if (scheme >= 0)
        text = text.mid(scheme + 3);
    const qsizetype slash = text.indexOf('/');
    if (slash >= 0)
        text.truncate(slash);
    // The last @ is the one before the host, so a password that itself contains @ is cut off
    // whole. By now u:p@host:3128/x has lost its path, and this step leaves host:3128.
    const qsizetype at = text.lastIndexOf('@');
    if (at >= 0)
        text = text.mid(at + 1);

    dwAccessType = text.isEmpty() ? PROXY_ACCESS_DIRECT : PROXY_ACCESS_PROXY;
    LogDebug("%i %s\n", int(dwAccessType), text.isEmpty() ? "(null)" : text.constData());
    if (text.isEmpty())
        return true;

    const qsizetype colon = text.indexOf(':');
    const QByteArray host = colon >= 0 ? text.left(colon) : text;
    // This value stands for no usable address, so a variable that really holds it is treated like
    // a host name.
    QString dotted = QStringLiteral("255.255.255.255");
    in_addr addr{};
    char buf[INET_ADDRSTRLEN];
    if (inet_aton(host.constData(), &addr) != 0 && inet_ntop(AF_INET, &addr, buf, sizeof buf) != nullptr)
        dotted = QString::fromLatin1(buf);
    if (dotted == QLatin1String("255.255.255.255"))
    {
        strAddress.clear();
        strPort.clear();
        return true;
    }
    strAddress = dotted;
    int nPort = 0;
    if (colon >= 0)
    {
        const char* p = text.constData() + colon;
        while (*p == ':')
            ++p;
        nPort = ParseInt(p);
    }
    // A port that is absent, 0 or without digits gives an empty text.
    strPort = nPort != 0 ? QString::asprintf("%i", nPort) : QString();
    return true;
}

QSize CAppSettings::GetPhotoSize() const
{
    return m_values.photo.bSmallPhotos ? QSize(320, 240) : QSize(640, 480);
}

// Maps the stored theme number to the pane's own numbering: 4 gives 6, 5 gives 10 and 7 gives 9.
// Numbers without a case, such as 6 or a negative one, give 0.
int CAppSettings::GetPaneTheme() const
{
    switch (m_nTheme)
    {
    case 0:
    case 1: return 1;
    case 2: return 2;
    case 3: return 3;
    case 4: return 6;
    case 5: return 10;
    case 7: return 9;
    default: return 0;
    }
}

// cbSize is filled in even when the result is false. The fonts then stay as the caller passed
// them, because Qt's system fonts need a QGuiApplication.
bool CAppSettings::GetNonClientMetrics(CNonClientMetrics& ncm) const
{
    ncm.cbSize = m_nOsIndex < 7 ? 340 : 344;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    ncm.lfCaptionFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    ncm.lfSmCaptionFont = QFontDatabase::systemFont(QFontDatabase::SmallestReadableFont);
    ncm.lfMenuFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ncm.lfStatusFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    ncm.lfMessageFont = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return true;
}

// Has to run once the QGuiApplication exists; earlier, or with no screen, the two values stay as
// they were.
void CAppSettings::InitLogPixels()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr)
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
    {
        m_nLogPixelsX = qRound(screen->logicalDotsPerInchX());
        m_nLogPixelsY = qRound(screen->logicalDotsPerInchY());
    }
}

// Takes over the given settings except for the photo server, the routing server and the web-login
// flag, which callers cannot change this way. Their current values go into a copy first, so
// m_values is replaced in one step.
void CAppSettings::SetValues(const CSettingsValues& values)
{
    CSettingsValues v = values;
    v.strPhotoServer = m_values.strPhotoServer;
    v.strRoutingServer = m_values.strRoutingServer;
    v.bWebLogin = m_values.bWebLogin;
    m_values = std::move(v);
}

// The proxy login comes from the values SetValues can replace, the namespace and signing key from
// m_keys, which Load reads from the profile; a context made before Load therefore lacks what the
// profile holds.
CServiceContext MakeServiceContext(const CAppSettings& settings)
{
    CServiceContext context;
    context.strProxyUser = settings.m_values.connection.strProxyUser;
    context.strProxyPassword = settings.m_values.connection.strProxyPassword;
    context.strSoapNamespace = settings.m_keys.m_strSoapNamespace;
    context.signKey = settings.m_keys.m_baSigningKey;
    return context;
}
