#pragma once
// The page tests that call the service: the sheet fixture of SheetTestSupport.h with one fake
// service for the suite and a tracking database whose session points at it. The service
// client's own boxes are captured with the pages' boxes.

#include "support/SheetTestSupport.h"

#include "service/GisConnection.h"
#include "service/ServiceCall.h"
#include "service/WebMethod.h"
#include "support/FakeGisProcess.h"
#include "trackdb/GpsDb.h"

#include <QLineEdit>
#include <memory>

namespace page_test {

inline const QByteArray c_signKey("Orvo-page-key-16", 16);
inline const QString c_namespace = QStringLiteral("http://orvo.test/pages/");

class PageServiceTest : public SheetTest
{
protected:
    static void SetUpTestSuite() { StartSuiteFake(s_fake, {.signKey = c_signKey, .strNamespace = c_namespace}); }
    static void TearDownTestSuite() { StopSuiteFake(s_fake); }

    void SetUp() override
    {
        SheetTest::SetUp();
        ASSERT_NE(s_fake, nullptr);
        ResetFakeForSession(*s_fake, m_session, c_signKey, c_namespace);
        m_pDb = std::make_unique<CGpsDb>(nullptr, nullptr);
        CServiceContext context;
        context.signKey = c_signKey;
        context.strSoapNamespace = c_namespace;
        m_pDb->SetServiceContext(context);
        m_pDb->SetGisServer(s_fake->Server());
        m_pDb->SetInetSession(m_session);
        SetServiceMessageBox([](const QString& text) { ShowMessageBox(text); });
    }
    void TearDown() override
    {
        // Calls a page gave up on end on their own flag: none outlives the test (the log it
        // writes last moves with the next test, the program ends after the last one).
        EXPECT_TRUE(CServiceCall::StopAll(60000));
        SetServiceMessageBox(nullptr);
        m_pDb.reset();
        SheetTest::TearDown();
    }

    size_t RequestCount() { return s_fake->Received().size(); }
    nlohmann::json LastRequest() { return LastRequestOf(*s_fake); }
    void AddTracker(uint32_t nId, const char* pszPassword, const char* pszKind = "vehicle")
    {
        s_fake->Control({{"op", "add_tracker"}, {"id", nId}, {"password", pszPassword}, {"kind", pszKind}});
    }

    template <class T>
    static T* Find(QWidget* pParent, const char* pszName)
    {
        T* p = pParent->findChild<T*>(QLatin1String(pszName));
        EXPECT_NE(p, nullptr) << pszName;
        return p;
    }

    static inline FakeGisProcess* s_fake = nullptr;
    CWebSession m_session;
    std::unique_ptr<CGpsDb> m_pDb;
};

}  // namespace page_test
