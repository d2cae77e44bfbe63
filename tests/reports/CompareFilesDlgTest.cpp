// The data-file comparison dialog over small data files, driven through the dialog test hook
// offscreen, its workbooks read back.

#include "support/WorkbookTestSupport.h"

#include "support/RoverFileFixture.h"

#include "core/Ellipsoid.h"
#include "history/MapEpoch.h"
#include "reports/CompareFilesDlg.h"
#include "support/DialogScript.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <map>

using namespace fixture;

namespace {

// proj's UTM easting and northing of a position in its zone.
bool ProjUtm(double lon, double lat, int zone, double& e, double& n)
{
    // Runs the external proj program as an independent reference. A program that can't be started,
    // runs over a minute or exits with an error gives false and leaves e and n untouched. Four
    // decimals on output are finer than the millimetre the test allows.
    QProcess p;
    p.start(QStringLiteral("proj"), {QStringLiteral("-f"), QStringLiteral("%.4f"), QStringLiteral("+proj=utm"),
                                     QStringLiteral("+zone=%1").arg(zone), QStringLiteral("+ellps=WGS84")});
    // Longitude goes first, which is the order proj reads by default. Twelve significant digits
    // leave about ten decimals for 37.6 degrees, far below a millimetre on the ground.
    p.write(QByteArray::number(lon, 'g', 12) + ' ' + QByteArray::number(lat, 'g', 12) + '\n');
    // Ends proj's input. Without it proj would go on waiting for more positions and the wait below
    // would run into its timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return false;
    // proj separates the two numbers with a tab and ends with a line break. simplified() turns
    // these into single spaces and trims the ends, so that the split gives the plain numbers.
    const QList<QByteArray> parts = p.readAllStandardOutput().simplified().split(' ');
    if (parts.size() < 2)
        return false;
    e = parts[0].toDouble();
    n = parts[1].toDouble();
    return true;
}

// Each test writes its data files with WriteData, registers with a CDialogScript what is to happen
// in the dialog, and then calls DoModal, which blocks until that handler closes the dialog. The
// workbooks are collected in hooks->opened in the order of the comparisons and are read back once
// the dialog is gone.
class CompareFilesTest : public WorkbookTest
{
protected:
    // A record with a position, by default at 55°45' N, 37°36' E. Passing another lonMin moves
    // only the place, as 36.5 does for a record that has to differ in its easting and northing.
    static Rec FixAt(int32_t t, uint16_t v1, uint16_t v2, double lonMin = 36.0)
    {
        Rec r;
        r.t = t;
        r.lat = Pack(55, 45.0);
        r.lon = Pack(37, lonMin);
        r.x = r.y = 7;
        r.v1 = v1;
        r.v2 = v2;
        return r;
    }
    // A record without a position: the longitude field carries the event's kind instead of a
    // coordinate, and the latitude is left as Rec sets it.
    static Rec EventAt(int32_t t, uint8_t kind, uint16_t v1, uint16_t v2 = 0)
    {
        Rec r;
        r.t = t;
        r.lon = kind;
        r.v1 = v1;
        r.v2 = v2;
        return r;
    }
    // A data file of the records, one block per calendar day.
    QString WriteData(const char* name, const std::vector<Rec>& recs)
    {
        File f;
        f.id = 77;
        // The slots are calendar days of the time zone in force during the call, so the same
        // records are split differently when a test switches the zone first.
        f.entries = CalendarSlots(now, 20, 25);
        for (Slot& s : f.entries)
        {
            std::vector<Rec> day;
            // The end of a slot is exclusive, so a record at exactly midnight goes into the day
            // that begins then and not into both. A record outside all slots is left out of the
            // file. The order of recs is kept within the day, so callers pass the records sorted
            // by time.
            for (const Rec& r : recs)
                if (s.t0 <= r.t && r.t < s.t1)
                    day.push_back(r);
            if (day.empty())
                continue;
            s.block = Block(2, day);
            for (const Rec& r : day)
            {
                // Zero stands for "no record yet": the first record sets the start, and later ones
                // can only move it back.
                f.tFirst = f.tFirst ? std::min(f.tFirst, r.t) : r.t;
                f.tLast = std::max(f.tLast, r.t);
            }
        }
        const QString path = Path(QLatin1String(name));
        WriteFileBytes(path, Write(f));
        return path;
    }

