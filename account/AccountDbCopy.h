#pragma once
// What an account operation reads of a database, copied on the UI thread so that the operation
// can run on a thread of its own while the database stays free to change (or go). A new change
// stamp is kept here; the caller writes it back on the UI thread when it still wants the answer.
// The account's content itself is not copied: LoadAccount and SaveAccount do not run on a copy.

#include "AccountDb.h"

#include <optional>

class CAccountDbCopy : public IAccountDb
{
public:
    explicit CAccountDbCopy(const IAccountDb& db);

    CGisConnection GetGisConnection() const override;
    QString GetFirmsPath() const override { return m_strFirmsPath; }
    QString GetOrgAccount() const override { return m_strOrgAccount; }
    QString GetOrgPassword() const override { return m_strOrgPassword; }
    CTime32 GetAccountStamp() const override { return m_stamp; }
    void SetAccountStamp(CTime32 stamp) override;
    // Refused with the archive's error: the copy holds no content.
    void StoreAccount(CQelArchive& ar) override;
    void LoadAccount(CQelArchive& ar, bool bFlag) override;

    // The stamp an operation set, if any.
    const std::optional<CTime32>& NewStamp() const { return m_newStamp; }

private:
    CGisConnection m_conn;
    std::optional<CWebSession> m_session;  // the database's own session, copied
    QString m_strFirmsPath;
    QString m_strOrgAccount;
    QString m_strOrgPassword;
    CTime32 m_stamp;
    std::optional<CTime32> m_newStamp;
};
