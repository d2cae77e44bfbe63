// make_demo_workspace: writes the demo workspace (DemoWorkspace.h) into a folder.
//
//   make_demo_workspace [--small] [--days N] [--now UNIXTIME] <folder>
//
// Start the program in the folder with XDG_CONFIG_HOME=<folder>/config after setting the
// service address ([Orvo] GisServer of config/QEL/Orvo.ini).

#include "tools/DemoWorkspace.h"

#include "core/Log.h"
#include "core/Time32.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Writes the demo workspace: a city, vehicles with their history, settings.");
    parser.addHelpOption();
    const QCommandLineOption smallOption("small", "A small city with a few days of history.");
    const QCommandLineOption daysOption("days", "Days of history (default 21).", "days");
    const QCommandLineOption nowOption("now", "End of the history as Unix time (default: now).", "time");
    parser.addOptions({smallOption, daysOption, nowOption});
    parser.addPositionalArgument("folder", "The workspace folder to fill.");
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
    {
        fprintf(stderr, "make_demo_workspace: one folder expected\n");
        return 2;
    }
    DemoWorkspaceParams params = parser.isSet(smallOption) ? DemoWorkspaceParams::Small() : DemoWorkspaceParams();
    bool ok = true;
    if (parser.isSet(daysOption))
        params.historyDays = parser.value(daysOption).toInt(&ok);
    if (ok && parser.isSet(nowOption))
        params.now = parser.value(nowOption).toLongLong(&ok);
    if (!ok || params.historyDays < 0 || params.historyDays > 150)
    {
        fprintf(stderr, "make_demo_workspace: bad --days or --now\n");
        return 2;
    }
    if (params.now)
    {
        // The data files place their days around the program's clock: it must agree.
        const int32_t now = int32_t(params.now);
        CTime32::SetClock([now] { return now; });
    }
    // The log of the database's classes goes with the workspace, as the program's own does.
    QDir().mkpath(parser.positionalArguments().first());
    g_strLogFile = QDir(parser.positionalArguments().first()).filePath(QStringLiteral("Orvo.log"));
    QElapsedTimer timer;
    timer.start();
    QString error;
    if (!WriteDemoWorkspace(parser.positionalArguments().first(), params, &error))
    {
        fprintf(stderr, "make_demo_workspace: %s\n", qPrintable(error));
        return 1;
    }
    printf("demo workspace written to %s in %.1f s\n", qPrintable(parser.positionalArguments().first()),
           double(timer.elapsed()) / 1000.0);
    return 0;
}
