/*
 * Snapshots a database's connection, file path, organisation account and stamp in plain members,
 * so that an account call reads them without touching the database again.
 */
#include "AccountDbCopy.h"

#include "core/QelArchive.h"

CAccountDbCopy::CAccountDbCopy(const IAccountDb& db)
    : m_conn(db.GetGisConnection()), m_strFirmsPath(db.GetFirmsPath()), m_strOrgAccount(db.GetOrgAccount()),
      m_strOrgPassword(db.GetOrgPassword()), m_stamp(db.GetAccountStamp())
{
    if (m_conn.pSession)
        m_session = *m_conn.pSession;
    // The copied pointer still names the database's own session, so it is dropped.
    m_conn.pSession = nullptr;
}

CGisConnection CAccountDbCopy::GetGisConnection() const
{
    CGisConnection conn = m_conn;
    // Points into this object, which must therefore outlive the returned connection.
    conn.pSession = m_session ? &*m_session : nullptr;
    return conn;
}

void CAccountDbCopy::SetAccountStamp(CTime32 stamp)
{
    m_stamp = stamp;
    m_newStamp = stamp;
}

void CAccountDbCopy::StoreAccount(CQelArchive&)
{
    throw CArchiveException(CArchiveException::genericException, QStringLiteral("no account content in a copy"));
}

void CAccountDbCopy::LoadAccount(CQelArchive&, bool)
{
    throw CArchiveException(CArchiveException::genericException, QStringLiteral("no account content in a copy"));
}
