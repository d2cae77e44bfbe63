#pragma once
// Pieces shared by the tests of the account operations and the tracker login: the fake service
// for a whole suite, a stand-in for the tracking database, the captured message boxes and a
// little-endian writer for answers built from the layout tables.

#include "account/AccountDb.h"
#include "core/QelArchive.h"
#include "service/GisConnection.h"
#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"

#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

namespace account_test {

inline const QByteArray c_signKey("Orvo-acct-key-16", 16);
inline const QString c_namespace = QStringLiteral("http://orvo.test/account/");

// The keys the fake service is started with, as the shell would hand them down.
inline CServiceContext TestContext()
{
    CServiceContext context;
    context.signKey = c_signKey;
    context.strSoapNamespace = c_namespace;
    return context;
}

// The database's content is an opaque image: u32 length, then the bytes. Loading is all or
// nothing, as the real database's is.
class FakeAccountDb : public IAccountDb
{
public:
    CGisConnection GetGisConnection() const override { return m_conn; }
    QString GetFirmsPath() const override { return m_strFirmsPath; }
    QString GetOrgAccount() const override { return m_strOrgAccount; }
    QString GetOrgPassword() const override { return m_strOrgPassword; }
    CTime32 GetAccountStamp() const override { return m_stamp; }
    void SetAccountStamp(CTime32 stamp) override { m_stamp = stamp; }
    void StoreAccount(CQelArchive& ar) override
    {
        ar << uint32_t(m_content.size());
        ar.Write(m_content.constData(), size_t(m_content.size()));
    }
    void LoadAccount(CQelArchive& ar, bool bFlag) override
    {
        uint32_t n;
        ar >> n;
        m_content = ar.ReadBytes(n);
        m_nLoads++;
        m_bLastFlag = bFlag;
    }

    // The image StoreAccount writes for content.
    static QByteArray Image(const QByteArray& content)
    {
        QByteArray b(4, '\0');
        const uint32_t n = uint32_t(content.size());
        memcpy(b.data(), &n, 4);
        return b + content;
    }

    CGisConnection m_conn;
    QString m_strFirmsPath;
    QString m_strOrgAccount;
    QString m_strOrgPassword;
    CTime32 m_stamp = 0;
    QByteArray m_content;
    int m_nLoads = 0;
    bool m_bLastFlag = false;
};

class CWire
{
public:
    CWire& U8(uint8_t v) { return Raw(&v, 1); }
    CWire& U16(uint16_t v) { return Raw(&v, 2); }
    CWire& I16(int16_t v) { return Raw(&v, 2); }
    CWire& U32(uint32_t v) { return Raw(&v, 4); }
    CWire& Bytes(const QByteArray& b) { m_b += b; return *this; }
    // Short strings only: a one-byte length.
    CWire& Str(const QByteArray& cp1251) { U8(uint8_t(cp1251.size())); return Bytes(cp1251); }
    const QByteArray& Data() const { return m_b; }
    std::string Hex() const { return m_b.toHex().toStdString(); }

private:
    CWire& Raw(const void* p, int n) { m_b.append(static_cast<const char*>(p), n); return *this; }
    QByteArray m_b;
};

// An answer frame of version 2 from its field table.
inline QByteArray AnswerFrame(uint32_t nCommand, uint32_t nResult, const QByteArray& message, uint32_t nStamp,
                              const QByteArray& blob, uint32_t nParameter = 0)
{
    CWire w;
    w.U32(2).U32(nCommand).U32(nParameter).Str("").Str("").U32(0).U32(nResult).Str(message).U32(nStamp)
        .U32(uint32_t(blob.size())).Bytes(blob).Bytes(QByteArray(16, '\0'));
    return w.Data();
}

// A suite that shares one fake service, captures message boxes and hands a database whose own
// session points at the fake.
class FakeServiceTest : public TempDirTest
{
protected:
    static void SetUpTestSuite() { StartSuiteFake(s_fake, {.signKey = c_signKey, .strNamespace = c_namespace}); }
    static void TearDownTestSuite() { StopSuiteFake(s_fake); }
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        ResetFakeForSession(*s_fake, m_session, c_signKey, c_namespace);
        m_db.m_conn.strServer = s_fake->Server();
        m_db.m_conn.pSession = &m_session;
        // What a session opened for one call takes from the database's context.
        m_db.m_conn.context = TestContext();
        SetServiceMessageBox([this](const QString& text) { m_boxes << text; });
    }
    void TearDown() override
    {
        SetServiceMessageBox(nullptr);
        TempDirTest::TearDown();
    }

    // The last request the fake received.
    nlohmann::json LastRequest() { return LastRequestOf(*s_fake); }
    size_t RequestCount() { return s_fake->Received().size(); }

    // A server on loopback where nothing listens.
    static QString DeadServer() { return QStringLiteral("127.0.0.1:1"); }

    static FakeGisProcess* s_fake;
    CWebSession m_session;
    FakeAccountDb m_db;
    QStringList m_boxes;
};

inline FakeGisProcess* FakeServiceTest::s_fake = nullptr;

}  // namespace account_test
