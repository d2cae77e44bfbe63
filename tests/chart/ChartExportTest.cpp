// The export of the primary curves into a workbook, read back by openpyxl.

#include "ChartTestSupport.h"
#include "support/WorkbookTestSupport.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QProcess>

namespace {

// The path travels as a separate argument, so it needs no quoting inside the script. An empty
// string means that Python did not start, took over 60 seconds or failed.
QString ChartXml(const QString& path)
{
    QProcess p;
    p.start(SystemPython(), {QStringLiteral("-c"),
                             QStringLiteral("import sys, zipfile; "
                                            "sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read('xl/charts/chart1.xml').decode())"),
                             path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

TEST_F(ChartTest, ExportWritesColumnsPerPrimaryCurveAndAChartSheet)
{
    // Must exist before the command runs, since the test finds the exported workbook through what
    // the hooks record.
    ScopedWorkbookHooks hooks(Dir());
    chart->AddCurve(1, QStringLiteral("Скорость"), {{100, 1.5}, {200, 2.5}, {300, 3.5}}, 1, 0, 0xFF0000, false, true);
    chart->AddCurve(3, QStringLiteral("Топливо"), {{100, 40}, {400, 45}}, 2, 0, 0x0000FF, false, true);
    // Differs from the others in the flag before last, which puts it on the right axis and should
    // keep it out of the export.
    chart->AddCurve(4, QStringLiteral("Справа"), {{100, 7}, {400, 8}}, 2, 0, 0x00FF00, true, true);
    // The command the chart answers, as any sender reaches it.
    ASSERT_TRUE(QMetaObject::invokeMethod(chart, "OnExportToSpreadsheet"));
    // Stops the test here if nothing was opened, because opened[0] is read below.
    ASSERT_EQ(hooks.opened.size(), 1);
    EXPECT_TRUE(hooks.messages.isEmpty());

    const QJsonObject book = DumpWorkbook(hooks.opened[0]);
    ASSERT_FALSE(book.isEmpty());
    EXPECT_EQ(book[QStringLiteral("sheetnames")].toArray().size(), 2);  // the cells and the chart sheet
    const QJsonObject s = SheetOf(book, 0);
    EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("Лист1"));
    // Each curve takes two columns, x then y, from row 1 with no heading row: the first fills A
    // and B, the second C and D.
    const struct
    {
        const char* pszCell;
        double v;
    } cells[] = {{"A1", 100}, {"B1", 1.5}, {"A3", 300}, {"B3", 3.5}, {"C1", 100}, {"D1", 40}, {"C2", 400}, {"D2", 45}};
    for (const auto& c : cells)
    {
        EXPECT_EQ(CellOf(s, c.pszCell)[QStringLiteral("v")].toDouble(), c.v) << c.pszCell;
        EXPECT_EQ(CellOf(s, c.pszCell)[QStringLiteral("t")].toString(), QStringLiteral("n")) << c.pszCell;
    }
    // The second curve has two points to the first one's three, and its columns are not padded to
    // match.
    EXPECT_TRUE(CellOf(s, "C3").isEmpty());
    EXPECT_TRUE(CellOf(s, "E1").isEmpty());  // the right axis's curves stay out

    const QJsonObject chart1 = book[QStringLiteral("parts")].toObject()[QStringLiteral("xl/charts/chart1.xml")].toObject();
    EXPECT_TRUE(chart1[QStringLiteral("scatter")].toBool());
    // Ranges follow each curve's own length, rows 1 to 3 and 1 to 2, with x before y.
    EXPECT_EQ(chart1[QStringLiteral("formulas")].toArray(),
              (QJsonArray{QStringLiteral("'Лист1'!$A$1:$A$3"), QStringLiteral("'Лист1'!$B$1:$B$3"),
                          QStringLiteral("'Лист1'!$C$1:$C$2"), QStringLiteral("'Лист1'!$D$1:$D$2")}));
    const QString xml = ChartXml(hooks.opened[0]);
    // Finding these names also proves the XML was read; on an empty string the absence check below
    // would pass by itself.
    EXPECT_TRUE(xml.contains(QStringLiteral("Скорость")));
    EXPECT_TRUE(xml.contains(QStringLiteral("Топливо")));
    EXPECT_FALSE(xml.contains(QStringLiteral("Справа")));
}

} // namespace
