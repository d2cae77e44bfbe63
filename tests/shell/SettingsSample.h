#pragma once
// A full set of non-default settings and a text dump of every stored member, shared by the
// tests and the child process that writes settings for them.

#include "shell/AppSettings.h"

#include <QStringList>

inline void FillSample(CAppSettings& s)
{
    s.m_bSmallPhotos = 1;
    s.m_rcLastView = CMapRect{-1200, 3400, 5600, 7800};
    s.m_bFirstLogin = 0;
    s.m_bWebLogin = 0;
    s.m_strGisServer = QStringLiteral("gis.test:8081");
    s.m_strVerServer = QStringLiteral("ver.test");
    s.m_bUseProxy = 1;
    s.m_strProxyAddress = QStringLiteral("10.20.30.40");
    s.m_nProxyPort = 3128;
    s.m_nPaneHeight = 321;
    s.m_nReserved = 77;
    s.m_strProxyUser = QStringLiteral("Иван");
    s.m_strProxyPassword = QStringLiteral("Tr0ub4dor&3");
    s.m_dSpeedLimit = 90.0;
    s.m_bPrintGray = 1;
    s.m_bGrayMap = 1;
    s.m_bSharedAccount = 1;
    s.m_strOrgAccount = QStringLiteral("ООО Ромашка");
    s.m_strOrgPassword = QStringLiteral("пароль-организации");
    s.m_bAuthUser = 1;
    s.m_strUserLogin = QStringLiteral("dispatcher");
    s.m_strUserPassword = QStringLiteral("correct horse battery");
    s.m_nTheme = 7;
    s.m_bOsmTab = 1;
    s.m_bYandexTab = 1;
    s.m_bInvertWheel = 0;
    s.m_bOwnOsmServer = 0;
    s.m_dThinning = 12.5;
    s.m_nGeocodeMode = GEOCODE_YANDEX;
}

inline QStringList DescribeSettings(const CAppSettings& s)
{
    QStringList out;
    auto add = [&](const char* name, const QString& value) { out << QString::fromLatin1(name) + u'=' + value; };
    auto num = [&](const char* name, double value) { add(name, QString::number(value, 'g', 17)); };
    num("m_bSmallPhotos", s.m_bSmallPhotos);
    add("m_rcLastView", QStringLiteral("%1,%2,%3,%4")
                            .arg(s.m_rcLastView.x)
                            .arg(s.m_rcLastView.y)
                            .arg(s.m_rcLastView.width)
                            .arg(s.m_rcLastView.height));
    num("m_bFirstLogin", s.m_bFirstLogin);
    num("m_bWebLogin", s.m_bWebLogin);
    add("m_strGisServer", s.m_strGisServer);
    add("m_strVerServer", s.m_strVerServer);
    num("m_bUseProxy", s.m_bUseProxy);
    add("m_strProxyAddress", s.m_strProxyAddress);
    num("m_nProxyPort", s.m_nProxyPort);
    num("m_nPaneHeight", s.m_nPaneHeight);
    num("m_nReserved", s.m_nReserved);
    add("m_strProxyUser", s.m_strProxyUser);
    add("m_strProxyPassword", s.m_strProxyPassword);
    num("m_dSpeedLimit", s.m_dSpeedLimit);
    num("m_bPrintGray", s.m_bPrintGray);
    num("m_bGrayMap", s.m_bGrayMap);
    num("m_bSharedAccount", s.m_bSharedAccount);
    add("m_strOrgAccount", s.m_strOrgAccount);
    add("m_strOrgPassword", s.m_strOrgPassword);
    num("m_bAuthUser", s.m_bAuthUser);
    add("m_strUserLogin", s.m_strUserLogin);
    add("m_strUserPassword", s.m_strUserPassword);
    num("m_nTheme", s.m_nTheme);
    num("m_bOsmTab", s.m_bOsmTab);
    num("m_bYandexTab", s.m_bYandexTab);
    num("m_bInvertWheel", s.m_bInvertWheel);
    num("m_bOwnOsmServer", s.m_bOwnOsmServer);
    num("m_dThinning", s.m_dThinning);
    num("m_nGeocodeMode", s.m_nGeocodeMode);
    return out;
}
