// The settings sheet's connection, photo, print and map pages in a sheet driven through the test
// hook: values in and out, the port text, the deferred proxy detection, the number check.

#include "SettingsTestSupport.h"

#include "dialogs/SettingsPages.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTabWidget>

class SettingsPagesTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureSettingsApp();
        m_steps.Install();
    }
    void TearDown() override
    {
        m_steps.Uninstall();
        TempDirTest::TearDown();
    }
    int RunSheet(std::initializer_list<CPropertyPage*> pages)
    {
        CPropertySheet sheet(QStringLiteral("Настройки"));
        for (CPropertyPage* p : pages)
            sheet.AddPage(p);
        return sheet.DoModal();
    }
    DialogSteps m_steps;
};

TEST_F(SettingsPagesTest, ConnectionPageShowsAndReadsItsValues)
{
    struct Case
    {
        int nPortIn;
        const char* shown;
        const char* typed;  // null: left as shown
        int nPortOut;
    };
    const Case cases[] = {
        {0, "", nullptr, 0},      // a port of 0 shows empty, empty stores 0
        {8080, "8080", nullptr, 8080},
        {80, "80", "", 0},
        {80, "80", "  3128x", 3128},  // read as atoi reads it
        {80, "80", "abc", 0},
        {80, "80", "-7", -7},
    };
    for (const Case& c : cases)
    {
        CInetPg page;
        CInetPg::Values values;
        values.strGisServer = QStringLiteral("127.0.0.1:8000");
        values.bUseProxy = true;
        values.strProxyAddress = QStringLiteral("10.0.0.1");
        values.strProxyUser = QStringLiteral("ivan");
        values.strProxyPassword = QStringLiteral("секрет");
        values.nProxyPort = c.nPortIn;
        page.SetValues(values);
        m_steps.OnOpen([&](QDialog* pDlg) {
            auto* pSheet = static_cast<CPropertySheet*>(pDlg);
            EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyPort")->text(), QString::fromUtf8(c.shown));
            EXPECT_EQ(Ctrl<QLineEdit>(&page, "gisServer")->text(), QStringLiteral("127.0.0.1:8000"));
            EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyPassword")->echoMode(), QLineEdit::Password);
            EXPECT_TRUE(Ctrl<QLineEdit>(&page, "proxyAddress")->isEnabled());
            if (c.typed)
                SetText(Ctrl<QLineEdit>(&page, "proxyPort"), QString::fromUtf8(c.typed));
            SetText(Ctrl<QLineEdit>(&page, "gisServer"), QStringLiteral("192.168.1.2:81"));
            pSheet->PressButton(PSBTN_OK);
        });
        ASSERT_EQ(RunSheet({&page}), IDOK);
        EXPECT_EQ(page.GetValues().nProxyPort, c.nPortOut) << c.shown << " / " << (c.typed ? c.typed : "(null)");
        EXPECT_EQ(page.GetValues().strGisServer, QStringLiteral("192.168.1.2:81"));
        EXPECT_EQ(page.GetValues().strProxyPassword, QStringLiteral("секрет"));
    }
}

TEST_F(SettingsPagesTest, TwoTicksWithinTheDelayDetectOnceWithTheBoxAsItIsThen)
{
    CInetPg page;
    CInetPg::Values values;
    values.bUseProxy = false;
    values.strProxyAddress = QStringLiteral("10.9.9.9");
    values.nProxyPort = 3128;
    page.SetValues(values);
    int nDetected = 0;
    QElapsedTimer clock;
    qint64 nDetectedAfter = -1;
    page.SetProxyDetector([&](uint32_t& dwAccess, QString& strAddress, QString& strPort) {
        ++nDetected;
        nDetectedAfter = clock.elapsed();
        dwAccess = 3;
        strAddress = QStringLiteral("127.0.0.1");
        strPort = QStringLiteral("8888");
        return true;
    });
    m_steps.OnOpen([&](QDialog* pDlg) {
        auto* pBox = Ctrl<QCheckBox>(&page, "useProxy");
        EXPECT_FALSE(Ctrl<QLineEdit>(&page, "proxyAddress")->isEnabled());
        clock.start();
        pBox->click();  // on
        pBox->click();  // off
        pBox->click();  // on again, all within the delay
        EXPECT_TRUE(page.IsTimerPending());
        EXPECT_TRUE(WaitFor([&] { return !page.IsTimerPending(); }));
        QTest::qWait(250);  // no second detection follows
        EXPECT_EQ(nDetected, 1);
        EXPECT_GE(nDetectedAfter, 90);
        EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyAddress")->text(), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyPort")->text(), QStringLiteral("8888"));
        EXPECT_TRUE(Ctrl<QLineEdit>(&page, "proxyAddress")->isEnabled());
        static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(RunSheet({&page}), IDOK);
    EXPECT_TRUE(page.GetValues().bUseProxy);
    EXPECT_EQ(page.GetValues().nProxyPort, 8888);
}

