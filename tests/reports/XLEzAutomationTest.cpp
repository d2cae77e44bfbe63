/*
 * Drives the workbook facade through its public calls, saves real files and checks what a separate
 * reader finds in them. One helper performs the facade's operations on two sheets and a chart
 * sheet; its result is read back cell by cell and also handed to an office suite for conversion.
 * Further tests cover refused arguments, column letters, fitted widths and the ways a workbook
 * ends: Release or destruction saves it into Reports and opens it, SaveAs writes where it is told,
 * Quit drops it. The last group hooks the file writer's steps to check their order, a failing
 * rename and a process killed in the middle of a save. Such hooks are process-wide and capture
 * locals, so a test that sets one takes it off before it ends.
 */
#include "support/WorkbookTestSupport.h"

#include "core/AtomicFile.h"
#include "core/Time32.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <functional>
#include <iterator>
#include <limits>
#include <vector>

namespace {

// Every operation of the facade once, on two sheets.
void WriteEveryOperation(CXLEzAutomation& xl)
{
    // A failed ASSERT leaves only this helper, not the test that called it; that test goes on to
    // save whatever was written.
    ASSERT_TRUE(xl.IsReady());
    EXPECT_TRUE(xl.SetCellText(1, 1, QStringLiteral("Заголовок")));
    EXPECT_TRUE(xl.SetCellBold(1, 1, true));
    EXPECT_TRUE(xl.SetCellFontSize(1, 1, 14));
    // The colour is a number with red in its lowest byte, so 255 is pure red; it reads back as the
    // ARGB text FFFF0000.
    EXPECT_TRUE(xl.SetCellFontColor(1, 1, 255));  // red
    EXPECT_TRUE(xl.SetCellNumber(2, 1, 12.5));
    EXPECT_TRUE(xl.SetCellNumberFormat(2, 1, QStringLiteral("0.00")));
    // Midnight and 18:00 of one local day, so the read-back values differ by exactly 0.75 of a
    // day: 42064 and 42064.75.
    EXPECT_TRUE(xl.SetCellDate(3, 1, CTime32(QDateTime(QDate(2015, 3, 1), QTime(0, 0)).toSecsSinceEpoch())));
    EXPECT_TRUE(xl.SetCellDate(4, 1, CTime32(QDateTime(QDate(2015, 3, 1), QTime(18, 0)).toSecsSinceEpoch())));
    // The Russian format letters must be translated on the way to the file, where the codes are
    // Latin: it reads back as dd:mm:yy hh:mm:ss.
    EXPECT_TRUE(xl.SetCellNumberFormat(4, 1, QStringLiteral("ДД:ММ:ГГ чч:мм:сс")));
    // Text that starts with an equals sign has to stay text; it must come back as a string cell,
    // not as a formula or the number 2.
    EXPECT_TRUE(xl.SetCellText(5, 1, QStringLiteral("=1+1")));

    EXPECT_TRUE(xl.SetCellText(1, 3, QStringLiteral("Объединено")));
    // Ranges go as first column, first row, last column, last row, so this is A3:E3.
    EXPECT_TRUE(xl.MergeCells(1, 3, 5, 3));
    // The alignment constants are negative numbers: -4108 reads back as center, and -4152 further
    // down as right.
    EXPECT_TRUE(xl.SetCellAlignment(1, 3, -4108));
    // Fill colours are palette indices, not RGB values: 8 reads back as 00FFFF, 38 as FF99CC and
    // 43 as 99CC00.
    EXPECT_TRUE(xl.SetCellInteriorColor(1, 5, 8));
    EXPECT_TRUE(xl.SetCellInteriorColor(2, 5, 38));
    EXPECT_TRUE(xl.SetCellInteriorColor(3, 5, 43));
    EXPECT_TRUE(xl.SetRangeBorders(1, 6, 3, 8));
    EXPECT_TRUE(xl.SetCellText(1, 9, QStringLiteral("две\nстроки")));
    EXPECT_TRUE(xl.SetCellWrapText(1, 9, true));
    EXPECT_TRUE(xl.SetCellAlignment(2, 9, -4152));
    // The cell given is the first one that scrolls, B3: column A and rows 1 and 2 stay in place.
    EXPECT_TRUE(xl.FreezePanes(2, 3, true));

    // Column F fitted before its long title, G after its long text.
    EXPECT_TRUE(xl.SetCellText(6, 10, QStringLiteral("ab")));
    EXPECT_TRUE(xl.AutoFitColumn(6));
    EXPECT_TRUE(xl.SetCellText(6, 9, QStringLiteral("a title far longer than the column's content")));
    EXPECT_TRUE(xl.SetCellText(7, 10, QStringLiteral("a text far longer than a column's default")));
    EXPECT_TRUE(xl.AutoFitColumn(7));

    for (int i = 0; i < 3; ++i)
    {
        // x in column A and y = x * x in column B, rows 12 to 14, the source of the series that
        // stays in the first chart.
        EXPECT_TRUE(xl.SetCellNumber(1, 12 + i, i));
        EXPECT_TRUE(xl.SetCellNumber(2, 12 + i, i * i));
    }
    EXPECT_TRUE(xl.AddChart(QStringLiteral("Скорость")));
    // This series exists only to be deleted. The chart must end up with the formulas of the next
    // one alone, so a deletion that did nothing would show as extra ranges. The eight numbers are
    // two ranges, x then y, each as column, row, column, row.
    EXPECT_TRUE(xl.AddChartSeries(QStringLiteral("дорога"), 1, 2, 1, 3, 2, 2, 2, 3, nullptr));
    EXPECT_TRUE(xl.DeleteChartSeries());
    EXPECT_TRUE(xl.AddChartSeries(QStringLiteral("v"), 1, 12, 1, 14, 2, 12, 2, 14, nullptr));
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::green);
    // The two factors scale the picture: 40 by 20 pixels at 0.5 come out as 20 by 10.
    EXPECT_TRUE(xl.InsertPicture(6, 2, image, 0.5, 0.5));

