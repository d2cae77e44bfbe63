// The program's tree panel with every command set installed: each popup of each node kind (and
// the general one) is built as a right click builds it, and each of its entries must have a
// handler, except the few entries that have none and stay greyed. Every tree command is offered
// by some popup.

#include "ReportCommandsFixture.h"

#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "shell/GpsNodeKinds.h"

#include <map>
#include <set>

namespace {

// Entries without a handler: choosing them does nothing, so they are greyed.
const std::set<ECommand> c_withoutHandler = {
    ECommand::AlarmSetProperties, ECommand::AlarmDbProperties, ECommand::MovePhoneSetUp,
    ECommand::MovePhoneSetDown,   ECommand::DeletePhoneSet,    ECommand::PhoneSetProperties,
    ECommand::DeleteRouteSet,
};

}  // namespace

TEST_F(ReportCommandsTest, EveryEntryOfEveryPopupHasItsHandler)
{
    // An alarm of each kind the demo lacks (an unknown one at least) and a history.
    ASSERT_FALSE(Db().GetAlarmSets().empty());
    CGpsAlarmSet* pAlarms = Db().GetAlarmSets().front().get();
    for (uint16_t wKind : {1, 3, 4, 77})
    {
        std::unique_ptr<CGpsAbstractAlarm> pAlarm = CreateAlarmByKind(wKind);
        if (FirstOfKind(GpsNodeKind(pAlarm->m_nKind)))
            continue;
        pAlarm->m_pParent = pAlarms;
        pAlarms->m_aAlarms.push_back(std::move(pAlarm));
    }
    Panel().View().FillTree();
    const CTime32 now = CTime32::GetCurrentTime();
    AddHistory(Vehicle(0, 1), LocalMidnight(now) - CTimeSpan32(86400), NextLocalMidnight(now) - CTimeSpan32(1));

    std::map<int, CTreeCursor> itemOfKind;
    std::function<void(const CTreeCursor&)> collect = [&](const CTreeCursor& first) {
        for (CTreeCursor c = first; c; c = c.GetNext())
        {
            if (const CGpsNode* p = CGpsTreeView::NodeOf(c))
                itemOfKind.emplace(int(p->m_nKind), c);
            collect(c.GetChild());
        }
    };
    collect(Tree().GetRootItem());

    Panel().m_nDebugLevel = 2;
    std::set<ECommand> offered;
    std::function<void(QMenu*, const std::string&)> walk = [&](QMenu* pMenu, const std::string& where) {
        for (QAction* a : pMenu->actions())
        {
            if (a->isSeparator())
                continue;
            if (a->menu())
            {
                walk(a->menu(), where + " > " + a->text().toStdString());
                continue;
            }
            const auto command = ECommand(a->data().toInt());
            const std::string what = where + ": " + a->text().toStdString();
            offered.insert(command);
            const bool bHandler = Panel().HasCommand(command);
            EXPECT_EQ(bHandler, c_withoutHandler.count(command) == 0) << what;
            EXPECT_EQ(a->isEnabled(), bHandler) << what;
        }
    };
    for (int nKind = 0; nKind <= int(GPSNODE_NODE); ++nKind)
    {
        const int nPopup = CGpsNodeCommands::PopupOfKind(nKind);
        if (nPopup < 0)
            continue;
        const auto it = itemOfKind.find(nKind);
        EXPECT_NE(it, itemOfKind.end()) << "no item of kind " << nKind;
        if (it == itemOfKind.end())
            continue;
        Panel().View().m_curItem = it->second;
        std::unique_ptr<QMenu> pMenu(Panel().Commands().CreatePopup(nPopup, true));
        ASSERT_NE(pMenu, nullptr) << nKind;
        walk(pMenu.get(), "kind " + std::to_string(nKind));
    }
    // Without an item: the general popup, and every other one the panel builds (the alarm
    // database's has no node kind that opens it).
    Panel().View().m_curItem = {};
    for (int nPopup = POPUP_FIRM; nPopup <= POPUP_ROUTE; ++nPopup)
        if (std::unique_ptr<QMenu> pMenu(Panel().Commands().CreatePopup(nPopup, true)); pMenu)
            walk(pMenu.get(), "popup " + std::to_string(nPopup));

    // Every tree command is offered somewhere (the main window's own come after them).
    for (int n = int(ECommand::AddRover); n <= int(ECommand::AppendRoverFile); ++n)
        EXPECT_EQ(offered.count(ECommand(n)), 1u) << n;
    for (ECommand command : offered)
        EXPECT_LE(int(command), int(ECommand::AppendRoverFile)) << int(command);
}