    // Fills the dialog's fields and presses OK; the dialog stays open.
    static void Run(QDialog* p, const QString& f1, const QString& f2, int32_t t0, int32_t t1)
    {
        p->findChild<QLineEdit*>(QStringLiteral("edtFile1"))->setText(f1);
        p->findChild<QLineEdit*>(QStringLiteral("edtFile2"))->setText(f2);
        // The dates and times are split in the time zone in force, the one the caller's LocalTime
        // values were made in. A zone switched between the two would shift the period.
        const QDateTime d0 = QDateTime::fromSecsSinceEpoch(t0), d1 = QDateTime::fromSecsSinceEpoch(t1);
        p->findChild<QDateEdit*>(QStringLiteral("dtpStartDate"))->setDate(d0.date());
        p->findChild<QTimeEdit*>(QStringLiteral("dtpStartTime"))->setTime(d0.time());
        p->findChild<QDateEdit*>(QStringLiteral("dtpEndDate"))->setDate(d1.date());
        p->findChild<QTimeEdit*>(QStringLiteral("dtpEndTime"))->setTime(d1.time());
        // click() runs the dialog's OK handling before it returns, so callers can check the
        // message boxes and start the next comparison right after Run.
        p->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }

    // The workbook of the last comparison.
    QJsonObject LastSheet()
    {
        if (hooks->opened.isEmpty())
        {
            // ASSERT macros return without a value and can't be used in a function that returns
            // one, so the failure is recorded here and an empty sheet handed back.
            ADD_FAILURE() << "no workbook";
            return {};
        }
        return SheetOf(DumpWorkbook(hooks->opened.back()), 0);
    }
    static QJsonValue V(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("v")]; }
    static QString Fill(const QJsonObject& s, const char* a) { return CellOf(s, a)[QStringLiteral("fill")].toString(); }
    // One side of a cell's border: 0 left, 1 right, 2 top, 3 bottom.
    static QString Border(const QJsonObject& s, const char* a, int side)
    {
        // at() gives an undefined value when the cell has no such side, and its toString() is
        // empty. A cell without a frame thus compares equal to QString().
        const QJsonArray sides = CellOf(s, a)[QStringLiteral("border")].toArray();
        return sides.at(side).toString();
    }
    static double Serial(int32_t t) { return CXLEzAutomation::DateSerial(CTime32(t)); }
    // One row, columns A to K, reduced to its layout: text stays as it is, a blank cell becomes an
    // empty string and any other value becomes "#". Numbers and dates are checked separately, cell
    // by cell.
    static QStringList Row(const QJsonObject& s, int r)
    {
        QStringList out;
        for (int c = 1; c <= 11; ++c)
        {
            const QJsonValue v = CellOf(s, qPrintable(CXLEzAutomation::CellAddress(c, r)))[QStringLiteral("v")];
            out << (v.isNull() || v.isUndefined() ? QString() : v.isString() ? v.toString() : QStringLiteral("#"));
        }
        return out;
    }

    // Members are initialised in the order they are declared, so the zone has to stay ahead of
    // now, the clock and the days, whose local times depend on it.
    ScopedTimeZone zone{"Europe/Moscow"};
    const int32_t now = LocalTime(2024, 3, 20, 12);
    ScopedClock clock{now};
    const int32_t d1 = LocalTime(2024, 3, 10), d2 = LocalTime(2024, 3, 11), d3 = LocalTime(2024, 3, 12),
                  d4 = LocalTime(2024, 3, 13);
};

} // namespace

