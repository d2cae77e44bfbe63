/*
 * Chooses and checks the map service's address and key, then writes an HTML page whose script
 * centres a map on one vehicle and draws its track. MakeGooglePageConfig is where the values are
 * checked; WriteGooglePage uses the configuration as given and tests only for empty members. The
 * page is assembled as one string in memory before the file is opened, so a failure to write
 * cannot leave half a page behind.
 */
#include "dialogs/GooglePage.h"

#include "core/Log.h"
#include "shell/AppProfile.h"
#include "shell/ServerAddresses.h"

#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace {

// The first source that exists wins, and surrounding blanks are trimmed whichever one it is. The
// built-in text serves both as the default for a missing setting and as the answer when no profile
// can be opened.
QString Configured(const char* szEnv, const QString& strSettingKey, const char* szBuilt)
{
    // Tests for null and not for empty: a variable that is set to empty text still overrides the
    // setting, which lets the environment switch a value off.
    const QByteArray env = qgetenv(szEnv);
    if (!env.isNull())
        return QString::fromUtf8(env).trimmed();
    if (std::unique_ptr<QSettings> pProfile = OpenAppProfile())
        return GetProfileText(*pProfile, strSettingKey, QString::fromUtf8(szBuilt)).trimmed();
    return QString::fromUtf8(szBuilt).trimmed();
}

}  // namespace

// WriteGooglePage appends its own path and query to this text, so an address that already has a
// query or fragment would give a broken script URL. User information is refused as well, since it
// would end up readable in the page.
QString CheckedMapsServer(const QString& strServer)
{
    const QUrl url(strServer, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty() || url.hasQuery() ||
        url.hasFragment() || !url.userInfo().isEmpty())
        return {};
    QString s = url.toString(QUrl::FullyEncoded);
    // "host/path//" becomes "host/path", so that appending "/maps" gives a single slash. The host
    // is known to be non-empty, so the loop cannot eat into the "//" after the scheme.
    while (s.endsWith(u'/'))
        s.chop(1);
    return s;
}

// The permitted characters mean the same in a URL as they do here, so WriteGooglePage can append
// the key without encoding it.
QString CheckedMapsKey(const QString& strKey)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_-]{39}$"));
    return re.match(strKey).hasMatch() ? strKey : QString();
}

CGooglePageConfig MakeGooglePageConfig()
{
    CGooglePageConfig c;
    const QString server = Configured(ServerAddresses::c_szGoogleMapsServerEnv, QStringLiteral("Orvo/GoogleMapsServer"),
                                      ServerAddresses::c_szGoogleMapsServer);
    const QString key = Configured(ServerAddresses::c_szGoogleMapsKeyEnv, QStringLiteral("Orvo/GoogleMapsKey"),
                                   ServerAddresses::c_szGoogleMapsKey);
    c.strServer = CheckedMapsServer(server);
    if (c.strServer.isEmpty())
        LogMessage("Google.htm: the map service's address is not set or not an http(s) address: its script is left out\n");
    c.strKey = CheckedMapsKey(key);
    // The key is used only inside the script's address, so a bad key is not worth a log line when
    // there is no server.
    if (c.strKey.isEmpty() && !c.strServer.isEmpty())
        LogMessage("Google.htm: the map service's key is not set or not of its form: it is left out\n");
    return c;
}

// Latitude comes first, the order GLatLng expects. 55.75 and 37.5 give "55.750000,37.500000";
// decimal commas would turn the two script arguments into four.
QString FormatGoogleLatLng(double dLat, double dLon)
{
    // QString::asprintf formats in the C locale.
    return QString::asprintf("%.6f,%.6f", dLat, dLon);
}

bool WriteGooglePage(const QString& strPath, uint32_t nId, float lon, float lat, const std::vector<CF2DPointF>& aTrack,
                     const CGooglePageConfig& config)
{
    // The parameters arrive as longitude, latitude and are swapped here; both are floats, so the
    // compiler would not notice a mix-up.
    const QString pos = FormatGoogleLatLng(lat, lon);
    QString page;
    page += QStringLiteral(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
        "  <head>\n"
        "    <style type=\"text/css\">\n"
        "      html, body { height:100%; }\n"
        "      body { margin: 0; }\n"
        "    </style>\n"
        "    <meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"/>\n");
    page += QStringLiteral("    <title>Rover %1</title>\n").arg(nId);
    if (!config.strServer.isEmpty())
    {
        QString src = config.strServer + QStringLiteral("/maps?file=api&v=2");
        if (!config.strKey.isEmpty())
            src += QStringLiteral("&key=") + config.strKey;
        src += QStringLiteral("&sensor=true");
        // Escaping turns "file=api&v=2" into "file=api&amp;v=2", as an XHTML attribute requires;
        // the browser turns it back before loading the script.
        page += QStringLiteral("    <script src=\"%1\" type=\"text/javascript\"></script>\n").arg(src.toHtmlEscaped());
    }
    page += QStringLiteral(
        "    <script type=\"text/javascript\">\n"
        "    //<![CDATA[\n"
        "    function load() {\n"
        "      if (GBrowserIsCompatible()) {\n"
        "        var map = new GMap2(document.getElementById(\"map\"));\n");
    page += QStringLiteral("        map.setCenter(new GLatLng(%1), 17);\n").arg(pos);
    page += QStringLiteral(
        "        map.setMapType(G_HYBRID_MAP);\n"
        "        map.addControl(new GLargeMapControl());\n"
        "        map.addControl(new GScaleControl());\n"
        "        map.addControl(new GMapTypeControl());\n"
        "        map.addControl(new GOverviewMapControl());\n"
        "        map.enableScrollWheelZoom();\n");
    page += QStringLiteral("        var marker = new GMarker(new GLatLng(%1));\n").arg(pos);
    page += QStringLiteral("        map.addOverlay(marker);\n");
    if (!aTrack.empty())
    {
        page += QStringLiteral("        var polyline = new GPolyline([\n");
        // Points are separated by commas with none after the last: three points get two. A
        // trailing comma could count as an extra empty element in old browsers.
        for (size_t i = 0; i < aTrack.size(); ++i)
            page += QStringLiteral("          new GLatLng(%1)%2\n")
                        .arg(FormatGoogleLatLng(aTrack[i].y, aTrack[i].x), i + 1 < aTrack.size() ? QStringLiteral(",") : QString());
        page += QStringLiteral("        ], \"#ff0000\", 10);\n");
        page += QStringLiteral("        map.addOverlay(polyline);\n");
    }
    page += QStringLiteral(
        "      }\n"
        "    }\n"
        "    //]]>\n"
        "    </script>\n"
        "  </head>\n"
        "  <body onload=\"load()\" onunload=\"GUnload()\">\n"
        "    <div id=\"map\" style=\"width: 100%; height: 100%\"></div>\n"
        "  </body>\n"
        "</html>\n");

    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
    {
        LogMessage("Cannot write %s\n", qUtf8Printable(strPath));
        return false;
    }
    const QByteArray bytes = page.toUtf8();
    // A short write skips commit(), and the QSaveFile then discards its temporary file, leaving an
    // existing page as it was.
    if (file.write(bytes) != bytes.size() || !file.commit())
    {
        LogMessage("Cannot write %s\n", qUtf8Printable(strPath));
        return false;
    }
    return true;
}
