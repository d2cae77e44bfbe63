/*
 * Lets tests press the reports button or choose a report command, answer the real dialogs, and see
 * what would have been built without building it. InstallMore adds the report pane to the program
 * before it runs, and SetUp then swaps the builder functions for lambdas. Each lambda calls
 * Record, which starts m_call afresh and counts the call, and some add fields of their own
 * afterwards. The replaced builders stay in m_real, so a test can put one back. Dialog steps have
 * to be queued before Reports is called, because the click runs the dialogs.
 */
#pragma once
// The running program of the tree command tests with the report pane and the report commands on
// its panel, as main installs them; the builders are probes that record what they were given.

#include "support/TreeCommandsFixture.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "reports/ReportCommands.h"
#include "reports/ReportPane.h"
#include "reports/VisitsReport.h"
#include "trackdb/GpsCtrlPt.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

class ReportCommandsTest : public TreeCommandsTest
{
protected:
    // The factories and hooks are copies, so what InstallReportPane adds to them takes effect
    // through the two setters at the end.
    void InstallMore(COrvoApp& app) override
    {
        CMainFrame::CPaneFactories panes = app.GetPaneFactories();
        CAppHooks hooks = app.GetHooks();
        InstallReportPane(panes, hooks, app);
        app.SetPaneFactories(panes);
        app.SetHooks(hooks);
    }

    void SetUp() override
    {
        TreeCommandsTest::SetUp();
        if (HasFatalFailure())
            return;
        CReportCommands* p = ReportCommandsOf(Panel());
        ASSERT_NE(p, nullptr);
        m_pCommands = p;
        // Saved before the probes are assigned below; later it would hold the probes themselves.
        m_real = p->m_builders;
        // Must be a reference: assigning to a copy would leave the command with its real builders.
        CReportBuilders& b = p->m_builders;
        b.fnDetailedBatch = [this](CGpsDlg&, const CReportBuilders::Rovers& a, const CGpsCondition& q) {
            Record("batch", a, q);
        };
        b.fnGroupRun = [this](const CReportBuilders::Rovers& a, const CGpsCondition& q, bool bByDays) {
            Record("summary", a, q);
            // Set after Record, which resets m_call and would wipe it. The same order holds in the
            // other probes.
            m_call.nFlags = bByDays;
        };
        b.fnGroupRunHtml = [this](const CGpsFirmInfo& group, const CGpsCondition& q) {
            Record("group", {}, q);
            m_call.pGroup = &group;
        };
        b.fnCtrlPtVisits = [this](const CCtrlPtVisitsParams& params, const CGpsDb&) {
            // This builder gets its period as two bare times, which are wrapped in a query so that
            // Record can take them.
            CGpsCondition q;
            q.tFrom = params.tFrom;
            q.tTo = params.tTo;
            Record("visits", params.aRovers, q);
            m_call.aControls = params.aControlIds;
        };
        b.fnSpeedExceeding = [this](const CReportBuilders::Rovers& a, const CGpsCondition& q, bool bUse, double d) {
            Record("speeding", a, q);
            m_call.nFlags = bUse;
            m_call.dLimit = d;
        };
        b.fnEvents = [this](CGpsDlg&, const CReportBuilders::Rovers& a, const CGpsCondition& q, int nEvents) {
            Record("events", a, q);
            m_call.nFlags = nEvents;
        };
        b.fnShowReport = [this](const QString& strTitle, const CTreeCursor& vehicleItem, const CTreeCursor& historyItem,
                                CGpsCondition* pQuery, const CGpsRoute* pRoute) {
            // The query is dereferenced here, so this builder must be given one.
            Record("detailed", {}, *pQuery);
            m_call.strTitle = strTitle;
            m_call.vehicleItem = vehicleItem;
            m_call.historyItem = historyItem;
            m_call.pQuery = pQuery;
            m_call.pRoute = pRoute;
        };
    }

