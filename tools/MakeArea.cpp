// make_area: writes a synthetic area the program can start on.
//
//   make_area [--title area3] [--small] <folder>
//
// The folder receives "<title>.ndb", ".gdb" and ".g2n", and "config/QEL/Orvo.ini" with this
// tool's own map key, so that the program started in the folder with XDG_CONFIG_HOME set to
// "<folder>/config" reads the map.

#include "tools/AreaSynth.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes a synthetic area and the keys to read it.");
    parser.addHelpOption();
    const QCommandLineOption titleOption("title", "Area title (default area3).", "title", "area3");
    const QCommandLineOption smallOption("small", "A small city instead of a city-sized one.");
    parser.addOptions({titleOption, smallOption});
    parser.addPositionalArgument("folder", "The start folder to fill.");
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        fprintf(stderr, "make_area: one folder expected\n");
        return 2;
    }
    const QString folder = parser.positionalArguments().first();
    if (!QDir().mkpath(folder)) {
        fprintf(stderr, "make_area: cannot create %s\n", qPrintable(folder));
        return 1;
    }

    // The demo's own key, never one of the service.
    CCipherKeys keys;
    for (int i = 0; i < 16; ++i)
        keys.defaultKey[size_t(i)] = uint8_t(0x3B + 11 * i);
    keys.nWhitening0 = 0x0BADF00Du;
    keys.nWhitening1 = 0x600DCAFEu;

    SynthAreaParams params;
    if (parser.isSet(smallOption)) {
        params.levels = 2;
        params.objectsPerGroup = 20;
        params.gridSize = 2;
        params.streets = 200;
        params.housesPerStreet = 10;
    }
    QString error;
    if (!WriteSynthArea(folder, parser.value(titleOption), keys, params, &error)) {
        fprintf(stderr, "make_area: %s\n", qPrintable(error));
        return 1;
    }
    QSettings profile(QDir(folder).filePath(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
    profile.setValue(QStringLiteral("ServiceKeys/MapKey"),
                     QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(keys.defaultKey.data()), 16).toHex()));
    profile.setValue(QStringLiteral("ServiceKeys/Whitening"), QStringLiteral("0x0BADF00D,0x600DCAFE"));
    profile.sync();
    if (profile.status() != QSettings::NoError) {
        fprintf(stderr, "make_area: cannot write the profile\n");
        return 1;
    }
    printf("area %s written to %s\n", qPrintable(parser.value(titleOption)), qPrintable(folder));
    return 0;
}
