// make_geodict: writes a synthetic names dictionary of a city.
//
//   make_geodict [--version WORD] [--streets N] [--houses N] [--metro N] <out.gdb>
//
// WORD is the whole version word (e.g. 0x50001: format version 5); the layout is printed.

#include "tools/GeoDictSynth.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// The exit code tells a caller what went wrong: 2 for a bad command line, found before anything is
// written, 1 when the writer fails, 0 on success. Messages go to stderr, so stdout carries just
// the layout line.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes a synthetic names dictionary.");
    parser.addHelpOption();
    const QCommandLineOption versionOption("version", "Version word (default 0x50001).", "word", "0x50001");
    const QCommandLineOption streetsOption("streets", "Number of streets (default 8000).", "n", "8000");
    const QCommandLineOption housesOption("houses", "Houses per street (default 40).", "n", "40");
    const QCommandLineOption metroOption("metro", "Metro stations (default 200).", "n", "200");
    parser.addOptions({versionOption, streetsOption, housesOption, metroOption});
    parser.addPositionalArgument("out", "The dictionary file to write.");
    // process() ends the program itself on --help or an unknown option, so the code below runs
    // just with options declared above.
    parser.process(app);
    if (parser.positionalArguments().size() != 1) {
        fprintf(stderr, "make_geodict: one output file expected\n");
        return 2;
    }

    bool ok[4] = {};
    SynthGeoCityParams params;
    // Base 0 takes the base from the prefix, so 0x50001 and 327681 give the same word; the counts
    // below are read as decimal.
    params.version = parser.value(versionOption).toUInt(&ok[0], 0);
    params.streets = parser.value(streetsOption).toInt(&ok[1]);
    params.housesPerStreet = parser.value(housesOption).toInt(&ok[2]);
    params.metroStations = parser.value(metroOption).toInt(&ok[3]);
    // Zero is accepted for each count. Houses per street stop at 32767, the largest signed 16-bit
    // value; streets and metro stations are limited upwards just by int.
    if (!ok[0] || !ok[1] || !ok[2] || !ok[3] || params.streets < 0 || params.housesPerStreet < 0 ||
        params.housesPerStreet > 32767 || params.metroStations < 0) {
        fprintf(stderr, "make_geodict: bad number\n");
        return 2;
    }

    SynthGeoLayout layout;
    QString error;
    const QString out = parser.positionalArguments().first();
    if (!WriteSynthGeoDictFile(out, SynthGeoCity(params), &layout, &error)) {
        fprintf(stderr, "make_geodict: %s\n", qPrintable(error));
        return 1;
    }
    printf("objects %zu, block %u bytes, lists at %u, houses at %u, file %u bytes\n", layout.recordOffsets.size(),
           layout.blockSize, layout.listsOffset, layout.buildingsOffset, layout.fileSize);
    return 0;
}