    // A new sheet becomes the current one, so the two numbers after it land in its A1 and B1 and
    // leave the first sheet's cells alone.
    EXPECT_TRUE(xl.AddWorksheet(QStringLiteral("Температура")));
    EXPECT_TRUE(xl.SetCellNumber(1, 1, 3));
    EXPECT_TRUE(xl.SetCellNumber(2, 1, 4));
    const QString strSheet = QStringLiteral("Температура");
    EXPECT_TRUE(xl.AddChartSheet());
    // A chart sheet has no cells of its own, so the series names the sheet its ranges are on; with
    // null, as in the first chart, they were on the sheet that held the chart.
    EXPECT_TRUE(xl.AddChartSeries(QStringLiteral("t"), 1, 1, 1, 1, 2, 1, 2, 1, &strSheet));
    EXPECT_TRUE(xl.SelectWorksheet(0));
}

} // namespace

TEST_F(WorkbookTest, EveryOperationReadsBack)
{
    CXLEzAutomation xl;
    WriteEveryOperation(xl);
    const QString path = Path(QStringLiteral("all.xlsx"));
    ASSERT_TRUE(xl.SaveAs(path, 51));
    EXPECT_TRUE(xl.Quit());

    const QJsonObject book = DumpWorkbook(path);
    // Stops here on an empty dump; otherwise each look-up below would fail with a default value
    // and hide the one cause.
    ASSERT_FALSE(book.isEmpty());
    EXPECT_EQ(book[QStringLiteral("sheetnames")].toArray().size(), 3);  // with the chart sheet
    const QJsonObject s = SheetOf(book, 0);
    EXPECT_EQ(s[QStringLiteral("name")].toString(), QStringLiteral("Лист1"));
    EXPECT_EQ(SheetOf(book, 1)[QStringLiteral("name")].toString(), QStringLiteral("Температура"));

    const QJsonObject a1 = CellOf(s, "A1");
    EXPECT_EQ(a1[QStringLiteral("v")].toString(), QStringLiteral("Заголовок"));
    EXPECT_EQ(a1[QStringLiteral("t")].toString(), QStringLiteral("s"));
    EXPECT_TRUE(a1[QStringLiteral("bold")].toBool());
    EXPECT_EQ(a1[QStringLiteral("size")].toDouble(), 14);
    // ARGB text: FF for opaque, then red, green and blue.
    EXPECT_EQ(a1[QStringLiteral("color")].toString(), QStringLiteral("FFFF0000"));
    const QJsonObject b1 = CellOf(s, "B1");
    EXPECT_EQ(b1[QStringLiteral("v")].toDouble(), 12.5);
    EXPECT_EQ(b1[QStringLiteral("t")].toString(), QStringLiteral("n"));
    EXPECT_EQ(b1[QStringLiteral("fmt")].toString(), QStringLiteral("0.00"));
    const QJsonObject c1 = CellOf(s, "C1");
    EXPECT_EQ(c1[QStringLiteral("t")].toString(), QStringLiteral("d"));
    // The day number of 2015-03-01 with no fraction, since the time is midnight. The format next
    // to it is the one a date gets when none is set.
    EXPECT_EQ(c1[QStringLiteral("v")].toDouble(), 42064);
    EXPECT_EQ(c1[QStringLiteral("fmt")].toString(), QStringLiteral("dd.mm.yyyy hh:mm:ss"));
    const QJsonObject d1 = CellOf(s, "D1");
    EXPECT_EQ(d1[QStringLiteral("v")].toDouble(), 42064.75);
    EXPECT_EQ(d1[QStringLiteral("fmt")].toString(), QStringLiteral("dd:mm:yy hh:mm:ss"));
    EXPECT_EQ(CellOf(s, "E1")[QStringLiteral("v")].toString(), QStringLiteral("=1+1"));
    EXPECT_EQ(CellOf(s, "E1")[QStringLiteral("t")].toString(), QStringLiteral("s"));

    EXPECT_EQ(s[QStringLiteral("merges")].toArray(), QJsonArray{QStringLiteral("A3:E3")});
    // Merging keeps the text in the top left cell, the one that stands for the whole range.
    EXPECT_EQ(CellOf(s, "A3")[QStringLiteral("v")].toString(), QStringLiteral("Объединено"));
    EXPECT_EQ(CellOf(s, "A3")[QStringLiteral("align")].toString(), QStringLiteral("center"));
    EXPECT_EQ(CellOf(s, "A5")[QStringLiteral("fill")].toString(), QStringLiteral("FF00FFFF"));
    EXPECT_EQ(CellOf(s, "B5")[QStringLiteral("fill")].toString(), QStringLiteral("FFFF99CC"));
    EXPECT_EQ(CellOf(s, "C5")[QStringLiteral("fill")].toString(), QStringLiteral("FF99CC00"));
    // left, right, top, bottom: thin between the columns, medium around.
    const auto border = [&](const char* a) {
        QStringList sides;
        for (const QJsonValue& v : CellOf(s, a)[QStringLiteral("border")].toArray())
            sides << v.toString();
        return sides.join(u',');
    };
    // Column edges inside the range are thin and its outline is medium, while rows inside have no
    // line between them: A6 lacks a bottom, the centre cell B7 has only its thin sides, and C8
    // closes the right and bottom of the outline.
    EXPECT_EQ(border("A6"), QStringLiteral("medium,thin,medium,"));
    EXPECT_EQ(border("B7"), QStringLiteral("thin,thin,,"));
    EXPECT_EQ(border("C8"), QStringLiteral("thin,medium,,medium"));
    EXPECT_TRUE(CellOf(s, "A9")[QStringLiteral("wrap")].toBool());
    EXPECT_EQ(CellOf(s, "B9")[QStringLiteral("align")].toString(), QStringLiteral("right"));
    EXPECT_EQ(s[QStringLiteral("freeze")].toString(), QStringLiteral("B3"));

    const QJsonObject widths = s[QStringLiteral("widths")].toObject();
    EXPECT_GT(widths[QStringLiteral("F")].toDouble(), 1);
    // The title in F9 came after the fit and is about 45 characters long; a width under 5 shows
    // that only "ab" was measured. G was fitted after its long text and must be wide.
    EXPECT_LT(widths[QStringLiteral("F")].toDouble(), 5);
    EXPECT_GT(widths[QStringLiteral("G")].toDouble(), 25);

    const QJsonObject parts = book[QStringLiteral("parts")].toObject();
    const QJsonObject chart1 = parts[QStringLiteral("xl/charts/chart1.xml")].toObject();
    EXPECT_TRUE(chart1[QStringLiteral("scatter")].toBool());
    EXPECT_EQ(chart1[QStringLiteral("legend")].toString(), QStringLiteral("r"));
    EXPECT_EQ(chart1[QStringLiteral("style")].toString(), QStringLiteral("lineMarker"));
    // Only the second series is left, with absolute ranges and a quoted sheet name. The first
    // one's rows 2 and 3 must not appear.
    EXPECT_EQ(chart1[QStringLiteral("formulas")].toArray(),
              (QJsonArray{QStringLiteral("'Лист1'!$A$12:$A$14"), QStringLiteral("'Лист1'!$B$12:$B$14")}));
    const QJsonObject chart2 = parts[QStringLiteral("xl/charts/chart2.xml")].toObject();
    // A range of one cell is still written with both ends.
    EXPECT_EQ(chart2[QStringLiteral("formulas")].toArray(),
              (QJsonArray{QStringLiteral("'Температура'!$A$1:$A$1"), QStringLiteral("'Температура'!$B$1:$B$1")}));
    bool bPicture = false, bChart = false;
    for (const QJsonValue& v : parts[QStringLiteral("xl/drawings/drawing1.xml")].toArray())
    {
        const QJsonObject a = v.toObject();
        if (a[QStringLiteral("kind")].toString() == QStringLiteral("pic"))
        {
            bPicture = true;
            // Anchors count columns and rows from 0, so column F is 5 and row 2 is 1.
            EXPECT_EQ(a[QStringLiteral("col")].toInt(), 5);  // F2
            EXPECT_EQ(a[QStringLiteral("row")].toInt(), 1);
            EXPECT_EQ(a[QStringLiteral("cx")].toInt(), 20 * 9525);  // half of 40 pixels
            EXPECT_EQ(a[QStringLiteral("cy")].toInt(), 10 * 9525);
        }
        else
        {
            bChart = true;
            // A to G are 0 to 6; the chart starts at 8, column I, which leaves H free between the
            // data and the chart.
            EXPECT_EQ(a[QStringLiteral("col")].toInt(), 8);  // right of the used columns A to G
        }
    }
    // The loop checks only what it finds, so these two flags make a missing picture or chart a
    // failure rather than a pass.
    EXPECT_TRUE(bPicture);
    EXPECT_TRUE(bChart);
}