TEST_F(CompareFilesTest, DifferencesDayByDay)
{
    // The records at 08:00 on the first and third day are the same in both files and must not be
    // listed. The second day has a record only here, which has to give a single "Whole day" row.
    const QString a = WriteData("first.rvr", {FixAt(d1 + 8 * 3600, 1000, 0x8000 | 45),
                                              EventAt(d1 + 9 * 3600, 12, uint16_t(int16_t(-55))),
                                              FixAt(d1 + 10 * 3600, 1000, 0x8000 | 45), FixAt(d2 + 8 * 3600, 0, 0),
                                              FixAt(d3 + 8 * 3600, 500, 0x8000 | 90)});
    const QString b = WriteData("second.rvr", {FixAt(d1 + 8 * 3600, 1000, 0x8000 | 45),
                                               EventAt(d1 + 9 * 3600, 12, uint16_t(int16_t(-60))),
                                               FixAt(d1 + 10 * 3600, 2000, 45, 36.5),  // speed, azimuth bit, place
                                               FixAt(d3 + 8 * 3600, 500, 0x8000 | 90),
                                               FixAt(d3 + 15 * 3600, 300, 0x8000 | 180),  // the tail
                                               EventAt(d3 + 15 * 3600 + 1800, 48, 7, 9),
                                               FixAt(d4 + 8 * 3600, 1, 1)});  // after the period
    // A byte for byte copy under another name. QFile::copy doesn't overwrite and returns false if
    // the target exists, hence the assertion.
    const QString same = Path(QStringLiteral("same.rvr"));
    ASSERT_TRUE(QFile::copy(a, same));
    const QByteArray bytesA = ReadFileBytes(a), bytesB = ReadFileBytes(b);

    CDialogScript script;
    script.OnOpen([&](QDialog* p) {
        // 12:00 on the first day to 11:00 on the third compares three whole days.
        Run(p, a, b, d1 + 12 * 3600, d3 + 11 * 3600);
        // The second before the fourth day begins, so the period is again exactly three days. This
        // comparison makes the second workbook.
        Run(p, a, same, d1, d4 - 1);
        EXPECT_TRUE(p->isVisible());  // stays open after OK
        p->done(IDCANCEL);
    });
    CCompareFilesDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(script.Boxes(), QStringList{});
    // Has to stop the test on failure, as both workbooks are taken by index below.
    ASSERT_EQ(hooks->opened.size(), 2);
    const QJsonObject s = SheetOf(DumpWorkbook(hooks->opened[0]), 0);
    const QJsonObject t = SheetOf(DumpWorkbook(hooks->opened[1]), 0);

    const QString W = QStringLiteral("Whole day");
    const QString T = GetEpochTypeName(12), K48 = GetEpochTypeName(48);
    const std::vector<QStringList> rows = {
        {"first", "", "", "", "", "", "second", "", "", "", ""},
        {"Время", "Восток", "Север", "Скорость", "Азимут", "", "Время", "Восток", "Север", "Скорость", "Азимут"},
        {"#", T, "#", "", "", "", "#", T, "#", "", ""},
        {"#", "#", "#", "#", "#", "", "#", "#", "#", "#", ""},
        {"#", W, "", "", "", "", "", "", "", "", ""},
        {"", "", "", "", "", "", "#", "#", "#", "#", "#"},
        {"", "", "", "", "", "", "#", K48, "#", "#", ""},
        {"", "", "", "", "", "", "", "", "", "", ""},
    };
    // Sheet rows count from 1. The last expected row is blank, which shows that the list ends
    // after row 7 and that the record of the fourth day stayed out.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Row(s, int(i) + 1), rows[i]) << "row " << i + 1;

    // Dates and their format; the fill of records without position.
    EXPECT_DOUBLE_EQ(V(s, "A3").toDouble(), Serial(d1 + 9 * 3600));
    EXPECT_EQ(CellOf(s, "A3")[QStringLiteral("t")].toString(), QStringLiteral("d"));
    EXPECT_EQ(CellOf(s, "A3")[QStringLiteral("fmt")].toString(), QStringLiteral("dd:mm:yy hh:mm:ss"));
    EXPECT_EQ(CellOf(s, "G4")[QStringLiteral("fmt")].toString(), QStringLiteral("dd:mm:yy hh:mm:ss"));
    EXPECT_TRUE(Fill(s, "A3").endsWith(QStringLiteral("00FFFF"))) << qPrintable(Fill(s, "A3"));
    EXPECT_TRUE(Fill(s, "B3").endsWith(QStringLiteral("00FFFF")));
    EXPECT_TRUE(Fill(s, "H7").endsWith(QStringLiteral("00FFFF")));
    EXPECT_TRUE(Fill(s, "A4").isEmpty());
    // The event's value is a signed number of tenths kept in an unsigned field: -55 is stored as
    // 65481 and must come back as -5.5, not as 6548.1.
    EXPECT_DOUBLE_EQ(V(s, "C3").toDouble(), -5.5);
    EXPECT_DOUBLE_EQ(V(s, "I3").toDouble(), -6.0);
    // The "Whole day" row carries the midnight that begins the day, not the 08:00 of the record in
    // it.
    EXPECT_DOUBLE_EQ(V(s, "A5").toDouble(), Serial(d2));
    EXPECT_DOUBLE_EQ(V(s, "G6").toDouble(), Serial(d3 + 15 * 3600));
    EXPECT_EQ(V(s, "I7").toDouble(), 7);
    EXPECT_EQ(V(s, "J7").toDouble(), 9);
    // Speed in km/h and the azimuth only with its flag bit.
    EXPECT_NEAR(V(s, "D4").toDouble(), 18.52, 1e-9);
    // The stored speed counts hundredths of a knot: 1000 is 10 knots, times 1.852 gives 18.52
    // km/h, and 2000 gives 37.04.
    EXPECT_NEAR(V(s, "J4").toDouble(), 37.04, 1e-9);
    EXPECT_EQ(V(s, "E4").toDouble(), 45);
    // The flag bit is taken off and leaves 180. In row 4 the second file's 45 lacks that bit, so
    // K4 is blank in the expected rows above.
    EXPECT_EQ(V(s, "K6").toDouble(), 180);
    // UTM as proj has it, to the millimetre.
    for (const auto& [cell, rec] : {std::pair{"B4", FixAt(0, 0, 0)}, std::pair{"H4", FixAt(0, 0, 0, 36.5)}})
    {
        CEpochFullData e;
        e.lat = rec.lat;
        e.lon = rec.lon;
        const CMapEpoch m = CMapEpoch::FromFullData(e);
        double east = 0, north = 0;
        // Longitudes 37.6 and about 37.608 both lie in UTM zone 37, which spans 36 to 42 degrees
        // east.
        ASSERT_TRUE(ProjUtm(m.lon, m.lat, 37, east, north));
        const QByteArray c(cell);
        EXPECT_NEAR(V(s, c.constData()).toDouble(), east, 0.001) << cell;
        // The northing stands one column to the right of the easting: "B4" becomes "C4" and "H4"
        // becomes "I4". This holds for single-letter columns only.
        const QByteArray n = QByteArray(1, char(c[0] + 1)) + c.mid(1);
        EXPECT_NEAR(V(s, n.constData()).toDouble(), north, 0.001) << cell;
    }
    // Frames, merges and the frozen panes.
    EXPECT_EQ(s[QStringLiteral("freeze")].toString(), QStringLiteral("K2"));
    const QJsonArray merges = s[QStringLiteral("merges")].toArray();
    EXPECT_TRUE(merges.contains(QStringLiteral("A1:E1")) && merges.contains(QStringLiteral("G1:K1")));
    EXPECT_EQ(Border(s, "A1", 0), QStringLiteral("medium"));
    EXPECT_EQ(Border(s, "A3", 2), QStringLiteral("medium"));
    EXPECT_EQ(Border(s, "K7", 3), QStringLiteral("medium"));
    EXPECT_EQ(Border(s, "K8", 0), QString());

    // Identical files: the names and the headings only.
    EXPECT_EQ(Row(t, 1)[6], QStringLiteral("same"));
    EXPECT_EQ(Row(t, 2)[0], QStringLiteral("Время"));
    // QStringList(11) is eleven empty strings, the form Row gives a blank row.
    EXPECT_EQ(Row(t, 3), QStringList(11));
    EXPECT_EQ(t[QStringLiteral("freeze")].toString(), QStringLiteral("K2"));

    // The files are only read.
    EXPECT_EQ(ReadFileBytes(a), bytesA);
    EXPECT_EQ(ReadFileBytes(b), bytesB);
}

