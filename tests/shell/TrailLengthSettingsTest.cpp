// Trail lengths kept per vehicle id in the profile.

#include "support/TestSupport.h"

#include "shell/TrailLengthSettings.h"

#include <QFile>
#include <QSettings>

namespace
{
// Checks that trail lengths survive in an INI profile: raw values, two of them unusable, are
// planted through QSettings, one settings object reads and writes, and a second on the same path
// must see what the first stored.
class TrailLengthSettingsTest : public TempDirTest
{
};

TEST_F(TrailLengthSettingsTest, KeptPerVehicleAndReadBack)
{
    const QString ini = Path(QStringLiteral("Orvo.ini"));
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Options/Other"), 5);
        s.setValue(QStringLiteral("TrailLength/7"), QStringLiteral("many"));  // spoilt by hand
        s.setValue(QStringLiteral("TrailLength/8"), -3);
    }
    CTrailLengthSettings first(ini);
    EXPECT_FALSE(first.GetTrailLength(7).has_value());
    EXPECT_FALSE(first.GetTrailLength(8).has_value());
    // An id above the signed 32-bit maximum of 2147483647 must read back unchanged; zero is a
    // stored length, distinct from no value.
    first.SetTrailLength(4000000000u, 30);
    first.SetTrailLength(12, 0);
    EXPECT_EQ(first.GetTrailLength(12), 0);

    CTrailLengthSettings second(ini);
    EXPECT_EQ(second.GetTrailLength(4000000000u), 30);
    EXPECT_EQ(second.GetTrailLength(12), 0);
    EXPECT_FALSE(second.GetTrailLength(13).has_value());
    QSettings s(ini, QSettings::IniFormat);
    EXPECT_EQ(s.value(QStringLiteral("Options/Other")).toInt(), 5);  // the rest of the profile stays
}
}  // namespace
