#pragma once
// A full set of non-default settings and a text dump of every stored member, shared by the
// tests and the child process that writes settings for them.

#include "shell/AppSettings.h"

#include <QStringList>

inline void FillSample(CAppSettings& s)
{
    s.m_photo.bSmallPhotos = 1;
    s.m_rcLastView = CMapRect{-1200, 3400, 5600, 7800};
    s.m_bFirstLogin = 0;
    s.m_bWebLogin = 0;
    s.m_connection.strGisServer = QStringLiteral("gis.test:8081");
    s.m_strVerServer = QStringLiteral("ver.test");
    s.m_connection.bUseProxy = true;
    s.m_connection.strProxyAddress = QStringLiteral("10.20.30.40");
    s.m_connection.nProxyPort = 3128;
    s.m_nPaneHeight = 321;
    s.m_nReserved = 77;
    s.m_connection.strProxyUser = QStringLiteral("Иван");
    s.m_connection.strProxyPassword = QStringLiteral("Tr0ub4dor&3");
    s.m_dSpeedLimit = 90.0;
    s.m_print.bPrintGray = 1;
    s.m_bGrayMap = 1;
    s.m_sharing.bSharedAccount = true;
    s.m_sharing.strOrgAccount = QStringLiteral("ООО Ромашка");
    s.m_sharing.strOrgPassword = QStringLiteral("пароль-организации");
    s.m_sharing.bAuthUser = true;
    s.m_sharing.strUserLogin = QStringLiteral("dispatcher");
    s.m_sharing.strUserPassword = QStringLiteral("correct horse battery");
    s.m_nTheme = 7;
    s.m_map.bOsmTab = 1;
    s.m_map.bYandexTab = 1;
    s.m_map.bInvertWheel = 0;
    s.m_map.bOwnOsmServer = 0;
    s.m_map.dThinning = 12.5;
    s.m_map.nGeocodeMode = GEOCODE_YANDEX;
}

inline QStringList DescribeSettings(const CAppSettings& s)
{
    QStringList out;
    auto add = [&](const char* name, const QString& value) { out << QString::fromLatin1(name) + u'=' + value; };
    auto num = [&](const char* name, double value) { add(name, QString::number(value, 'g', 17)); };
    num("m_bSmallPhotos", s.m_photo.bSmallPhotos);
    add("m_rcLastView", QStringLiteral("%1,%2,%3,%4")
                            .arg(s.m_rcLastView.x)
                            .arg(s.m_rcLastView.y)
                            .arg(s.m_rcLastView.width)
                            .arg(s.m_rcLastView.height));
    num("m_bFirstLogin", s.m_bFirstLogin);
    num("m_bWebLogin", s.m_bWebLogin);
    add("m_strGisServer", s.m_connection.strGisServer);
    add("m_strVerServer", s.m_strVerServer);
    num("m_bUseProxy", s.m_connection.bUseProxy);
    add("m_strProxyAddress", s.m_connection.strProxyAddress);
    num("m_nProxyPort", s.m_connection.nProxyPort);
    num("m_nPaneHeight", s.m_nPaneHeight);
    num("m_nReserved", s.m_nReserved);
    add("m_strProxyUser", s.m_connection.strProxyUser);
    add("m_strProxyPassword", s.m_connection.strProxyPassword);
    num("m_dSpeedLimit", s.m_dSpeedLimit);
    num("m_bPrintGray", s.m_print.bPrintGray);
    num("m_bGrayMap", s.m_bGrayMap);
    num("m_bSharedAccount", s.m_sharing.bSharedAccount);
    add("m_strOrgAccount", s.m_sharing.strOrgAccount);
    add("m_strOrgPassword", s.m_sharing.strOrgPassword);
    num("m_bAuthUser", s.m_sharing.bAuthUser);
    add("m_strUserLogin", s.m_sharing.strUserLogin);
    add("m_strUserPassword", s.m_sharing.strUserPassword);
    num("m_nTheme", s.m_nTheme);
    num("m_bOsmTab", s.m_map.bOsmTab);
    num("m_bYandexTab", s.m_map.bYandexTab);
    num("m_bInvertWheel", s.m_map.bInvertWheel);
    num("m_bOwnOsmServer", s.m_map.bOwnOsmServer);
    num("m_dThinning", s.m_map.dThinning);
    num("m_nGeocodeMode", s.m_map.nGeocodeMode);
    return out;
}