TEST_F(SettingsPagesTest, TickingTakesTheEnvironmentsProxyWithoutCredentialsAndUntickingKeepsTheText)
{
    struct Case
    {
        const char* env;
        const char* address;
        const char* port;
    };
    const Case cases[] = {
        {"http://user:pass@127.0.0.1:3128/", "127.0.0.1", "3128"},
        {"", "", ""},                       // no proxy: empty texts
        {"http://proxy.example:80", "", ""},  // not a numeric address
    };
    const QByteArray oldProxy = qgetenv("http_proxy");
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        ASSERT_FALSE(qEnvironmentVariableIsSet(name)) << name;
    for (const Case& c : cases)
    {
        qputenv("http_proxy", c.env);
        CInetPg page;
        CInetPg::Values values;
        values.strProxyAddress = QStringLiteral("10.1.1.1");
        values.nProxyPort = 99;
        page.SetValues(values);
        m_steps.OnOpen([&](QDialog* pDlg) {
            auto* pBox = Ctrl<QCheckBox>(&page, "useProxy");
            pBox->click();
            EXPECT_TRUE(WaitFor([&] { return !page.IsTimerPending(); }));
            EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyAddress")->text(), QString::fromUtf8(c.address)) << c.env;
            EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyPort")->text(), QString::fromUtf8(c.port)) << c.env;
            SetText(Ctrl<QLineEdit>(&page, "proxyAddress"), QStringLiteral("10.2.2.2"));
            pBox->click();
            EXPECT_TRUE(WaitFor([&] { return !page.IsTimerPending(); }));
            EXPECT_FALSE(Ctrl<QLineEdit>(&page, "proxyAddress")->isEnabled());
            EXPECT_EQ(Ctrl<QLineEdit>(&page, "proxyAddress")->text(), QStringLiteral("10.2.2.2"));
            static_cast<CPropertySheet*>(pDlg)->PressButton(PSBTN_OK);
        });
        ASSERT_EQ(RunSheet({&page}), IDOK);
        EXPECT_FALSE(page.GetValues().bUseProxy);
        EXPECT_EQ(page.GetValues().strProxyAddress, QStringLiteral("10.2.2.2"));
    }
    if (oldProxy.isNull())
        qunsetenv("http_proxy");
    else
        qputenv("http_proxy", oldProxy);
    // Nothing of the credentials reached the log.
    EXPECT_FALSE(ReadFileBytes(Path(QStringLiteral("Orvo.log"))).contains("pass@"));
}

