/*
 * Turns a map position into an address text, taken from the vector map, from an internet service,
 * or from one with the other as fallback. GetAddressOfPoint sets the order of the sources by the
 * mode, and GeoCodeOnInet picks the service and looks at the calling thread. On the application's
 * thread it goes through GeoCodeAside, whose copy of the geocoder enters GeoCodeOnInet again on
 * another thread. The service functions build a URL, fetch the reply, parse it as XML and take the
 * address from the tree. A failed step gives an empty text, and that emptiness is what makes the
 * next source answer.
 */
#include "mapcontent/Geocoder.h"

#include "core/FileUtils.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "core/XmlReader.h"
#include "history/MapLocator.h"
#include "service/HttpTransfer.h"
#include "ui/ServiceWait.h"
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <QUrl>

#include <algorithm>
#include <vector>

namespace {

// Fetch tells the service by comparing this pointer, not the characters, so a caller has to pass
// this very array and not an equal literal.
const char c_szOsm[] = "GeocodeOnOsm";
const char c_szYandex[] = "GeocodeOnYandex";

// Every line of the reply followed by CR LF, as a line-by-line read stores it.
QByteArray ByLines(const QByteArray& body)
{
    QByteArray out;
    // Room for one added CR per line when lines average 32 bytes or more; shorter lines only cost
    // a reallocation.
    out.reserve(body.size() + body.size() / 32 + 2);
    qsizetype start = 0;
    while (start < body.size()) {
        qsizetype end = body.indexOf('\n', start);
        // A last line without LF still gets its CR LF: "a\r\nb" becomes "a\r\nb\r\n". A body that
        // ends with LF gets no extra empty line, because start then equals the size and the loop
        // ends.
        const qsizetype next = end < 0 ? body.size() : end + 1;
        if (end < 0)
            end = body.size();
        qsizetype len = end - start;
        if (len > 0 && body[start + len - 1] == '\r')
            --len;
        out.append(body.constData() + start, len);
        out.append("\r\n");
        start = next;
    }
    return out;
}

}  // namespace

QString GeocoderNumber(double value)
{
    // Qt formats in the C locale; a decimal comma is replaced all the same.
    return QString::asprintf("%f", value).replace(u',', u'.');
}

int GetOsmPartRank(const CXmlNode& element)
{
    static const char* const names[] = {"state", "county", "town", "road", "house_number"};
    for (int i = 0; i < 5; ++i) {
        if (element.m_strName == QLatin1String(names[i]))
            return i + 1;
    }
    return 0;
}

QString ParseOsmAddress(const CXmlNode& root)
{
    const CXmlNode* pParts = root.FindChild(QStringLiteral("addressparts"), true);
    if (!pParts) {
        const CXmlNode* pResult = root.FindChild(QStringLiteral("result"), true);
        return pResult ? pResult->m_strText : QString();
    }
    std::vector<std::pair<int, const CXmlNode*>> parts;
    for (const auto& pChild : pParts->m_childs) {
        const int rank = GetOsmPartRank(*pChild);
        if (rank > 0)
            parts.emplace_back(rank, pChild.get());
    }
    // Parts are compared by rank alone, and stability keeps parts of equal rank in the order of
    // the reply. For example road, town, house_number have ranks 4, 3, 5 and come out as town,
    // road, house_number.
    std::stable_sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    for (const auto& part : parts)
        texts << part.second->m_strText;
    return texts.join(QStringLiteral(", "));
}

CGeocoder::CGeocoder(CGeocoderConfig config, SessionSource fnSession)
    : m_config(std::move(config)), m_fnSession(std::move(fnSession))
{
    // Built in another mode, the geocoder has service 0, and GEOCODE_MAP_INET finds nothing on the
    // internet until SetMode has been given 1 or 2.
    if (m_config.nMode == GEOCODE_OSM || m_config.nMode == GEOCODE_YANDEX)
        m_nInetService = m_config.nMode;
}

void CGeocoder::SetMode(int nMode)
{
    // This has to run while m_config.nMode still holds the old mode. Going from 2 to
    // GEOCODE_MAP_INET leaves service 2, and so does going through GEOCODE_MAP, which does not
    // touch the service.
    if (nMode == GEOCODE_MAP_INET) {
        if (m_config.nMode == GEOCODE_OSM || m_config.nMode == GEOCODE_YANDEX)
            m_nInetService = m_config.nMode;
    } else if (nMode == GEOCODE_OSM || nMode == GEOCODE_YANDEX) {
        m_nInetService = nMode;
    }
    m_config.nMode = nMode;
}