    struct CCall
    {
        QString strBuilder;
        std::vector<CGpsRoverInfo*> aRovers;
        CTime32 tFrom, tTo;
        // Holds the by-days flag, the use-limit flag or the event mask, depending on the builder.
        // The -1 shows that the builder passed none.
        int nFlags = -1;
        double dLimit = 0;
        std::vector<int32_t> aControls;
        // The pointers in this record are borrowed from the program's data and hold for as long as
        // the nodes live.
        const CGpsFirmInfo* pGroup = nullptr;
        QString strTitle;
        CTreeCursor vehicleItem, historyItem;
        CGpsCondition* pQuery = nullptr;
        const CGpsRoute* pRoute = nullptr;
    };
    void Record(const char* psz, const std::vector<CGpsRoverInfo*>& a, const CGpsCondition& q)
    {
        ++m_nCalls;
        m_call = {};
        m_call.strBuilder = QLatin1String(psz);
        m_call.aRovers = a;
        // The interval is brought up to date on a copy, since the query is const, and the times
        // are read after that.
        CGpsCondition r(q);
        r.UpdateInterval();
        m_call.tFrom = r.tFrom;
        m_call.tTo = r.tTo;
    }

    // The first vehicle group and its vehicles, the tracker group, the first control set.
    CGpsFirmInfo* Group(int n = 0) { return Db().GetFirms().at(size_t(n)).get(); }
    // The index must be within the group. The cast relies on a group's children being vehicles.
    CGpsRoverInfo* Vehicle(int nGroup, int n)
    {
        return static_cast<CGpsRoverInfo*>(Group(nGroup)->GetChild(n));
    }
    // Depth-first search that returns the first match in tree order, or null. The start item
    // itself is not tested, just what lies below it; an empty start means the whole tree.
    CGpsNode* FirstOfKind(GpsNodeKind nKind, const CTreeCursor& start = {})
    {
        for (CTreeCursor c = start ? start.GetChild() : Tree().GetRootItem(); c; c = c.GetNext())
        {
            CGpsNode* p = CGpsTreeView::NodeOf(c);
            if (p && p->m_nKind == nKind)
                return p;
            if (CGpsNode* q = FirstOfKind(nKind, c))
                return q;
        }
        return nullptr;
    }

    // A history of the vehicle over [tFrom, tTo], shown, with its item and segment items.
    CGpsCondition* AddHistory(CGpsRoverInfo* pRover, CTime32 tFrom, CTime32 tTo)
    {
        // Handed over to the vehicle by LoadCondition and not deleted here.
        auto* q = new CGpsCondition;
        q->bRelative = 0;
        q->tFrom = tFrom;
        q->tTo = tTo;
        q->m_nCheck = 1;
        pRover->LoadCondition(q, false, nullptr);
        // The tree items are filled after the history is loaded, as they are made from what the
        // vehicle then holds.
        const CTreeCursor item = ItemOf(pRover);
        Panel().View().FillRoverHistoryItems(item, pRover);
        Panel().View().UpdateRoverItem(item);
        return q;
    }
    // Counts the direct children that are histories; the segments one level further down are not
    // included.
    static int HistoryItems(const CTreeCursor& vehicleItem)
    {
        int n = 0;
        for (CTreeCursor c = vehicleItem.GetChild(); c; c = c.GetNext())
            if (CGpsNode* p = CGpsTreeView::NodeOf(c); p && p->m_nKind == GPSNODE_CONDITION)
                ++n;
        return n;
    }

    // The reports button clicked with the current item.
    void Reports(const CTreeCursor& item)
    {
        // Set before the click, because the page is preset from the view's current item.
        Panel().View().m_curItem = item;
        QPushButton* pButton = Panel().GetReportsButton();
        // click() does nothing on a disabled button, so without this a test would go on with no
        // report asked for.
        ASSERT_TRUE(pButton->isEnabled());
        pButton->click();
    }

    CReportCommands* m_pCommands = nullptr;
    CReportBuilders m_real;  // the program's own builders
    // Holds the last call alone. Tests that check several in a row clear it in between, so that an
    // old record cannot pass for a new one.
    CCall m_call;
    int m_nCalls = 0;
};

// The report kind chosen on the report page, with the given check boxes ticked.
inline void ChooseKind(QWidget* pPage, const char* pszRadio, std::initializer_list<const char*> ticks = {})
{
    // Checking a radio button clears the others of its group. The listed boxes are ticked and the
    // rest are left as the page set them.
    auto* pRadio = pPage->findChild<QRadioButton*>(QLatin1String(pszRadio));
    ASSERT_NE(pRadio, nullptr) << pszRadio;
    pRadio->setChecked(true);
    for (const char* psz : ticks)
    {
        auto* p = pPage->findChild<QCheckBox*>(QLatin1String(psz));
        ASSERT_NE(p, nullptr) << psz;
        p->setChecked(true);
    }
}