// A fitted column's width is its widest line in the cell's own font: the widths are measured
// once per text and font in a workbook, so a text fitted before in another size or weight, or
// another text in the same font, must not lend its width. Each column of one workbook against
// the same cell alone in a workbook of its own.
TEST_F(WorkbookTest, FittedWidthsAreThoseOfEachCellsOwnFont)
{
    // One cell's content and font. The same record is written twice, once among all the others and
    // once alone, so both workbooks get identical calls.
    struct Case
    {
        const char* pszText;  // null: a date
        double dPoints;       // 0: the default size
        bool bBold;
    };
    // The order matters. Each text meets a font that was not measured for it before, and the first
    // case comes back at the end, when its width can be taken from an earlier measurement after
    // other fonts have been in use.
    const Case cases[] = {
        {"Ленинский проспект, 12", 0, false},
        {"Ленинский проспект, 12", 0, true},
        {"Ленинский проспект, 12", 16, false},
        {"Ленинский проспект, 12", 16, true},
        {"WWWWWWWWWW", 0, false},
        {"iiiiiiiiii", 0, false},
        {"iiiiiiiiii", 11, false},
        {nullptr, 0, false},
        {nullptr, 16, true},
        {"12345.678", 0, false},
        {"короткая\nстрока намного длиннее первой", 0, true},
        {"Ленинский проспект, 12", 0, false},
    };
    const CTime32 t(QDateTime(QDate(2015, 3, 1), QTime(18, 0)).toSecsSinceEpoch());
    // Font size and weight are set before the fit, since the fit measures the text in the font the
    // cell has at that moment. Each case gets its own column, and only row 2 is used, so nothing
    // else in the column can widen it.
    const auto write = [&](CXLEzAutomation& xl, int nColumn, const Case& c) {
        const QString strText = c.pszText ? QString::fromUtf8(c.pszText) : QString();
        if (!c.pszText)
        {
            EXPECT_TRUE(xl.SetCellDate(nColumn, 2, t));
        }
        else if (strText == QStringLiteral("12345.678"))
        {
            // This case goes in as a number, so its width is that of the number as the cell shows
            // it; the text serves only to pick the case.
            EXPECT_TRUE(xl.SetCellNumber(nColumn, 2, 12345.678));
        }
        else
        {
            EXPECT_TRUE(xl.SetCellText(nColumn, 2, strText));
        }
        // Case 0 points leaves the size untouched, which is what lets a default size be compared
        // with an explicit one.
        if (c.dPoints > 0)
        {
            EXPECT_TRUE(xl.SetCellFontSize(nColumn, 2, c.dPoints));
        }
        EXPECT_TRUE(xl.SetCellBold(nColumn, 2, c.bBold));
        EXPECT_TRUE(xl.AutoFitColumn(nColumn));
    };
    const auto widthOf = [](const QString& path, const QString& strColumn) {
        const QJsonObject book = DumpWorkbook(path);
        return SheetOf(book, 0)[QStringLiteral("widths")].toObject()[strColumn].toDouble();
    };

    CXLEzAutomation all;
    const int nCases = int(std::size(cases));
    // All cases share one workbook and so whatever it remembers of measured widths.
    for (int i = 0; i < nCases; ++i)
        write(all, i + 1, cases[i]);
    const QString strAll = Path(QStringLiteral("all.xlsx"));
    ASSERT_TRUE(all.SaveAs(strAll));
    EXPECT_TRUE(all.Quit());
    const QJsonObject widths = SheetOf(DumpWorkbook(strAll), 0)[QStringLiteral("widths")].toObject();

    std::vector<double> alone;
    for (int i = 0; i < nCases; ++i)
    {
        CXLEzAutomation one;
        // A fresh workbook has nothing remembered, so its column A is the reference width for this
        // case.
        write(one, 1, cases[i]);
        const QString strOne = Path(QStringLiteral("case%1.xlsx").arg(i));
        ASSERT_TRUE(one.SaveAs(strOne));
        EXPECT_TRUE(one.Quit());
        alone.push_back(widthOf(strOne, QStringLiteral("A")));
        EXPECT_GT(alone.back(), 1) << "case " << i;
        // Compared exactly, without a tolerance: the same text in the same font must give the same
        // number whether measured now or taken from before.
        EXPECT_EQ(widths[CXLEzAutomation::ColumnLetters(i + 1)].toDouble(), alone.back()) << "case " << i;
    }
    // The cases tell the fonts and texts apart: bold and larger type are wider, and the widest
    // line of the two counts.
    EXPECT_GT(alone[1], alone[0]);
    // Size 16 is wider than the default, and in the next check 16 bold is wider than 16 plain.
    EXPECT_GT(alone[2], alone[0]);
    EXPECT_GT(alone[3], alone[2]);
    // Ten W against ten i: the same count of characters and the same font, so a width reckoned
    // from length alone would make them equal.
    EXPECT_GT(alone[4], alone[5]);
    // An explicit 11 points measures the same as the default, so the default size is 11.
    EXPECT_EQ(alone[6], alone[5]);
    EXPECT_GT(alone[8], alone[7]);
    // The second line of the two-line text has 29 characters against 22 in the first case.
    // Measuring only the first, short line would make this fail.
    EXPECT_GT(alone[10], alone[0]);
    EXPECT_EQ(alone[11], alone[0]);
}

