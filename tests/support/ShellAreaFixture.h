#pragma once
// A test folder holding a small synthetic area ("<title>.ndb", ".gdb", ".g2n" in the real
// formats, written by the tools' writers with the test's own map key), an application object
// for widgets, and message boxes captured instead of shown.

#include "support/G2nWriter.h"
#include "support/TestApp.h"
#include "support/TestKeys.h"
#include "support/TestSupport.h"

#include "core/Log.h"
#include "core/Rc5Crypter.h"
#include "shell/AppProfile.h"
#include "tools/GeoDictSynth.h"
#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

inline CCipherKeys ShellTestKeys()
{
    return SteppedMapKeys(0x21, 7, 0x11223344u, 0x55667788u);
}

inline void EnsureWidgetApp()
{
    EnsureTestApp<QApplication>("test_shell");
}

// Writes "<dir>/<title>.ndb", ".gdb" and ".g2n"; a denser map on request (a picture of it
// should hold ink).
inline bool WriteShellArea(const QString& dir, const QString& title, int nObjectsPerGroup = 20)
{
    const CRc5Crypter crypter(ShellTestKeys());
    SynthCityParams city;
    city.levels = 2;
    city.objectsPerGroup = nObjectsPerGroup;
    city.gridSize = 2;
    const SynthMapDb db = BuildSynthMapDb(SynthCity(city));
    if (!WriteSynthMapDbFile(dir + QLatin1Char('/') + title + QStringLiteral(".ndb"), db, crypter))
        return false;
    SynthGeoCityParams names;
    names.okrugs = 2;
    names.districtsPerOkrug = 2;
    names.towns = 3;
    names.metroStations = 5;
    names.railwayStations = 3;
    names.streets = 20;
    names.housesPerStreet = 3;
    if (!WriteSynthGeoDictFile(dir + QLatin1Char('/') + title + QStringLiteral(".gdb"), SynthGeoCity(names)))
        return false;
    G2nFile g2n;
    g2n.time = 1200000000;
    g2n.points = {{1, 37.0f, 55.0f, 0, 0}, {2, 38.0f, 55.0f, 1 << 20, 0}, {3, 37.0f, 56.0f, 0, 1 << 20}};
    g2n.triangles = {G2nMakeTriangle(g2n, 1, 2, 3)};
    QFile f(dir + QLatin1Char('/') + title + QStringLiteral(".g2n"));
    return f.open(QIODevice::WriteOnly) && f.write(WriteG2n(g2n)) > 0;
}

class ShellAreaTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureWidgetApp();
        m_oldKeys = GetCipherKeys();
        SetCipherKeys(ShellTestKeys());
        SetMessageBoxHook([this](const QString& text, const QString&) { m_boxes << text; });
    }
    void TearDown() override
    {
        SetMessageBoxHook(nullptr);
        SetCipherKeys(m_oldKeys);
        TempDirTest::TearDown();
    }
    void WriteArea(const QString& title) { ASSERT_TRUE(WriteShellArea(Dir(), title)); }
    QString Log() const { return QString::fromUtf8(ReadFileBytes(Path(QStringLiteral("Orvo.log")))); }
    QByteArray ProfileValue(const char* key) const { return OpenAppProfile()->value(QLatin1String(key)).toByteArray(); }

    QStringList m_boxes;
    CCipherKeys m_oldKeys;
};
