/*
 * Builds the main window's title and announces it with a signal. The document registers with the
 * application for its lifetime, and each UpdateTitle call starts again from BaseTitle, so a share
 * suffix from an earlier call never lingers.
 */
#include "OrvoDoc.h"

#include "OrvoApp.h"
#include "ServerAddresses.h"
#include "InstanceServer.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsShareLogInfo.h"

COrvoDoc::COrvoDoc(COrvoApp* pApp, QObject* pParent) : QObject(pParent), m_pApp(pApp)
{
    if (m_pApp)
        m_pApp->RegisterDoc(this);
}

COrvoDoc::~COrvoDoc()
{
    if (m_pApp)
        m_pApp->UnregisterDoc(this);
}

QString COrvoDoc::BaseTitle()
{
    QString title = QString::fromLatin1(c_szSupportPhone);
    const QString site = QString::fromUtf8(ServerAddresses::c_szWebSite);
    if (!site.isEmpty())
        title += QStringLiteral("  (%1)").arg(site);
    return title;
}

void COrvoDoc::UpdateTitle()
{
    m_strTitle = BaseTitle();
    CGpsDb* pDb = m_pApp ? m_pApp->GetGpsDb() : nullptr;
    // The suffix needs at least one firm, a current share user and the shared flag; without any
    // one of them the title stays the bare base text.
    if (pDb && !pDb->GetFirms().empty())
    {
        const CGpsShareLogInfo* pShare = pDb->GetShareInfo();
        const CGpsShareUser* pUser = pShare ? pShare->GetCurrentUser() : nullptr;
        if (pUser && pShare->m_bShared)
            m_strTitle += QStringLiteral(" - %1 (%2)").arg(pShare->m_strAccount, pUser->GetDisplayName());
    }
    emit TitleChanged(m_strTitle);
}