TEST_F(CompareFilesTest, UnreadableFilesWrongPeriodsAndAFullSheet)
{
    const QString good = WriteData("good.rvr", {FixAt(d1 + 3600, 1, 1), FixAt(d1 + 7200, 1, 1), FixAt(d1 + 9000, 1, 1)});
    const QString other = WriteData("other.rvr", {FixAt(d1 + 60, 2, 2)});
    const QString shortFile = Path(QStringLiteral("short.rvr"));
    // The length is given because the bytes contain zeros, at which a plain C string would end.
    WriteFileBytes(shortFile, QByteArray("\x04\0\0", 3));
    const QString garbage = Path(QStringLiteral("garbage.rvr"));
    WriteFileBytes(garbage, QByteArray(4096, '\x7f'));
    const QString missing = Path(QStringLiteral("missing.rvr"));
    // Lists the names in the test's directory without the log, which may appear or not while the
    // dialog works.
    const auto files = [this] {
        QStringList names = QDir(Dir()).entryList(QDir::Files, QDir::Name);
        names.removeAll(QStringLiteral("Orvo.log"));
        return names;
    };
    const QStringList before = files();

    struct Case
    {
        QString f1, f2;
        int32_t t0, t1;
        QString box;
    };
    // The bad file is put now on the first, now on the second side beside a good one, so the
    // message has to name the right one. The last case ends one second after the midnight that
    // follows the fixed clock's day.
    const std::vector<Case> cases = {
        {missing, good, d1, d2, "Не удалось открыть файл данных " + QDir::toNativeSeparators(missing)},
        {good, shortFile, d1, d2, "Не удалось открыть файл данных " + QDir::toNativeSeparators(shortFile)},
        {garbage, good, d1, d2, "Не удалось открыть файл данных " + QDir::toNativeSeparators(garbage)},
        {good, good, d2, d1, "Период задан неправильно: конец периода должен быть позже начала."},
        {good, good, d1, LocalTime(2024, 3, 21, 0, 0, 1), "Неправильная дата конца периода."},
    };
    // Declared ahead of the script because the handler changes its m_nLastRow while the dialog is
    // open.
    CCompareFilesDlg dlg;
    {
        CDialogScript script;
        script.OnOpen([&](QDialog* p) {
            for (const Case& c : cases)
            {
                // All cases run in the same open dialog, so the boxes of the case before have to
                // go before this one's single box is compared.
                script.ClearBoxes();
                Run(p, c.f1, c.f2, c.t0, c.t1);
                EXPECT_EQ(script.Boxes(), QStringList{c.box}) << qPrintable(c.box);
            }
            EXPECT_TRUE(hooks->opened.isEmpty());
            // Tomorrow 00:00 itself is allowed.
            script.ClearBoxes();
            Run(p, good, other, d1, LocalTime(2024, 3, 21));
            EXPECT_EQ(script.Boxes(), QStringList{});
            // A sheet of four rows takes the headings and two records, then stops, told.
            dlg.m_nLastRow = 4;
            // The files share no time: 00:01 is in the second, 01:00, 02:00 and 02:30 are in the
            // first. Rows 3 to 6 would be needed, so the limit leaves 00:01 in row 3 on the right
            // and 01:00 in row 4 on the left.
            Run(p, good, other, d1, d2);
            EXPECT_EQ(script.Boxes(), QStringList{QStringLiteral("Лист заполнен: сравнение остановлено на строке 4.")});
            p->done(IDCANCEL);
        });
        dlg.DoModal();
    }
    // Only the two accepted runs made a workbook; LastSheet reads the later one, cut off at row 4.
    ASSERT_EQ(hooks->opened.size(), 2);
    const QJsonObject s = LastSheet();
    EXPECT_FALSE(V(s, "G3").isNull());
    EXPECT_FALSE(V(s, "A4").isNull());
    EXPECT_TRUE(V(s, "A5").isNull());
    // Nothing was renamed, created or changed beside the workbooks.
    EXPECT_EQ(files(), before);
    EXPECT_EQ(ReadFileBytes(garbage), QByteArray(4096, '\x7f'));
}