TEST_F(SettingsPagesTest, PhotoPrintAndMapPagesExchangeTheirControls)
{
    CPhotoPg photo;
    photo.SetPhotoServer(QStringLiteral("127.0.0.1:8100"));
    photo.SetValues({1});
    CPrintPg print;
    print.SetValues({0});
    CMapOpts map;
    CMapOpts::Values mapValues;
    mapValues.bOsmTab = 1;
    mapValues.bYandexTab = 0;
    mapValues.bInvertWheel = 1;
    mapValues.nGeocodeMode = 2;
    mapValues.bOwnOsmServer = 0;
    mapValues.dThinning = 30.0;
    map.SetValues(mapValues);
    m_steps.OnOpen([&](QDialog* pDlg) {
        auto* pSheet = static_cast<CPropertySheet*>(pDlg);
        EXPECT_EQ(pSheet->GetTabControl()->tabText(0), QStringLiteral("Фотографии"));
        EXPECT_EQ(Ctrl<QLineEdit>(&photo, "server")->text(), QStringLiteral("127.0.0.1:8100"));
        EXPECT_TRUE(Ctrl<QRadioButton>(&photo, "size320")->isChecked());
        Ctrl<QRadioButton>(&photo, "size640")->click();
        SetText(Ctrl<QLineEdit>(&photo, "server"), QStringLiteral("elsewhere"));
        ASSERT_TRUE(pSheet->SetActivePage(1));
        EXPECT_TRUE(Ctrl<QRadioButton>(&print, "autoColour")->isChecked());
        Ctrl<QRadioButton>(&print, "greyscale")->click();
        ASSERT_TRUE(pSheet->SetActivePage(2));
        EXPECT_TRUE(Ctrl<QCheckBox>(&map, "osm")->isChecked());
        EXPECT_FALSE(Ctrl<QCheckBox>(&map, "ownOsm")->isChecked());
        EXPECT_TRUE(Ctrl<QRadioButton>(&map, "geocodeYandex")->isChecked());
        EXPECT_EQ(Ctrl<QLineEdit>(&map, "thinning")->text(), QStringLiteral("30"));
        Ctrl<QCheckBox>(&map, "yandex")->click();
        Ctrl<QCheckBox>(&map, "invertWheel")->click();
        Ctrl<QRadioButton>(&map, "geocodeOsm")->click();
        // A thinning that is no number is refused and keeps the page.
        SetText(Ctrl<QLineEdit>(&map, "thinning"), QStringLiteral("много"));
        pSheet->PressButton(PSBTN_OK);
        EXPECT_TRUE(pSheet->isVisible());
        EXPECT_EQ(pSheet->GetActiveIndex(), 2);
        SetText(Ctrl<QLineEdit>(&map, "thinning"), QStringLiteral("12,5"));
        pSheet->PressButton(PSBTN_OK);
    });
    ASSERT_EQ(RunSheet({&photo, &print, &map}), IDOK);
    ASSERT_EQ(m_steps.m_boxes.size(), 1);
    EXPECT_EQ(m_steps.m_boxes[0], QStringLiteral("Введите число."));
    EXPECT_EQ(photo.GetValues().bSmallPhotos, 0);
    EXPECT_EQ(print.GetValues().bPrintGray, 1);
    EXPECT_EQ(map.GetValues().bYandexTab, 1);
    EXPECT_EQ(map.GetValues().bInvertWheel, 0);
    EXPECT_EQ(map.GetValues().nGeocodeMode, 1);
    EXPECT_DOUBLE_EQ(map.GetValues().dThinning, 12.5);
}

TEST_F(SettingsPagesTest, ANegativeThinningIsRefusedAndKeepsThePage)
{
    const QString refused = QStringLiteral("\"Прореживание\" траектории не может быть отрицательным");
    const struct
    {
        const char* typed;
        bool bAccepted;
        double dStored;
    } cases[] = {{"-5", false, 0}, {"-0.5", false, 0}, {"0", true, 0}, {"0.5", true, 0.5}, {"250", true, 250}};
    for (const auto& c : cases)
    {
        m_steps.m_boxes.clear();
        CMapOpts map;
        CMapOpts::Values values;
        values.dThinning = 30.0;
        map.SetValues(values);
        m_steps.OnOpen([&](QDialog* pDlg) {
            auto* pSheet = static_cast<CPropertySheet*>(pDlg);
            SetText(Ctrl<QLineEdit>(&map, "thinning"), QLatin1String(c.typed));
            pSheet->PressButton(PSBTN_OK);
            if (pSheet->isVisible())
                pSheet->PressButton(PSBTN_CANCEL);
        });
        const int nResult = RunSheet({&map});
        if (c.bAccepted)
        {
            EXPECT_EQ(nResult, IDOK) << c.typed;
            EXPECT_TRUE(m_steps.m_boxes.isEmpty()) << c.typed;
            EXPECT_DOUBLE_EQ(map.GetValues().dThinning, c.dStored) << c.typed;
        }
        else
        {
            EXPECT_EQ(nResult, IDCANCEL) << c.typed;
            EXPECT_EQ(m_steps.m_boxes, QStringList{refused}) << c.typed;
        }
    }
}