QString CGeocoder::GetAddressOfPoint(IMapLocator* pMap, CGeoDict* pDict, const QPoint& ptMap, float fLon, float fLat)
{
    QString text;
    const CF2DPoint pt{double(fLon), double(fLat)};
    const bool bDump = g_nDebugLevel >= 1;
    // No map, or a search that returns false, counts as an empty text, whatever was left in found.
    const auto fromMap = [&] {
        QString found;
        if (pMap && pMap->FindNearestLocation(pDict, ptMap, found))
            return found;
        return QString();
    };
    switch (m_config.nMode) {
    case GEOCODE_MAP:
        text = fromMap();
        break;
    case GEOCODE_MAP_INET:
        text = fromMap();
        if (text.isEmpty())
            text = GeoCodeOnInet(pt, bDump);
        break;
    // The two service modes, and also a value outside the enum: GeoCodeOnInet gives no text for
    // that, so the map answers.
    default:
        text = GeoCodeOnInet(pt, bDump);
        if (text.isEmpty())
            text = fromMap();
        break;
    }
    return text;
}

QString CGeocoder::GeoCodeOnInet(const CF2DPoint& pt, int bDump)
{
    const int service = m_config.nMode == GEOCODE_MAP_INET ? m_nInetService : m_config.nMode;
    if (service != GEOCODE_OSM && service != GEOCODE_YANDEX)
        return QString();
    const QCoreApplication* app = QCoreApplication::instance();
    // The copy made by GeoCodeAside arrives here on its own thread and so goes straight to the
    // request instead of aside once more. Without an application object there is no event loop to
    // wait in, so the call is direct as well.
    if (!app || QThread::currentThread() != app->thread())
        return service == GEOCODE_OSM ? GeocodeOnOsm(pt, bDump != 0) : GeocodeOnYandex(pt, bDump != 0);
    return GeoCodeAside(service, pt, bDump != 0);
}

QString CGeocoder::GeoCodeAside(int nService, const CF2DPoint& pt, bool bDump)
{
    // A user who stopped one lookup does not want the next ones of the same command: they give
    // no text until control is back in the event loop.
    if (*m_pInetStopped || (m_pStop && *m_pStop))
        return QString();
    // The request runs with a copy of the geocoder and of the session, so that neither has to
    // outlive a wait the user gave up.
    std::shared_ptr<CWebSession> pSession;
    // The session is read on the calling thread, before the request starts. Without one pSession
    // stays null, and Fetch on the copy returns false.
    if (m_fnSession)
        if (const CWebSession* p = m_fnSession())
            pSession = std::make_shared<CWebSession>(*p);
    CGeocoderConfig config = m_config;
    // The copy gets the service already chosen, not GEOCODE_MAP_INET: its constructor would leave
    // m_nInetService at 0 under that mode and the lookup would give nothing.
    config.nMode = nService;
    auto pAside = std::make_shared<CGeocoder>(config, [pSession]() -> const CWebSession* { return pSession.get(); });
    CServiceWaitOptions options;
    options.strTitle = QStringLiteral("Геокодирование");
    const std::optional<QString> text = RunServiceCall<QString>(
        [pAside, pt, bDump] {
            // Asked for inside the callable, so that the flag is that of the running call and
            // Cancel reaches the transfer.
            pAside->SetStopFlag(CThreadCallStop::Current());
            return pAside->GeoCodeOnInet(pt, bDump);
        },
        options);
    // A value that holds an empty text means the service had no address, and later lookups go on.
    // No value at all means the wait was given up.
    if (text)
        return *text;
    *m_pInetStopped = true;
    // The timer fires once the event loop runs again, so the remaining lookups of a command that
    // loops over points still see the flag. The weak pointer allows the geocoder to be destroyed
    // before that.
    QTimer::singleShot(0, [weak = std::weak_ptr<bool>(m_pInetStopped)] {
        if (const std::shared_ptr<bool> p = weak.lock())
            *p = false;
    });
    return QString();
}

QString CGeocoder::MakeOsmUrl(const CF2DPoint& pt) const
{
    // The address is free text, where a character such as '&' or '+' would change the query, hence
    // the encoding. The numbers consist of digits, a sign and a point and need none.
    return MakeServerUrl(m_config.strOsmServer, QStringLiteral("/reverse")) + QStringLiteral("?email=") +
           QString::fromLatin1(QUrl::toPercentEncoding(m_config.strOsmEmail)) + QStringLiteral("&format=xml&lat=") +
           GeocoderNumber(pt.y) + QStringLiteral("&lon=") + GeocoderNumber(pt.x) +
           QStringLiteral("&zoom=18&addressdetails=1");
}

QString CGeocoder::MakeYandexUrl(const CF2DPoint& pt) const
{
    // Longitude comes first here: x = 37.5 and y = 55.75 give "37.500000,55.750000".
    return MakeServerUrl(m_config.strYandexServer, QStringLiteral("/1.x/")) + QStringLiteral("?geocode=") +
           GeocoderNumber(pt.x) + u',' + GeocoderNumber(pt.y) + QStringLiteral("&lang=ru-RU");
}

