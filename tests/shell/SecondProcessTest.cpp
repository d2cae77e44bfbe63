/*
 * Runs a helper program that saves settings, then loads them here and compares their text
 * description with the sample.
 */
#include "SettingsSample.h"
#include "SettingsTestSupport.h"

#include "shell/AppSettings.h"

#include <QProcess>

// What one process saves, another reads identically, passwords included.
TEST_F(SettingsTest, SettingsWrittenByAnotherProcessReadIdentically)
{
    QProcess child;
    child.start(QStringLiteral(SETTINGS_CHILD_PATH), {Path(QStringLiteral("child.log"))});
    ASSERT_TRUE(child.waitForFinished(30000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();

    // Filled in memory and never saved here, so the values loaded into s must come from the child.
    CAppSettings expected;
    FillSample(expected);
    CAppSettings s;
    s.Serialize(false);
    EXPECT_EQ(DescribeSettings(s).join(u'\n'), DescribeSettings(expected).join(u'\n'));
}
