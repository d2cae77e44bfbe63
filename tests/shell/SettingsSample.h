/*
 * Gives a CAppSettings object known contents and turns such an object into a list of name=value
 * lines. FillSample assigns the members directly, and DescribeSettings reads the same members in
 * the same order, so two settings objects can be compared by comparing their two string lists. A
 * member added to one function belongs in the other as well, or a value lost on the way to or from
 * storage would go unnoticed.
 */
#pragma once
// A full set of non-default settings and a text dump of every stored member, shared by the
// tests and the child process that writes settings for them.

#include "shell/AppSettings.h"

#include <QStringList>

// Members that are not assigned here keep what the caller's object already held.
inline void FillSample(CAppSettings& s)
{
    s.m_values.photo.bSmallPhotos = 1;
    // Four different numbers make a swapped pair visible: the dump must read -1200,3400,5600,7800.
    s.m_rcLastView = CMapRect{-1200, 3400, 5600, 7800};
    s.m_bFirstLogin = 0;
    s.m_values.bWebLogin = 0;
    s.m_values.connection.strGisServer = QStringLiteral("gis.test:8081");
    s.m_values.strVerServer = QStringLiteral("ver.test");
    s.m_values.connection.bUseProxy = true;
    s.m_values.connection.strProxyAddress = QStringLiteral("10.20.30.40");
    s.m_values.connection.nProxyPort = 3128;
    s.m_nPaneHeight = 321;
    s.m_nReserved = 77;
    // Cyrillic text here and in the organisation's name and password shows up a wrong text
    // encoding, which Latin text alone would survive.
    s.m_values.connection.strProxyUser = QStringLiteral("Иван");
    s.m_values.connection.strProxyPassword = QStringLiteral("Tr0ub4dor&3");
    s.m_values.dSpeedLimit = 90.0;
    s.m_values.print.bPrintGray = 1;
    s.m_bGrayMap = 1;
    s.m_values.sharing.bSharedAccount = true;
    s.m_values.sharing.strOrgAccount = QStringLiteral("ООО Ромашка");
    s.m_values.sharing.strOrgPassword = QStringLiteral("пароль-организации");
    s.m_values.sharing.bAuthUser = true;
    s.m_values.sharing.strUserLogin = QStringLiteral("dispatcher");
    s.m_values.sharing.strUserPassword = QStringLiteral("correct horse battery");
    s.m_nTheme = 7;
    s.m_values.map.bOsmTab = 1;
    s.m_values.map.bYandexTab = 1;
    s.m_values.map.bInvertWheel = 0;
    s.m_values.map.bOwnOsmServer = 0;
    s.m_values.map.dThinning = 12.5;
    s.m_values.map.nGeocodeMode = GEOCODE_YANDEX;
}

inline QStringList DescribeSettings(const CAppSettings& s)
{
    QStringList out;
    // Values go in unescaped, one list entry per member, and the lambda appends straight to the
    // returned list.
    auto add = [&](const char* name, const QString& value) { out << QString::fromLatin1(name) + u'=' + value; };
    // Seventeen significant digits tell any two different doubles apart. Flags and 32-bit integers
    // convert to double exactly, so true gives "1" and 12.5 gives "12.5".
    auto num = [&](const char* name, double value) { add(name, QString::number(value, 'g', 17)); };
    num("m_bSmallPhotos", s.m_values.photo.bSmallPhotos);
    add("m_rcLastView", QStringLiteral("%1,%2,%3,%4")
                            .arg(s.m_rcLastView.x)
                            .arg(s.m_rcLastView.y)
                            .arg(s.m_rcLastView.width)
                            .arg(s.m_rcLastView.height));
    num("m_bFirstLogin", s.m_bFirstLogin);
    num("m_bWebLogin", s.m_values.bWebLogin);
    add("m_strGisServer", s.m_values.connection.strGisServer);
    add("m_strVerServer", s.m_values.strVerServer);
    num("m_bUseProxy", s.m_values.connection.bUseProxy);
    add("m_strProxyAddress", s.m_values.connection.strProxyAddress);
    num("m_nProxyPort", s.m_values.connection.nProxyPort);
    num("m_nPaneHeight", s.m_nPaneHeight);
    num("m_nReserved", s.m_nReserved);
    add("m_strProxyUser", s.m_values.connection.strProxyUser);
    add("m_strProxyPassword", s.m_values.connection.strProxyPassword);
    num("m_dSpeedLimit", s.m_values.dSpeedLimit);
    num("m_bPrintGray", s.m_values.print.bPrintGray);
    num("m_bGrayMap", s.m_bGrayMap);
    num("m_bSharedAccount", s.m_values.sharing.bSharedAccount);
    add("m_strOrgAccount", s.m_values.sharing.strOrgAccount);
    add("m_strOrgPassword", s.m_values.sharing.strOrgPassword);
    num("m_bAuthUser", s.m_values.sharing.bAuthUser);
    add("m_strUserLogin", s.m_values.sharing.strUserLogin);
    add("m_strUserPassword", s.m_values.sharing.strUserPassword);
    num("m_nTheme", s.m_nTheme);
    num("m_bOsmTab", s.m_values.map.bOsmTab);
    num("m_bYandexTab", s.m_values.map.bYandexTab);
    num("m_bInvertWheel", s.m_values.map.bInvertWheel);
    num("m_bOwnOsmServer", s.m_values.map.bOwnOsmServer);
    num("m_dThinning", s.m_values.map.dThinning);
    // The geocoding mode is written as its number, not as the constant's name.
    num("m_nGeocodeMode", s.m_values.map.nGeocodeMode);
    return out;
}