TEST_F(WorkbookTest, OfficeSuiteConvertsTheWorkbook)
{
    // The office suite is an optional tool, so its absence skips the test instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        GTEST_SKIP() << "libreoffice-calc-nogui is not installed (scripts/setup)";
    CXLEzAutomation xl;
    WriteEveryOperation(xl);
    const QString path = Path(QStringLiteral("all.xlsx"));
    ASSERT_TRUE(xl.SaveAs(path, 51));
    xl.Quit();

    QProcess p;
    // Error output joins standard output, so that one read shows the whole story in a failure
    // message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // A user profile of its own inside the test folder keeps the run apart from the user's
    // settings and from an office suite already open, which could otherwise take over the request.
    p.start(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + Path(QStringLiteral("office")),
                                        QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                        QStringLiteral("--outdir"), Dir(), path});
    ASSERT_TRUE(p.waitForFinished(300000));
    const QByteArray output = p.readAll();
    EXPECT_EQ(p.exitCode(), 0) << output.constData();
    // The exit code is not taken as enough: the output is searched for an error too, and the PDF
    // must be there with more than 1000 bytes.
    EXPECT_FALSE(output.contains("Error")) << output.constData();
    EXPECT_GT(QFileInfo(Path(QStringLiteral("all.pdf"))).size(), 1000) << output.constData();
}

