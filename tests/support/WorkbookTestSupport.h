#pragma once
// Workbooks of the tests read back by a real reader: tests/support/dump_workbook.py (openpyxl)
// prints what it finds as JSON.

#include "dialogs/DialogHooks.h"
#include "reports/XLEzAutomation.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

// The system's interpreter: its openpyxl is the Debian package.
inline QString SystemPython()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
}

// The workbook as the reader sees it; an empty object (and a test failure) when it cannot read it.
inline QJsonObject DumpWorkbook(const QString& path)
{
    QProcess p;
    p.start(SystemPython(), {QStringLiteral("-B"), QStringLiteral(ORVO_SOURCE_DIR "/tests/support/dump_workbook.py"), path});
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    {
        ADD_FAILURE() << "dump_workbook.py failed on " << qPrintable(path) << ": " << p.readAllStandardError().constData();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

inline QJsonObject SheetOf(const QJsonObject& book, int n)
{
    return book[QStringLiteral("sheets")].toArray()[n].toObject();
}

inline QJsonObject CellOf(const QJsonObject& sheet, const char* address)
{
    return sheet[QStringLiteral("cells")].toObject()[QLatin1String(address)].toObject();
}

// Released workbooks go into the folder's "Reports"; their opening and the messages are recorded.
class ScopedWorkbookHooks
{
public:
    explicit ScopedWorkbookHooks(const QString& dir)
    {
        EnsureTestApp<QApplication>("test_reports");
        CXLEzAutomation::CHooks hooks;
        hooks.strStartDir = dir;
        hooks.fnOpen = [this](const QString& path) {
            opened << path;
            return bOpenerWorks;
        };
        hooks.fnMessage = [this](const QString& text) { messages << text; };
        hooks.fnAsk = [this](const QString& text) {
            asked << text;
            return nAnswer;
        };
        CXLEzAutomation::SetHooks(hooks);
    }
    ~ScopedWorkbookHooks() { CXLEzAutomation::SetHooks({}); }

    QStringList opened;
    QStringList messages;
    QStringList asked;
    int nAnswer = IDNO;
    bool bOpenerWorks = true;
};

// Each test in its own folder, with the hooks above.
class WorkbookTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        hooks = std::make_unique<ScopedWorkbookHooks>(Dir());
    }
    void TearDown() override
    {
        hooks.reset();
        TempDirTest::TearDown();
    }

    std::unique_ptr<ScopedWorkbookHooks> hooks;
};