bool CGeocoder::Fetch(const QString& url, const char* szWho, bool bDump, QByteArray& reply)
{
    const CWebSession* pSession = m_fnSession ? m_fnSession() : nullptr;
    if (!pSession)
        return false;
    CWebSession session = *pSession;  // its proxy and agent, the geocoder's own time-outs
    session.nConnectTimeoutMs = m_config.nConnectTimeoutMs;
    session.nTransferTimeoutMs = m_config.nTotalTimeoutMs;
    CHttpTransfer transfer(session, m_pStop);
    transfer.m_nTotalTimeoutMs = m_config.nTotalTimeoutMs;
    // Equal to the total limit, so a silent connection is not given up before the whole time has
    // run out.
    transfer.m_nStallTimeoutMs = m_config.nTotalTimeoutMs;
    // Public services move their plain HTTP addresses to HTTPS.
    transfer.m_nMaxRedirects = 3;
    int64_t nReceived = 0;
    // The count of received bytes serves the messages below, which tell a request that brought
    // nothing from one broken off in the middle.
    transfer.m_fnProgress = [&nReceived](int64_t n) { nReceived = n; };

    QByteArray body;
    QString error;
    if (!transfer.GetText(url, body, error, m_config.nMaxReplyBytes)) {
        // With nothing received and no stop, the URL is logged, with the HTTP status if there was
        // one. A stopped or interrupted transfer is logged under the service's name with the
        // transfer's error text.
        if (nReceived == 0 && !transfer.WasStopped() && transfer.GetHttpStatus() != 0)
            LogMessage("GeoCodeOnInet: Cannop open URL %s: HTTP %ld\n", url.toUtf8().constData(), transfer.GetHttpStatus());
        else if (nReceived == 0 && !transfer.WasStopped())
            LogMessage("GeoCodeOnInet: Cannop open URL %s\n", url.toUtf8().constData());
        else if (szWho == c_szOsm)
            LogMessage("GeocodeOnOsm InternetEx: %lx, %s\n", (unsigned long)transfer.GetCurlCode(),
                       error.left(512).toUtf8().constData());
        else
            LogMessage("%s: %s\n", szWho, error.left(512).toUtf8().constData());
        return false;
    }
    reply = ByLines(body);
    if (bDump) {
        // The dump is a by-product: a file that can't be written is logged, and the lookup goes on
        // with the reply.
        try {
            CQelMemFile file(reply);
            qelMemFile2Disk(m_config.strDumpFile, file);
        } catch (const CFileException& e) {
            LogMessage("%s: %s\n", szWho, e.GetErrorMessage().toUtf8().constData());
        }
    }
    return true;
}

// An XML error ends here as a log line and a null result, so the callers test for null and need no
// handler of their own.
std::unique_ptr<CXmlNode> CGeocoder::Parse(const QByteArray& reply, const char* szWho, const CF2DPoint& pt,
                                           bool bWithTag, bool bDump)
{
    try {
        CQelMemFile file(reply);
        return ParseXmlFile(file, true);
    } catch (const CXmlException& e) {
        QString line = QString::asprintf("%s: can't parse xml for %f %f '%s' '%s'", szWho, pt.x, pt.y,
                                         e.m_strMessage.toUtf8().constData(), e.m_strContext.toUtf8().constData());
        if (bWithTag)
            line += QStringLiteral(" '%1'").arg(e.m_strTag);
        line += u'\n';
        LogMessage("%s", line.toUtf8().constData());  // outside text: never a format
        // Fetch has already put the reply into this file under the same bDump, so the error stands
        // after the text that caused it.
        if (bDump)
            AppendToLog(u'\n' + line, m_config.strDumpFile);
    }
    return nullptr;
}

QString CGeocoder::GeocodeOnOsm(const CF2DPoint& pt, bool bDump)
{
    if (m_config.strOsmServer.isEmpty())
        return QString();
    QByteArray reply;
    if (!Fetch(MakeOsmUrl(pt), c_szOsm, bDump, reply))
        return QString();
    const std::unique_ptr<CXmlNode> pRoot = Parse(reply, c_szOsm, pt, true, bDump);
    return pRoot ? ParseOsmAddress(*pRoot) : QString();
}

QString CGeocoder::GeocodeOnYandex(const CF2DPoint& pt, bool bDump)
{
    if (m_config.strYandexServer.isEmpty())
        return QString();
    QByteArray reply;
    if (!Fetch(MakeYandexUrl(pt), c_szYandex, bDump, reply))
        return QString();
    const std::unique_ptr<CXmlNode> pRoot = Parse(reply, c_szYandex, pt, false, bDump);
    if (!pRoot)
        return QString();
    // The text is looked for below the found member and not from the root, so a "text" element
    // elsewhere in the reply is not taken for the address.
    const CXmlNode* pMember = pRoot->FindChild(QStringLiteral("featureMember"), true);
    const CXmlNode* pText = pMember ? pMember->FindChild(QStringLiteral("text"), true) : nullptr;
    return pText ? pText->m_strText : QString();
}