TEST_F(WorkbookTest, Refusals)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case is one call, or a short run of calls, that has to return false. Limits are tried
    // one step past the end: column 16385, row 1048577, a text of 32768 characters, palette index
    // 57, a sheet name of 32 characters. The two merges overlap in the single cell C2, and the
    // taken name differs from the default sheet's only in letter case.
    const struct
    {
        const char* what;
        std::function<bool(CXLEzAutomation&)> call;
    } cases[] = {
        {"empty text", [](CXLEzAutomation& x) { return x.SetCellText(1, 1, QString()); }},
        {"column 0", [](CXLEzAutomation& x) { return x.SetCellText(0, 1, QStringLiteral("a")); }},
        {"row 0", [](CXLEzAutomation& x) { return x.SetCellNumber(1, 0, 1); }},
        {"column past the last", [](CXLEzAutomation& x) { return x.SetCellText(16385, 1, QStringLiteral("a")); }},
        {"row past the last", [](CXLEzAutomation& x) { return x.SetCellNumber(1, 1048577, 1); }},
        {"NaN", [nan](CXLEzAutomation& x) { return x.SetCellNumber(1, 1, nan); }},
        {"infinity", [inf](CXLEzAutomation& x) { return x.SetCellNumber(1, 1, -inf); }},
        {"long text", [](CXLEzAutomation& x) { return x.SetCellText(1, 1, QString(32768, u'x')); }},
        {"merge rows reversed", [](CXLEzAutomation& x) { return x.MergeCells(1, 3, 5, 2); }},
        {"merge columns reversed", [](CXLEzAutomation& x) { return x.MergeCells(5, 1, 1, 2); }},
        {"merge at 0", [](CXLEzAutomation& x) { return x.MergeCells(0, 1, 2, 2); }},
        {"overlapping merge", [](CXLEzAutomation& x) { return x.MergeCells(1, 1, 3, 2) && x.MergeCells(3, 2, 4, 4); }},
        {"borders rows reversed", [](CXLEzAutomation& x) { return x.SetRangeBorders(1, 3, 5, 2); }},
        {"borders at 0", [](CXLEzAutomation& x) { return x.SetRangeBorders(1, 0, 2, 2); }},
        {"sheet index = count", [](CXLEzAutomation& x) { return x.SelectWorksheet(1); }},
        {"sheet index -1", [](CXLEzAutomation& x) { return x.SelectWorksheet(-1); }},
        {"series before a chart", [](CXLEzAutomation& x) { return x.AddChartSeries(QStringLiteral("s"), 1, 1, 1, 2, 2, 1, 2, 2, nullptr); }},
        {"align column 0", [](CXLEzAutomation& x) { return x.SetCellAlignment(0, 5, -4108); }},
        {"unknown alignment", [](CXLEzAutomation& x) { return x.SetCellAlignment(1, 5, 7); }},
        {"colour index 57", [](CXLEzAutomation& x) { return x.SetCellInteriorColor(1, 1, 57); }},
        {"picture at row 0", [](CXLEzAutomation& x) { return x.InsertPicture(1, 0, QImage(2, 2, QImage::Format_RGB32), 1, 1); }},
        {"sheet name with :", [](CXLEzAutomation& x) { return x.SetWorksheetName(QStringLiteral("a:b")); }},
        {"sheet name of 32", [](CXLEzAutomation& x) { return x.SetWorksheetName(QString(32, u'л')); }},
        {"empty sheet name", [](CXLEzAutomation& x) { return x.SetWorksheetName(QString()); }},
        {"taken sheet name", [](CXLEzAutomation& x) { return x.AddWorksheet(QStringLiteral("лист1")); }},
        {"after Quit", [](CXLEzAutomation& x) { x.Quit(); return x.SetCellText(1, 1, QStringLiteral("a")); }},
    };
    for (const auto& c : cases)
    {
        // A new workbook for each case, so that no refusal depends on what an earlier case left.
        // Its single sheet has index 0, which makes index 1 the first one out of range.
        CXLEzAutomation xl;
        EXPECT_TRUE(xl.SetCellText(1, 1, QStringLiteral("kept")));
        EXPECT_FALSE(c.call(xl)) << c.what;
        // Without Quit the destructor would save and open a workbook for each case, and the check
        // after the loop would find them.
        xl.Quit();
    }
    EXPECT_TRUE(hooks->opened.isEmpty());

    // A refused name leaves the sheet added, current and named by the workbook; refused cells
    // leave what was there.
    CXLEzAutomation xl;
    // Thirty-one characters is the longest name accepted. Renaming the first sheet also frees its
    // default name, which the sheet added next then takes.
    EXPECT_TRUE(xl.SetWorksheetName(QString(31, u'л')));
    EXPECT_FALSE(xl.AddWorksheet(QStringLiteral("x/y")));
    EXPECT_TRUE(xl.SetCellText(1, 1, QStringLiteral("on the new sheet")));
    // Three refused writes on a filled cell: A1 must still hold its text when read back, so a
    // refusal may not clear the cell first.
    EXPECT_FALSE(xl.SetCellText(1, 1, QString()));
    EXPECT_FALSE(xl.SetCellNumber(1, 1, nan));
    EXPECT_FALSE(xl.SetCellText(1, 1, QString(40000, u'x')));
    // The last row and column are the sheet's.
    EXPECT_TRUE(xl.SetCellNumber(16384, 1048576, 7));
    const QString path = Path(QStringLiteral("refused.xlsx"));
    ASSERT_TRUE(xl.SaveAs(path));
    xl.Quit();
    const QJsonObject book = DumpWorkbook(path);
    // The second sheet is there although AddWorksheet returned false, under the default name
    // instead of the refused one.
    EXPECT_EQ(book[QStringLiteral("sheetnames")].toArray(), (QJsonArray{QString(31, u'л'), QStringLiteral("Лист1")}));
    EXPECT_EQ(CellOf(SheetOf(book, 1), "A1")[QStringLiteral("v")].toString(), QStringLiteral("on the new sheet"));
    // Column 16384 is XFD, and the largest address the sheet allows must survive the round trip.
    EXPECT_EQ(CellOf(SheetOf(book, 1), "XFD1048576")[QStringLiteral("v")].toDouble(), 7);
}