TEST_F(CompareFilesTest, DefaultPeriodAndBrowse)
{
    const QString good = WriteData("picked.rvr", {FixAt(d1 + 3600, 1, 1)});
    CDialogScript script;
    script.OnOpen([&](QDialog* p) {
        auto* dlg = static_cast<CCompareFilesDlg*>(p);
        EXPECT_EQ(p->windowTitle(), QStringLiteral("Compare rover files"));
        // Today, 00:00:00 to 23:59:59.
        EXPECT_EQ(p->findChild<QDateEdit*>(QStringLiteral("dtpStartDate"))->date(), QDate(2024, 3, 20));
        EXPECT_EQ(p->findChild<QTimeEdit*>(QStringLiteral("dtpStartTime"))->time(), QTime(0, 0, 0));
        EXPECT_EQ(p->findChild<QDateEdit*>(QStringLiteral("dtpEndDate"))->date(), QDate(2024, 3, 20));
        EXPECT_EQ(p->findChild<QTimeEdit*>(QStringLiteral("dtpEndTime"))->time(), QTime(23, 59, 59));
        EXPECT_TRUE(dlg->GetPeriod());
        EXPECT_EQ(dlg->m_tStart.GetTime(), LocalTime(2024, 3, 20));
        EXPECT_EQ(dlg->m_tEnd.GetTime(), LocalTime(2024, 3, 20, 23, 59, 59));
        // The click opens the file dialog modally and returns only after the second handler below
        // has accepted it. That handler must therefore be registered before DoModal, and after
        // this one, as the dialogs open in that order.
        p->findChild<QPushButton*>(QStringLiteral("btnBrowse2"))->click();
        EXPECT_EQ(p->findChild<QLineEdit*>(QStringLiteral("edtFile2"))->text(), good);
        EXPECT_EQ(dlg->m_strFile2, good);
        p->done(IDCANCEL);
    });
    script.OnOpen([&](QDialog* p) {
        auto* fd = qobject_cast<QFileDialog*>(p);
        ASSERT_NE(fd, nullptr);
        EXPECT_EQ(fd->nameFilters(), (QStringList{QStringLiteral("Data files (*.rvr)"), QStringLiteral("All files (*.*)")}));
        EXPECT_EQ(fd->defaultSuffix(), QStringLiteral("rvr"));
        fd->selectFile(good);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(fd, "accept");
    });
    CCompareFilesDlg dlg;
    dlg.DoModal();
}

