// Two starts of the demo with a Settings OK between them: what scripts/demo writes into the
// workspace's settings at its second start leaves no address of the first run's fake, whatever
// the program stored meanwhile, and route building stays off.

#include "SettingsAppFixture.h"

#include <QProcess>
#include <QRegularExpression>

namespace {

// scripts/demo's edit of the settings at a start with its fake on that port.
void DemoStart(const QString& ini, int nPort)
{
    QProcess p;
    p.start(QStringLiteral("python3"), {QStringLiteral("-B"), QStringLiteral(ORVO_SOURCE_DIR "/scripts/demo-settings.py"), ini,
                                        QStringLiteral("--servers"), QStringLiteral("127.0.0.1:%1").arg(nPort)});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

}  // namespace

class DemoServersTest : public SettingsAppTest
{
};

TEST_F(DemoServersTest, ASettingsOkBetweenTwoStartsLeavesNoAddressOfTheFirst)
{
    for (const char* env : {"ORVO_PHOTO_SERVER", "ORVO_OSM_GEOCODER", "ORVO_YANDEX_GEOCODER", "ORVO_ROUTING_SERVER"})
        qunsetenv(env);
    const QString ini = Path(QStringLiteral("config/QEL/Orvo.ini"));
    const int nFirst = s_gis->HttpPort();
    const int nSecond = nFirst == 40000 ? 40001 : 40000;
    DemoStart(ini, nFirst);

    // The first run: Settings OK makes the service's address the version server too, and the
    // program stores its settings as it exits.
    RunSettings([](QDialog* pDlg) { Ok(pDlg); });
    EXPECT_TRUE(m_steps.m_boxes.isEmpty()) << m_steps.m_boxes.join(u'\n').toStdString();
    delete m_app->GetMainWnd();
    m_app->ExitInstance();
    SetApp(nullptr);
    m_app.reset();
    ASSERT_TRUE(ReadFileBytes(ini).contains(QStringLiteral("VerServer=127.0.0.1:%1").arg(nFirst).toLatin1()));

    // The second start, with its fake elsewhere.
    DemoStart(ini, nSecond);
    const QString text = QString::fromUtf8(ReadFileBytes(ini));
    const QRegularExpression address(QStringLiteral("127\\.0\\.0\\.1:(\\d+)"));
    int nAddresses = 0;
    for (auto it = address.globalMatch(text); it.hasNext(); ++nAddresses)
        EXPECT_EQ(it.next().captured(1).toInt(), nSecond) << text.toStdString();
    EXPECT_GE(nAddresses, 6);

    // As the program reads them at that start.
    ASSERT_TRUE(theSettings.Serialize(false));
    const QString second = QStringLiteral("127.0.0.1:%1").arg(nSecond);
    EXPECT_EQ(theSettings.m_values.connection.strGisServer, second);
    EXPECT_EQ(theSettings.m_values.strVerServer, second);
    EXPECT_EQ(theSettings.GetPhotoServer(), second);
    EXPECT_EQ(theSettings.GetTileServer(), second);
    EXPECT_EQ(theSettings.GetOsmGeocoder(), second);
    EXPECT_EQ(theSettings.GetYandexGeocoder(), second);
    EXPECT_EQ(theSettings.GetRoutingServer(), QString()) << "no outside routing server";
}