TEST_F(WorkbookTest, ColumnLetters)
{
    // Letters count in base 26 without a zero, so the steps come after Z and ZZ: 26 is Z, 27 is
    // AA, 702 = 26 * 26 + 26 is ZZ, 703 is AAA. The last column, 16384 = 24 * 676 + 6 * 26 + 4, is
    // XFD.
    const struct
    {
        int column;
        const char* letters;
    } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}, {16384, "XFD"}};
    for (const auto& c : cases)
        EXPECT_EQ(CXLEzAutomation::ColumnLetters(c.column), QLatin1String(c.letters)) << c.column;
    // Column first, then row, as in the other calls.
    EXPECT_EQ(CXLEzAutomation::CellAddress(3, 12), QStringLiteral("C12"));

    // In ranges too: a merge from AA to BA.
    CXLEzAutomation xl;
    EXPECT_TRUE(xl.SetCellText(27, 1, QStringLiteral("wide")));
    EXPECT_TRUE(xl.MergeCells(27, 1, 53, 1));
    // The range AZ2:BA2 crosses from one first letter to the next. Its outline puts medium on the
    // left side of AZ2, index 0 of the border array, and on the right side of BA2, index 1.
    EXPECT_TRUE(xl.SetRangeBorders(52, 2, 53, 2));
    const QString path = Path(QStringLiteral("letters.xlsx"));
    ASSERT_TRUE(xl.SaveAs(path));
    xl.Quit();
    const QJsonObject s = SheetOf(DumpWorkbook(path), 0);
    EXPECT_EQ(s[QStringLiteral("merges")].toArray(), QJsonArray{QStringLiteral("AA1:BA1")});
    EXPECT_EQ(CellOf(s, "AZ2")[QStringLiteral("border")].toArray()[0].toString(), QStringLiteral("medium"));
    EXPECT_EQ(CellOf(s, "BA2")[QStringLiteral("border")].toArray()[1].toString(), QStringLiteral("medium"));
}

TEST_F(WorkbookTest, ReleasedWorkbookIsSavedIntoReportsAndOpened)
{
    {
        // No Release and no Quit: leaving the scope has to save and open the workbook by itself.
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("первый"));
    }
    QString second;
    {
        CXLEzAutomation xl;
        xl.SetWorksheetName(QStringLiteral("Маршрут"));
        xl.SetCellText(1, 1, QStringLiteral("второй"));
        EXPECT_TRUE(xl.Release(&second));
        // After Release the object is spent, and its destructor must not save again; the count of
        // two opened files below would show a third.
        EXPECT_FALSE(xl.IsReady());
    }
    {
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("ушёл"));
        // Quit drops the workbook, so this one adds neither an opened file nor one in Reports.
        xl.Quit();
    }
    ASSERT_EQ(hooks->opened.size(), 2);
    EXPECT_TRUE(hooks->messages.isEmpty());
    // A workbook whose sheet was never renamed gets the general report name, followed by eight
    // digits of date and six of time. A renamed sheet lends its own name, as the second path
    // shows.
    const QRegularExpression first(QStringLiteral("/Reports/Отчет-\\d{8}-\\d{6}\\.xlsx$"));
    EXPECT_TRUE(first.match(hooks->opened[0]).hasMatch()) << qPrintable(hooks->opened[0]);
    EXPECT_EQ(hooks->opened[1], second);
    EXPECT_TRUE(second.startsWith(Dir() + QStringLiteral("/Reports/Маршрут-"))) << qPrintable(second);
    EXPECT_EQ(CellOf(SheetOf(DumpWorkbook(hooks->opened[0]), 0), "A1")[QStringLiteral("v")].toString(), QStringLiteral("первый"));
    // Nothing but the two workbooks: no part file left aside.
    EXPECT_EQ(QDir(Path(QStringLiteral("Reports"))).entryList(QDir::Files).size(), 2);

    // The same name in the same second does not overwrite.
    QString a, b;
    {
        // Both are alive at once with the same sheet name and released one after the other,
        // normally within one second, so both ask for the same file name.
        CXLEzAutomation x1, x2;
        x1.SetWorksheetName(QStringLiteral("Тот же"));
        x2.SetWorksheetName(QStringLiteral("Тот же"));
        x1.Release(&a);
        x2.Release(&b);
    }
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));
    // The clock may tick between the two releases, and then no suffix is due. With one, b has an
    // extra dash field: dropping the time from a and the time and "2.xlsx" from b leaves the same
    // name and date. Without one the two sides differ and the check is passed over.
    if (QFileInfo(a).lastModified().toSecsSinceEpoch() == QFileInfo(b).lastModified().toSecsSinceEpoch() &&
        a.section(u'-', 0, -2) == b.section(u'-', 0, -3))
    {
        EXPECT_TRUE(b.endsWith(QStringLiteral("-2.xlsx"))) << qPrintable(b);
    }
}

