/*
 * Builds the world in which the report selection page is tested: SetUp writes a database of three
 * groups and one vehicle's history, opens it and stands ready to capture workbooks. A test hands a
 * page to Run, which shows it in a modal sheet and passes the sheet to a step, so the checks on
 * the live page happen inside that step. The static helpers find items by text, turn them into
 * click points and read back state images or collected vehicle ids. Tree states change with the
 * click itself, while the collected ids follow later, so tests wait for the ids.
 */
#pragma once
// The report selection page's tests: a tracking database of three vehicle groups, the page run in
// its sheet through the dialog script, and the tree's items and check boxes.

#include "support/WorkbookTestSupport.h"

#include "support/RoverFileFixture.h"
#include "support/GpsDbTestSupport.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "reports/ReportSelectPg.h"
#include "support/DialogScript.h"
#include "ui/TreeCursor.h"

#include <QDir>
#include <QTest>
#include <cmath>

// Google Test finds this overload through QString's namespace, so a failed comparison shows
// readable text instead of a list of characters.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline QByteArray ShownRover(uint32_t id, const QByteArray& name, uint32_t check)
{
    VehicleRow row;
    row.id = id;
    row.name = name;
    row.check = check;
    return VehicleRecord(18, row);
}

class ReportSelectPageTest : public GpsDbTest
{
protected:
    void SetUp() override
    {
        GpsDbTest::SetUp();
        workbookHooks = std::make_unique<ScopedWorkbookHooks>(Dir());
        // On the map: Car, Van and Jeep.
        FirmsContent c;
        // The checks leave G1 mixed, G2 fully shown and G3 not shown, so a page without a preset
        // has all three state images in its tree.
        c.firms = {Group(1, "G1", {ShownRover(17, "Car", 1), ShownRover(5, "Bus", 0)}),
                   Group(2, "G2", {ShownRover(42, "Van", 1), ShownRover(43, "Jeep", 1)}),
                   Group(3, "G3", {ShownRover(50, "Truck", 0)})};
        QDir().mkpath(DataDir());
        WriteCarData();
        m_pDb = std::make_unique<CGpsDb>(&m_map, nullptr);
        QString error;
        ASSERT_TRUE(OpenWith(*m_pDb, FirmsFile(c), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        // Google Test runs TearDown even when SetUp skips or fails, and a derived SetUp may skip
        // before the database is made, so the pointer can be null here.
        if (m_pDb)
            m_pDb->StopHttpEngine(true);
        m_pDb.reset();
        workbookHooks.reset();
        GpsDbTest::TearDown();
    }

    // The Car drives at 100 km/h from 08:05 to 08:07 on 1 March 2015, else at 40.
    void WriteCarData()
    {
        fixture::File f;
        f.id = 17;
        f.entries = fixture::CalendarSlots(fixture::LocalTime(2015, 3, 1), 5, 10);
        const int32_t t0 = fixture::LocalTime(2015, 3, 1, 8);
        std::vector<fixture::Rec> recs;
        for (int m = 0; m <= 30; ++m)
        {
            fixture::Rec r;
            r.t = t0 + 60 * m;
            r.lat = fixture::Pack(55, 45.0);
            r.lon = fixture::Pack(37, 30.0 + 0.01 * m);
            r.x = 100 + m;
            r.y = 200;
            // Speeds are stored in hundredths of a knot: 100 km/h / 1.852 * 100 rounds to 5400,
            // and 40 km/h to 2160.
            r.v1 = uint16_t(std::lround((m == 5 || m == 6 ? 100.0 : 40.0) / 1.852 * 100));
            recs.push_back(r);
        }
        // The interval is half-open, so a slot ending exactly at 08:00 does not get the records;
        // all 31, from 08:00 to 08:30, go into the slot that contains 08:00.
        for (fixture::Slot& s : f.entries)
            if (s.t0 <= t0 && t0 < s.t1)
                s.block = fixture::Block(2, recs, {});
        f.tFirst = recs.front().t;
        f.tLast = recs.back().t;
        WriteFileBytes(CGpsRoverFile::GetFileName(DataDir(), 17, false), fixture::Write(f));
    }

    // Runs the page in the report sheet; step gets the sheet once it shows.
    int Run(CReportSelectPg& page, std::function<void(CPropertySheet&)> step)
    {
        page.SetDb(m_pDb.get());
        CPropertySheet sheet(QStringLiteral("Формирование отчета"));
        sheet.AddPage(&page);
        // The step is registered first because DoModal blocks until the sheet closes; each step
        // therefore ends by pressing OK or Cancel.
        script.OnOpen([step](QDialog* pDlg) {
            auto* pSheet = qobject_cast<CPropertySheet*>(pDlg);
            ASSERT_NE(pSheet, nullptr);
            step(*pSheet);
        });
        const int nResult = sheet.DoModal();
        // The page belongs to the caller and is read after Run returns, so it is taken out before
        // the sheet is destroyed.
        sheet.RemovePage(&page);
        return nResult;
    }

    // The state images of the tree in pre-order.
    static std::vector<int> States(CReportSelectPg& page)
    {
        std::vector<int> a;
        std::function<void(const CTreeCursor&)> walk = [&](const CTreeCursor& item) {
            for (CTreeCursor i = item; i; i = i.GetNext())
            {
                a.push_back(i.GetStateImage());
                walk(i.GetChild());
            }
        };
        walk(page.GetTree()->GetRootItem());
        return a;
    }
    static CTreeCursor Item(CReportSelectPg& page, const char* text)
    {
        // Depth-first search for the whole text; the first match wins, and an empty cursor comes
        // back if there is none.
        std::function<CTreeCursor(const CTreeCursor&)> find = [&](const CTreeCursor& item) -> CTreeCursor {
            for (CTreeCursor i = item; i; i = i.GetNext())
            {
                if (i.GetText() == QString::fromUtf8(text))
                    return i;
                if (CTreeCursor found = find(i.GetChild()))
                    return found;
            }
            return {};
        };
        return find(page.GetTree()->GetRootItem());
    }
    // A point on the item's check box, in the viewport.
    static QPoint CheckPoint(CReportSelectPg& page, const CTreeCursor& item)
    {
        // Scrolling comes first because it also opens collapsed parents; an item under a closed
        // group has an empty rectangle.
        page.GetTree()->scrollToItem(item.GetItem());
        const QRect rc = page.GetTree()->visualItemRect(item.GetItem());
        return QPoint(rc.left() + 6, rc.center().y());
    }
    static bool Click(CReportSelectPg& page, const CTreeCursor& item)
    {
        return page.OnTreeClick(CheckPoint(page, item));
    }
    // Keeps the order of the page's list, so comparisons with expected ids depend on order too.
    static std::vector<uint32_t> RoverIds(const CReportSelectPg& page)
    {
        std::vector<uint32_t> a;
        for (const CGpsRoverInfo* p : page.GetValues().aRovers)
            a.push_back(p->m_nID);
        return a;
    }
    // The page collects the ticked vehicles after the click.
    static bool WaitForRovers(CReportSelectPg& page, const std::vector<uint32_t>& ids)
    {
        return QTest::qWaitFor([&] { return RoverIds(page) == ids; });
    }

    // Declared before the database, which holds a pointer to it, so that it is destroyed after it.
    FakeGpsMap m_map;
    std::unique_ptr<CGpsDb> m_pDb;
    std::unique_ptr<ScopedWorkbookHooks> workbookHooks;
    CDialogScript script;
    ScopedClock clock{fixture::LocalTime(2015, 3, 10, 12)};
};