// Two files holding the same records, each written under another time zone (its day slots are
// its writer's days), compared under a third: the records are met by their own times, so the
// reader's days hold the same records on both sides and only the one record that differs is
// listed, once. Four days around the American clock change.
TEST_F(CompareFilesTest, FilesWrittenUnderOtherZonesCompareByTheirRecordsTimes)
{
    const char* const zones[] = {"Europe/Berlin", "America/New_York", "Australia/Sydney", "Europe/Moscow"};
    const int32_t tBase = 1709942400;  // 09.03.2024 00:00 UTC
    std::vector<Rec> recs;
    // The records reach beyond the compared days in every zone: 9 March begins in Sydney at tBase
    // minus 11 hours, and 12 March ends in New York four hours into the fifth day. A step of 97
    // minutes doesn't divide a day, so the records fall differently around each midnight.
    for (int32_t t = tBase - 12 * 3600; t < tBase + 5 * 86400; t += 97 * 60)
        recs.push_back(FixAt(t, uint16_t(t / 60 % 3000), 0x8000 | 90));
    // One record only in the second file, half an hour past midnight in Sydney on the 11th.
    std::vector<Rec> more = recs;
    // 13:30 UTC on the 10th, still the 10th in Berlin, New York and Moscow. It falls between two
    // steps of the series, 2970 minutes after its start, so no other record has this time.
    const int32_t tOnly = tBase + 86400 + 13 * 3600 + 1800;
    more.push_back(FixAt(tOnly, 777, 0x8000 | 10));
    // The extra record was appended last but belongs in the middle, and WriteData keeps the order
    // it is given.
    std::sort(more.begin(), more.end(), [](const Rec& a, const Rec& b) { return a.t < b.t; });

    std::vector<std::pair<QString, QString>> files;
    for (size_t i = 0; i < std::size(zones); ++i)
    {
        QString a, b;
        {
            // The zone holds only to the end of this block, so each file gets the day slots of its
            // own writer.
            ScopedTimeZone w(zones[i]);
            a = WriteData(qPrintable(QStringLiteral("a%1.rvr").arg(i)), recs);
        }
        {
            // The remainder wraps around: the last pair is written under Moscow and Berlin.
            ScopedTimeZone w(zones[(i + 1) % std::size(zones)]);
            b = WriteData(qPrintable(QStringLiteral("b%1.rvr").arg(i)), more);
        }
        files.emplace_back(a, b);
    }
    for (const char* reader : zones)
    {
        SCOPED_TRACE(std::string("read under ") + reader);
        ScopedTimeZone r(reader);
        // Emptied for each reader, so that workbook i belongs to file pair i.
        hooks->opened.clear();
        CDialogScript script;
        script.OnOpen([&](QDialog* p) {
            // The period's ends are worked out here under the reader's zone, so each reader
            // compares its own four calendar days. For New York the 10th has only 23 hours.
            for (const auto& [a, b] : files)
                Run(p, a, b, LocalTime(2024, 3, 9), LocalTime(2024, 3, 12, 23, 59, 59));
            p->done(IDCANCEL);
        });
        CCompareFilesDlg dlg;
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(script.Boxes(), QStringList{});
        ASSERT_EQ(hooks->opened.size(), qsizetype(files.size()));
        for (size_t i = 0; i < files.size(); ++i)
        {
            SCOPED_TRACE(std::string("written under ") + zones[i] + " and " + zones[(i + 1) % std::size(zones)]);
            const QJsonObject s = SheetOf(DumpWorkbook(hooks->opened[qsizetype(i)]), 0);
            EXPECT_EQ(Row(s, 2)[0], QStringLiteral("Время"));
            // Blank on the left and filled on the right: the record is missing from the first
            // file. Row 4 has to be blank, or a record was listed twice or put into different days
            // on the two sides.
            EXPECT_EQ(Row(s, 3), (QStringList{"", "", "", "", "", "", "#", "#", "#", "#", "#"}));
            EXPECT_DOUBLE_EQ(V(s, "G3").toDouble(), Serial(tOnly));
            EXPECT_EQ(Row(s, 4), QStringList(11));
        }
    }
}