TEST_F(WorkbookTest, TheReportsFolderMadeByTheFirstReportIsSyncedIntoTheStartFolder)
{
    // The folder syncs, in order: the first report makes "Reports" and syncs it into the start
    // folder before its workbook goes in; the next one finds it there.
    QStringList synced;
    // The hook sees each step of the file writer with its target; returning 0 lets the step go on
    // as usual, so this one only takes notes.
    SetAtomicIoFaultHook([&](EAtomicIo op, const QString& target) {
        if (op == EAtomicIo::syncDir)
            synced << target;
        return 0;
    });
    QString first, second;
    {
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("a"));
        EXPECT_TRUE(xl.Release(&first));
    }
    {
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("b"));
        EXPECT_TRUE(xl.Release(&second));
    }
    // Taken off before the check: the hook refers to a local list and would outlive it.
    SetAtomicIoFaultHook(nullptr);
    // The folder appears once, before the first workbook. Each entry is the path given to the sync
    // step, so the workbooks are listed by their own names.
    EXPECT_EQ(synced, (QStringList{Path(QStringLiteral("Reports")), first, second}));
}

TEST_F(WorkbookTest, AFailedSaveFailsAndAFileNoProgramOpensIsToldWhereItIs)
{
    // "Reports" is a file: no folder can be made there.
    WriteFileBytes(Path(QStringLiteral("Reports")), "not a folder");
    QString path;
    {
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("a"));
        // The save fails, yet the path is still filled in, because the message has to name the
        // place where the report should have gone.
        EXPECT_FALSE(xl.Release(&path));
    }
    // Exactly one message: the destructor that runs after the failed Release must not try and
    // report a second time.
    ASSERT_EQ(hooks->messages.size(), 1);
    EXPECT_TRUE(hooks->messages[0].contains(QDir::toNativeSeparators(path))) << qPrintable(hooks->messages[0]);
    EXPECT_TRUE(hooks->opened.isEmpty());

    // SaveAs into a folder that is not there.
    hooks->messages.clear();
    {
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("a"));
        EXPECT_FALSE(xl.SaveAs(Path(QStringLiteral("missing/book.xlsx"))));
        // Quit ends the workbook here. Its destructor would otherwise save into Reports, still a
        // plain file at this point, and add another message.
        xl.Quit();
    }
    ASSERT_EQ(hooks->messages.size(), 1);
    EXPECT_TRUE(hooks->messages[0].contains(QStringLiteral("missing/book.xlsx"))) << qPrintable(hooks->messages[0]);
    EXPECT_TRUE(QDir(Dir()).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());

    // No program opens the file: no failure, the place is told, and Yes opens its folder.
    QFile::remove(Path(QStringLiteral("Reports")));
    // From here on the save works and only the opening fails, which calls for a question instead
    // of an error message.
    hooks->bOpenerWorks = false;
    for (const int nAnswer : {IDNO, IDYES})
    {
        // The hooks collect across rounds, so the lists are emptied before each answer.
        hooks->messages.clear();
        hooks->asked.clear();
        hooks->opened.clear();
        hooks->nAnswer = nAnswer;
        {
            CXLEzAutomation xl;
            xl.SetCellText(1, 1, QStringLiteral("a"));
            // True although nothing could open the file: the result tells of the save, and the
            // report is on disk.
            EXPECT_TRUE(xl.Release(&path));
        }
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_TRUE(hooks->messages.isEmpty()) << qPrintable(hooks->messages.join(u'\n'));
        ASSERT_EQ(hooks->asked.size(), 1);
        EXPECT_EQ(hooks->asked[0], QStringLiteral("Отчет сохранен в файле %1\nПрограмма для открытия таких файлов не "
                                                  "найдена. Открыть папку с отчетом?")
                                       .arg(QDir::toNativeSeparators(path)));
        // The failed attempt to open the workbook is recorded as well, so its path comes first in
        // both rounds; Yes adds the folder that holds it.
        const QStringList want = nAnswer == IDYES ? QStringList{path, QFileInfo(path).absolutePath()} : QStringList{path};
        EXPECT_EQ(hooks->opened, want);
    }
}

TEST_F(WorkbookTest, SaveAsReplacesAWorkbookWhole)
{
    const QString path = Path(QStringLiteral("book.xlsx"));
    WriteFileBytes(path, "old");
    CXLEzAutomation xl;
    xl.SetCellText(1, 1, QStringLiteral("new"));
    ASSERT_TRUE(xl.SaveAs(path));
    xl.Quit();
    EXPECT_EQ(CellOf(SheetOf(DumpWorkbook(path), 0), "A1")[QStringLiteral("v")].toString(), QStringLiteral("new"));
    // Hidden files are listed too, so an aside file with a leading dot would not go unnoticed.
    EXPECT_EQ(QDir(Dir()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".part")).size(), 0);
}

