#pragma once
// The alarm page tests' fixture: the page fixture with the fake service (tests/dialogs) and a
// tracking database of two vehicle groups (101-103, 104), a tracker set (201) and a control set
// (points 301 and 302, area 303), none shown on the map; a tree page run on a sheet; a click on
// an item's check box through the tree's viewport; alarm records stored and loaded.

#include "support/PageServiceSupport.h"

#include "alarms/GpsAbstractAlarm.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "dialogs/AlarmPages.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"

#include <QTest>
#include <type_traits>

namespace page_test {

enum
{
    STATE_UNCHECKED = CAlarmTreePage::STATE_UNCHECKED,
    STATE_CHECKED = CAlarmTreePage::STATE_CHECKED,
    STATE_PARTLY = CAlarmTreePage::STATE_PARTLY,
};

class AlarmPageTest : public PageServiceTest
{
protected:
    void SetUp() override
    {
        PageServiceTest::SetUp();
        auto addFirm = [&](uint32_t nId, const char* pszName, std::initializer_list<uint32_t> ids, bool bPhones) {
            CGpsFirmInfo* pFirm = bPhones ? new CGpsPhoneSet : new CGpsFirmInfo;
            pFirm->m_nID = nId;
            pFirm->m_strName = QString::fromUtf8(pszName);
            for (uint32_t id : ids)
            {
                std::unique_ptr<CGpsRoverInfo> p(bPhones ? new CGpsPhoneInfo : new CGpsRoverInfo);
                p->m_nID = id;
                p->m_strName = QStringLiteral("Объект %1").arg(id);
                p->m_nCheck = 0;
                p->m_pParent = pFirm;
                pFirm->m_aRovers.push_back(std::move(p));
            }
            if (bPhones)
                m_pDb->AddPhoneSet(static_cast<CGpsPhoneSet*>(pFirm));
            else
                m_pDb->AddFirm(pFirm);
        };
        addFirm(1, "Группа A", {101, 102, 103}, false);
        addFirm(2, "Группа B", {104}, false);
        addFirm(3, "Трекеры", {201}, true);
        auto* pSet = new CGpsCtrlPtSet;
        pSet->m_nID = 4;
        pSet->m_strName = QStringLiteral("Точки");
        for (int32_t id : {301, 302, 303})
        {
            std::unique_ptr<CGpsAbstractControl> p;
            if (id == 303)
                p = std::make_unique<CGpsCtrlArea>();
            else
                p = std::make_unique<CGpsCtrlPt>();
            p->m_nID = id;
            p->m_strName = QStringLiteral("КТ %1").arg(id);
            p->m_nCheck = 0;
            p->m_pParent = pSet;
            pSet->m_aChildren.push_back(std::move(p));
        }
        m_pDb->AddCtrlPtSet(pSet);
    }

    // Shows exactly these vehicles and trackers on the map.
    void SetChecks(const std::vector<uint32_t>& rovers, const std::vector<uint32_t>& phones)
    {
        for (const auto& pFirm : m_pDb->GetFirms())
            for (const auto& p : pFirm->m_aRovers)
                p->m_nCheck = std::count(rovers.begin(), rovers.end(), p->m_nID) ? 1 : 0;
        for (const auto& pSet : m_pDb->GetPhoneSets())
            for (const auto& p : pSet->m_aRovers)
                p->m_nCheck = std::count(phones.begin(), phones.end(), p->m_nID) ? 1 : 0;
    }

    // A tree page alone on a sheet for pAlarm: step runs inside the sheet's loop, then OK (and
    // Cancel when the page refuses to be left). The sheet's answer.
    template <class Page, class Alarm>
    int RunTreePage(Page& page, Alarm* pAlarm, bool bNew, const std::function<void()>& step)
    {
        CPropertySheet sheet(QStringLiteral("Уведомление"));
        if constexpr (std::is_same_v<Page, CCtrlPtSelPg>)
            page.SetAlarm(m_pDb.get(), dynamic_cast<CGpsAreaAlarm*>(pAlarm), bNew);
        else
            page.SetAlarm(m_pDb.get(), pAlarm, bNew);
        sheet.AddPage(&page);
        OnOpen([&](QDialog* pDlg) {
            step();
            auto* pSheet = static_cast<CPropertySheet*>(pDlg);
            pSheet->PressButton(PSBTN_OK);
            if (pSheet->isVisible())
                pSheet->PressButton(PSBTN_CANCEL);
        });
        return sheet.DoModal();
    }

    // A tree page's tree and its roots: vehicles 0 and trackers 1, or the control sets 0.
    static CTreeCtrlEx* TreeOf(const QWidget& page)
    {
        return static_cast<CTreeCtrlEx*>(Find<QTreeWidget>(const_cast<QWidget*>(&page), "tree"));
    }
    static CTreeCursor RootOf(const QWidget& page, int nRoot)
    {
        CTreeCtrlEx* pTree = TreeOf(page);
        return CTreeCursor(pTree ? pTree->topLevelItem(nRoot) : nullptr, pTree);
    }

    // The viewport point of an item's check box, found through the tree's own hit test.
    static QPoint StateIconPoint(CTreeCtrlEx* pTree, QTreeWidgetItem* hItem)
    {
        pTree->scrollToItem(hItem);
        const QRect rc = pTree->visualItemRect(hItem);
        for (int x = 0; x < rc.right(); x++)
        {
            unsigned flags = 0;
            const QPoint pt(x, rc.center().y());
            if (pTree->HitTest(pt, &flags).GetItem() == hItem && (flags & TVHT_ONITEMSTATEICON))
                return pt + QPoint(2, 0);
        }
        ADD_FAILURE() << "no check box on " << hItem->text(0).toStdString();
        return rc.center();
    }
    // A left click on the box, as mouse events to the tree's viewport.
    static void ClickStateIcon(CTreeCtrlEx* pTree, QTreeWidgetItem* hItem)
    {
        QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, StateIconPoint(pTree, hItem));
    }

    template <typename Node>
    static QByteArray StoreNode(Node& node)
    {
        CQelMemFile file(1024);
        {
            CQelArchive ar(&file, CQelArchive::store);
            node.Serialize(ar, nullptr, false);
            ar.Close();
        }
        return file.GetData();
    }
    template <typename Node>
    static void LoadNode(Node& node, const QByteArray& bytes)
    {
        CQelMemFile file(bytes, 0);
        CQelArchive ar(&file, CQelArchive::load);
        node.Serialize(ar, nullptr, false);
    }
};

}  // namespace page_test