TEST_F(WorkbookTest, SaveGoesThroughTheAtomicWriter)
{
    const QString path = Path(QStringLiteral("book.xlsx"));
    WriteFileBytes(path, "old");
    // The steps the save takes on its target, in order; a failing swap keeps the old file.
    QStringList steps;
    bool bFailRename = true;
    SetAtomicIoFaultHook([&](EAtomicIo op, const QString& target) {
        // Writes are left out because their number depends on the size of the workbook and the way
        // it is buffered; the other steps come once per save.
        if (target != path || op == EAtomicIo::write || op == EAtomicIo::shortWrite)
            return 0;
        steps << QString::number(int(op));
        // A value other than 0 makes the step fail with that error code. Only the rename fails,
        // and only until the flag is turned off, so the new file is already complete aside when
        // the save breaks down.
        return op == EAtomicIo::rename && bFailRename ? EIO : 0;
    });
    {
        CXLEzAutomation xl;
        xl.SetCellText(1, 1, QStringLiteral("new"));
        EXPECT_FALSE(xl.SaveAs(path));
        // The target is touched by the rename alone, so its old bytes must still be there.
        EXPECT_EQ(ReadFileBytes(path), QByteArray("old"));
        // No aside file stays; the log beside it tells of the failed save.
        QStringList left = QDir(Dir()).entryList(QDir::Files | QDir::Hidden);
        left.removeAll(QStringLiteral("Orvo.log"));
        EXPECT_EQ(left, QStringList{QStringLiteral("book.xlsx")});
        bFailRename = false;
        steps.clear();
        // The same workbook is saved again: a failed SaveAs must leave it whole and usable. The
        // steps were cleared just before, so the list holds this second save alone.
        EXPECT_TRUE(xl.SaveAs(path));
        xl.Quit();
    }
    SetAtomicIoFaultHook(nullptr);
    // Created aside, synced, closed, renamed over the target, the folder synced.
    const QStringList expected{QString::number(int(EAtomicIo::create)), QString::number(int(EAtomicIo::sync)),
                               QString::number(int(EAtomicIo::close)), QString::number(int(EAtomicIo::rename)),
                               QString::number(int(EAtomicIo::syncDir))};
    // The order is what protects the file. Syncing before the rename keeps a crash from leaving
    // the new name on unwritten data, and syncing the folder last makes the rename itself lasting.
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(CellOf(SheetOf(DumpWorkbook(path), 0), "A1")[QStringLiteral("v")].toString(), QStringLiteral("new"));
}

// The child of the next test: saves a workbook and is killed by itself in the middle of the save,
// when the whole file lies aside and has not been swapped in.
TEST(WorkbookKillChild, SaveKilledAtItsSync)
{
    // The variable is set only by the parent test, so in an ordinary run of the suite this test is
    // skipped and kills nothing.
    const QByteArray dir = qgetenv("ORVO_WORKBOOK_KILL_DIR");
    if (dir.isEmpty())
        GTEST_SKIP() << "run by KilledSaveLeavesNothingAfterTheNextSave";
    // SIGKILL cannot be caught, so no destructor or exit handler gets to tidy up, much as with a
    // power cut seen from the process. At the sync step the data is written but the rename has not
    // come yet.
    SetAtomicIoFaultHook([](EAtomicIo op, const QString&) {
        if (op == EAtomicIo::sync)
            ::raise(SIGKILL);
        return 0;
    });
    CXLEzAutomation xl;
    for (int r = 1; r <= 2000; ++r)
        xl.SetCellNumber(1, r, r);
    xl.SaveAs(QString::fromLocal8Bit(dir) + QStringLiteral("/killed.xlsx"));
    // Reached only if the save came through without a sync step; the parent would then see a
    // normal exit too.
    ADD_FAILURE() << "not killed";
}

TEST_F(WorkbookTest, KilledSaveLeavesNothingAfterTheNextSave)
{
    // A folder of its own, so that the listings below can be compared as a whole, with no log or
    // other test file in them.
    const QString dir = Path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dir));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORVO_WORKBOOK_KILL_DIR"), dir);
    child.setProcessEnvironment(env);
    // The test program starts itself again with a filter that picks the child test alone. The link
    // is resolved first, so the child gets the real path of this executable.
    child.start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                {QStringLiteral("--gtest_filter=WorkbookKillChild.SaveKilledAtItsSync")});
    // Its id while it runs: a finished process has none any more (0).
    ASSERT_TRUE(child.waitForStarted(60000));
    const qint64 nChild = child.processId();
    ASSERT_GT(nChild, 0);
    ASSERT_TRUE(child.waitForFinished(60000));
    // Death by a signal counts as a crash exit. A normal exit means the kill never happened, and
    // the child's output then tells why.
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().constData();
    const QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1) << qPrintable(left.join(u' '));
    // The aside file carries the target's name with a suffix, and the target itself must not
    // exist: the kill came before the swap.
    EXPECT_TRUE(left[0].startsWith(QStringLiteral("killed.xlsx.orvo-")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/killed.xlsx")));
    // Leftovers of earlier versions' saves: one of the dead child, one of a live process (init).
    const QString dead = QStringLiteral("old.xlsx.%1-1.part").arg(nChild);
    // The name holds the id of the child, which has finished and been waited for, so no process
    // stands behind it. Process 1 is always running on Linux, which makes the other file one that
    // may still be in use.
    WriteFileBytes(dir + u'/' + dead, "half");
    WriteFileBytes(dir + QStringLiteral("/other.xlsx.1-1.part"), "in progress");

    CXLEzAutomation xl;
    xl.SetCellText(1, 1, QStringLiteral("next"));
    ASSERT_TRUE(xl.SaveAs(dir + QStringLiteral("/next.xlsx")));
    xl.Quit();
    // Saving a different workbook in the same folder clears both leftovers of the dead process,
    // killed.xlsx's aside file and the .part with its id, and keeps the file of the live one. The
    // listing is sorted by name, so the order is fixed.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("next.xlsx"), QStringLiteral("other.xlsx.1-1.part")}));
}
