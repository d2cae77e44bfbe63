#include "GpsDlg.h"

#include "AppSettings.h"
#include "ConIndStatic.h"
#include "GpsTreeDelegate.h"
#include "GpsTreeObserver.h"
#include "MainFrame.h"
#include "MapController.h"
#include "OrvoApp.h"
#include "OrvoView.h"
#include "UpdateSetup.h"

#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "core/Cp1251.h"
#include "core/DumpContext.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "ui/WaitCursor.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverVisObject.h"
#include "history/TrajSegment.h"
#include "overlays/AnimateHistDlg.h"
#include "overlays/VisGpsControls.h"
#include "overlays/VisGpsRover.h"
#include "trackdb/ControlOverlays.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"
#include "trackdb/GpsShareLogInfo.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QHelpEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <QUrl>

#include <memory>

int CGpsDlg::s_nBusy = 0;

namespace {

bool s_bFirstTick = true;

constexpr int c_nMargin = 10;

// The node images: a strip of 29 generated pictures in the order the tree's kinds use them.
QList<QIcon> MakeNodeImages()
{
    static const QColor colours[29] = {
        QColor(0x30, 0x60, 0xC0), QColor(0x20, 0x80, 0x20), QColor(0x80, 0x80, 0x80), QColor(0x40, 0x40, 0xC0),
        QColor(0x00, 0xA0, 0x00), Qt::white, QColor(0xA0, 0xA0, 0xA0), QColor(0x00, 0x40, 0xC0),
        QColor(0xD0, 0x00, 0x00), QColor(0xE0, 0x20, 0x20), QColor(0xE0, 0xC0, 0x00), Qt::white,
        QColor(0xC0, 0xA0, 0x40), QColor(0xE0, 0xC0, 0x60), QColor(0x20, 0x20, 0xE0), QColor(0x00, 0x80, 0x00),
        QColor(0x80, 0x00, 0x00), QColor(0x60, 0x60, 0x60), Qt::white, QColor(0xC0, 0x90, 0x00),
        Qt::transparent, QColor(0x10, 0x10, 0x10), Qt::white, QColor(0x60, 0x10, 0x10),
        QColor(0x30, 0x30, 0x30), QColor(0x80, 0x20, 0x80), Qt::white, QColor(0x60, 0x20, 0x60), Qt::white};
    static const char* glyphs = "GVH>TCSPXVPPFFCSEAAB TPXTRRRR";
    QList<QIcon> images;
    for (int i = 0; i < 29; ++i)
    {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        if (i != 20)
        {
            QPainter p(&pm);
            p.setPen(Qt::NoPen);
            p.setBrush(colours[i]);
            p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
            p.setPen(colours[i].lightness() > 160 ? Qt::black : Qt::white);
            QFont f = p.font();
            f.setPixelSize(10);
            f.setBold(true);
            p.setFont(f);
            p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(QChar(glyphs[i])));
        }
        images.append(QIcon(pm));
    }
    return images;
}

bool IsRoverKind(const CGpsNode* p)
{
    return p && (p->m_nKind == GPSNODE_ROVER || p->m_nKind == GPSNODE_PHONE);
}

// A segment item keeps no pointer into its vehicle's segment list, which every new query or
// segmentation replaces: it keeps the segment's index and the list's version at filling, and
// its vehicle is the node of the item two levels up.
constexpr int c_nSegmentIndexRole = Qt::UserRole + 0x200;
constexpr int c_nSegmentVersionRole = Qt::UserRole + 0x201;

bool IsSegmentItem(const CTreeCursor& item)
{
    return item && item.GetItem()->data(0, c_nSegmentIndexRole).isValid();
}

// The segment a segment item names, null when its vehicle's list was replaced since.
CTrajSegment* SegmentOfItem(const CTreeCursor& item)
{
    const CTreeCursor roverItem = item.GetParent().GetParent();
    auto* pOwner = roverItem ? static_cast<CGpsNode*>(roverItem.GetData()) : nullptr;
    if (!IsRoverKind(pOwner))
        return nullptr;
    const IRoverVisObject* pVis = static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject();
    const std::vector<CTrajSegment>* pSegments = pVis ? pVis->GetSegments() : nullptr;
    if (!pSegments)
        return nullptr;
    const QTreeWidgetItem* h = item.GetItem();
    const qulonglong nIndex = h->data(0, c_nSegmentIndexRole).toULongLong();
    if (h->data(0, c_nSegmentVersionRole).toUInt() != pVis->GetSegmentsVersion() || nIndex >= pSegments->size())
        return nullptr;
    return const_cast<CTrajSegment*>(&(*pSegments)[size_t(nIndex)]);
}

// Moving an item by copying it keeps what its segment items name.
void CopySegmentRoles(const CTreeCursor& from, const CTreeCursor& to)
{
    CTreeCursor f = from.GetChild(), t = to.GetChild();
    for (; f && t; f = f.GetNext(), t = t.GetNext())
    {
        for (int nRole : {c_nSegmentIndexRole, c_nSegmentVersionRole})
            t.GetItem()->setData(0, nRole, f.GetItem()->data(0, nRole));
        CopySegmentRoles(f, t);
    }
}

bool IsControlKind(const CGpsNode* p)
{
    return p && (p->m_nKind == GPSNODE_CTRLPT || p->m_nKind == GPSNODE_CTRLAREA);
}

bool IsAlarmKind(int nKind)
{
    return nKind == GPSNODE_UNKNOWNALARM || nKind == GPSNODE_AREAALARM || nKind == GPSNODE_TEMPERATUREALARM ||
           nKind == GPSNODE_BUTTONALARM;
}

// The tree's aggregate of several check states: all (or none at all) checked -> 2, none -> 1,
// mixed -> 3.
int Aggregate(bool bAnyChecked, bool bAnyUnchecked)
{
    if (!bAnyUnchecked)
        return 2;
    return bAnyChecked ? 3 : 1;
}

// Byte-wise order of names as the system defines it: Windows-1251 bytes.
int CompareNames(const QString& a, const QString& b)
{
    const QByteArray x = Cp1251Encode(a);
    const QByteArray y = Cp1251Encode(b);
    return std::memcmp(x.constData(), y.constData(), size_t(std::min(x.size(), y.size()) + 1));
}

}  // namespace

void ResetGpsDlgFirstTick()
{
    s_bFirstTick = true;
}

CGpsDlg::CGpsDlg(CGpsDb* pDb, QWidget* pParent) : QWidget(pParent), m_pDb(pDb)
{
    m_btnReports = new QPushButton(QStringLiteral("Отчеты..."), this);
    m_btnReports->setObjectName(QStringLiteral("btnReports"));
    m_btnReports->setEnabled(false);  // the report dispatcher comes with the reports
    m_btnMenu = new QToolButton(this);
    m_btnMenu->setObjectName(QStringLiteral("btnMenu"));
    m_btnMenu->setArrowType(Qt::DownArrow);
    m_btnMenu->setAutoRaise(true);
    m_conInd = new CConIndStatic(this);
    m_tree = new CTreeCtrlEx(this);
    m_tree->setObjectName(QStringLiteral("gpsTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    m_tree->setItemDelegate(new CGpsTreeDelegate(m_tree));
    m_pObserver = std::make_unique<CGpsTreeObserver>(m_tree);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setDragEnabled(false);
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->viewport()->installEventFilter(this);
    m_tree->viewport()->setMouseTracking(false);
    connect(m_btnMenu, &QToolButton::clicked, this, &CGpsDlg::OnToolMenu);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CGpsDlg::OnTreeSelChanged);
    setMinimumSize(120, 120);

    m_commands[32815] = [this] { OnShowAllRovers(); };
    m_commands[32817] = [this] { OnHideAllRovers(); };
    m_commands[32818] = [this] { OnShowActiveRovers(); };
    m_commands[32829] = [this] { OnShowFuelRovers(); };
    m_commands[32856] = [this] { OnSortFirms(); };
    m_commands[32793] = [this] { OnDebugDumpRoverFile(); };
    m_commands[32796] = [this] { OnDebugDumpFuel(); };
    m_commands[32795] = [this] { OnDebugCureRoverFile(); };
    m_commands[32794] = [this] { OnDebugCheckAllRovers(); };
    m_commands[32840] = [this] { OnAnimateHistory(); };
    m_commands[32883] = [this] { OnCopyCoordinates(); };

    if (COrvoApp* pApp = GetApp())
    {
        m_nDebugLevel = int(pApp->m_nDebugLevel);
        m_strStartDir = pApp->m_strStartDir;
        if (!pApp->m_pGpsDlg)
            pApp->m_pGpsDlg = this;
    }
}

CGpsDlg::~CGpsDlg()
{
    // Shut-down: the vehicles' data, and the database unless the service keeps it.
    if (CGpsDb* pDb = Db(); pDb && m_bInit)
    {
        pDb->SaveRoverFiles();
        const bool bShared = m_hooks.fnSharedAccount ? m_hooks.fnSharedAccount() : theSettings.m_bSharedAccount != 0;
        if (!bShared)
            pDb->SaveDb(true);
        CGpsEngineSteps& steps = pDb->GetEngineSteps();
        steps.m_fnIsReportLayout = nullptr;
        steps.m_fnRestartOsmTimer = nullptr;
        if (pDb->GetNodeObserver() == m_pObserver.get())
            pDb->SetNodeObserver(nullptr);
    }
    if (COrvoApp* pApp = GetApp(); pApp && pApp->m_pGpsDlg == this)
        pApp->m_pGpsDlg = nullptr;
    if (CVisGpsRover::s_menuRef.pWnd == this)
        CVisGpsRover::s_menuRef = {};
    if (CVisGpsAbstractControl::s_menuRef.pWnd == this)
        CVisGpsAbstractControl::s_menuRef = {};
}

CGpsDb* CGpsDlg::Db() const
{
    return m_pDb ? m_pDb : GetGpsDb();
}

bool CGpsDlg::OnInitDialog()
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return false;
    m_tree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
    m_conInd->SetState(1);
    SetTimer(1, 5000);
    SetTimer(2, 1800000);
    SetTimer(3, 60000);
    SetTimer(4, 1000);
    SetTimer(7, 300000);
    FillTree();

    // The engine's messages come here: the tree follows the merge, the report layout and busy
    // commands hold the merge back, the tile timer restarts.
    pDb->SetNodeObserver(m_pObserver.get());
    CGpsEngineSteps& steps = pDb->GetEngineSteps();
    QPointer<CGpsDlg> self(this);
    steps.m_fnIsReportLayout = [self] { return self && !self->CanMergeAccount(); };
    steps.m_fnRestartOsmTimer = [self] {
        if (self)
            self->OnRestartOsmTimer();
    };
    if (!steps.m_fnSharedSwitch)
        steps.m_fnSharedSwitch = [self] {
            if (self && self->m_hooks.fnSharedAccount)
                return self->m_hooks.fnSharedAccount();
            return theSettings.m_bSharedAccount != 0;
        };
    // The vehicles' right button selects their items here and shows the "Rover" popup.
    CVisGpsRover::s_menuRef = {138, POPUP_ROVER, this};
    CVisGpsAbstractControl::s_menuRef = {138, POPUP_CTRLPT, this};
    m_bInit = true;
    DoLayout();
    return true;
}

bool CGpsDlg::CanMergeAccount()
{
    // A report or a command in a dialog looks at nodes the merge may replace.
    return !ReportLayout() && !IsBusy();
}

bool CGpsDlg::ReportLayout() const
{
    return m_hooks.fnIsReportLayout ? m_hooks.fnIsReportLayout() : IsReportLayout();
}

void CGpsDlg::LeaveReportIfShowing(const CTreeCursor& item)
{
    if (!ReportLayout() || !m_hooks.fnReportVehicleItem)
        return;
    if (m_hooks.fnReportVehicleItem() == item)
    {
        if (m_hooks.fnHideReportLayout)
            m_hooks.fnHideReportLayout();
        else
            HideReportLayout();
    }
}

void CGpsDlg::MapChanged(bool bErase)
{
    if (m_hooks.fnMapChanged)
        m_hooks.fnMapChanged(bErase);
    else if (COrvoApp* pApp = GetApp(); pApp && pApp->m_pMainWnd)
    {
        // A repaint alone shows the frame drawn before: ticked objects and the controls drawn
        // with the map need a new one.
        if (COrvoView* pView = GetMapView())
            pView->GetController().RedrawFrame();
        pApp->m_pMainWnd->update();
    }
}

void CGpsDlg::UpdateMarkers(int n)
{
    if (m_hooks.fnUpdateMarkers)
        m_hooks.fnUpdateMarkers(n);
}

void CGpsDlg::StatusText(const QString& text)
{
    if (m_hooks.fnStatusText)
        m_hooks.fnStatusText(text);
    else if (CMainFrame* pFrame = GetMainFrame())
        pFrame->statusBar()->showMessage(text);
}

void CGpsDlg::MessageBox(const QString& text)
{
    if (m_hooks.fnMessageBox)
        m_hooks.fnMessageBox(text);
    else
        QMessageBox::information(this, QApplication::applicationDisplayName(), text);
}

CTime32 CGpsDlg::Now() const
{
    return m_hooks.fnNow ? m_hooks.fnNow() : CTime32::GetCurrentTime();
}

// ---- filling

CGpsNode* CGpsDlg::NodeOf(const CTreeCursor& item)
{
    if (IsSegmentItem(item))
        return SegmentOfItem(item);
    return item ? static_cast<CGpsNode*>(item.GetData()) : nullptr;
}

bool CGpsDlg::RefillIfStale(const CTreeCursor& item)
{
    if (!IsSegmentItem(item) || SegmentOfItem(item))
        return false;
    // The list the item was filled from is gone: show the vehicle's present segments instead.
    UpdateRoverItem(item.GetParent().GetParent());
    return true;
}

int CGpsDlg::GetNodeImage(const CGpsNode* pNode)
{
    if (!pNode)
        return 0;
    // The sets' images are the tree's own; the nodes know the rest.
    switch (pNode->m_nKind)
    {
    case GPSNODE_CTRLPTSET: return 14;
    case GPSNODE_ALARMSET: return 19;
    case GPSNODE_TRAJTOTAL: return 0;
    default: break;
    }
    if (IsAlarmKind(pNode->m_nKind))
        return 11;
    return GetGpsNodeImage(pNode);
}

void CGpsDlg::ClearTree()
{
    m_curItem = {};
    m_dragItem = {};
    m_dropItem = {};
    m_tree->DeleteAllItems();
}

void CGpsDlg::FillTree()
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return;
    m_tree->setUpdatesEnabled(false);
    ClearTree();
    const CGpsShareLogInfo* pShare = pDb->GetShareInfo();
    auto addRoot = [this](CGpsNode* pNode) {
        CTreeCursor item = m_tree->InsertItem(pNode->GetName(), GetNodeImage(pNode), GetNodeImage(pNode));
        item.SetData(pNode);
        item.SetStateImage(pNode->m_nCheck ? 1 : 0);
        return item;
    };
    for (auto& p : pDb->GetFirms())
        if (!pShare || pShare->CanRead(p->m_nID))
            FillGroupItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetPhoneSets())
        if (!pShare || pShare->CanRead(p->m_nID))
            FillGroupItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetCtrlPtSets())
        FillCtrlPtItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetAlarmSets())
        FillAlarmItems(addRoot(p.get()), p.get());
    for (auto& p : pDb->GetRouteSets())
        FillRouteItems(addRoot(p.get()), p.get());
    m_tree->setUpdatesEnabled(true);
}

template <class TFill> void CGpsDlg::FillChildren(const CTreeCursor& parentItem, CGpsNode* pParent, TFill&& each)
{
    if (!parentItem || !pParent)
        return;
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (int i = 0; i < pParent->GetChildCount(); ++i)
    {
        CGpsNode* pChild = pParent->GetChild(i);
        CTreeCursor item = FindNodeItem(pChild, parentItem, false);
        if (item)
            item.SetText(pChild->GetName());
        else
        {
            item = parentItem.AddChild(pChild->GetName(), GetNodeImage(pChild));
            item.SetData(pChild);
        }
        item.SetStateImage(pChild->m_nCheck ? 1 : 0);
        (pChild->m_nCheck ? bAnyChecked : bAnyUnchecked) = true;
        each(item, pChild);
    }
    parentItem.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
}

void CGpsDlg::FillGroupItems(const CTreeCursor& groupItem, CGpsNode* pGroup)
{
    FillChildren(groupItem, pGroup, [this](const CTreeCursor& item, CGpsNode* pRover) {
        FillRoverHistoryItems(item, pRover);
    });
}

void CGpsDlg::FillRoverHistoryItems(const CTreeCursor& roverItem, CGpsNode* pRover)
{
    if (!roverItem || !pRover)
        return;
    for (int i = 0; i < pRover->GetChildCount(); ++i)
    {
        CGpsNode* pQuery = pRover->GetChild(i);
        CTreeCursor item = FindNodeItem(pQuery, roverItem, false);
        if (item)
            item.SetText(pQuery->GetName());
        else
        {
            item = roverItem.AddChild(pQuery->GetName(), GetNodeImage(pQuery));
            item.SetData(pQuery);
        }
        item.SetStateImage(pQuery->m_nCheck ? 1 : 0);
    }
}

void CGpsDlg::FillCtrlPtItems(const CTreeCursor& setItem, CGpsNode* pSet)
{
    FillChildren(setItem, pSet, [](const CTreeCursor&, CGpsNode*) {});
}

void CGpsDlg::FillAlarmItems(const CTreeCursor& setItem, CGpsNode* pSet)
{
    FillChildren(setItem, pSet, [](const CTreeCursor&, CGpsNode*) {});
}

void CGpsDlg::FillRouteItems(const CTreeCursor& setItem, CGpsNode* pSet)
{
    FillChildren(setItem, pSet, [](const CTreeCursor&, CGpsNode*) {});
}

CTreeCursor CGpsDlg::FindNodeItem(const CGpsNode* pNode, const CTreeCursor& start, bool bRecursive)
{
    CTreeCursor item = start ? start.GetChild() : m_tree->GetRootItem();
    for (; item; item = item.GetNext())
    {
        if (item.GetData() == pNode)
            return item;
        if (bRecursive)
            if (CTreeCursor found = FindNodeItem(pNode, item, true))
                return found;
    }
    return {};
}

namespace {

bool SameRoverObject(const IRoverVisObject* pOwn, const IRoverVisObject* pObject)
{
    if (!pOwn || !pObject)
        return false;
    if (pOwn == pObject)
        return true;
    const auto* a = dynamic_cast<const CVisGpsRover*>(pOwn);
    const auto* b = dynamic_cast<const CVisGpsRover*>(pObject);
    return a && b && a->m_nRoverId == b->m_nRoverId && a->m_nOverlayKind == b->m_nOverlayKind;
}

}  // namespace

CTreeCursor CGpsDlg::FindNodeItemEx(int nKind, const void* pObject, const CTreeCursor& start, bool bRecursive)
{
    if (!pObject)
        return {};
    CTreeCursor item = start ? start.GetChild() : m_tree->GetRootItem();
    for (; item; item = item.GetNext())
    {
        CGpsNode* pNode = NodeOf(item);
        // Trackers' objects select their items too; a copy of an object (the tooltip's) finds
        // the item of the vehicle with its id and kind.
        if (nKind == 1 && IsRoverKind(pNode) && SameRoverObject(static_cast<CGpsRoverInfo*>(pNode)->GetVisObject(),
                                                                static_cast<const IRoverVisObject*>(pObject)))
            return item;
        if (nKind == 3 && IsControlKind(pNode) &&
            static_cast<CGpsAbstractControl*>(pNode)->GetVisObject() == pObject)
            return item;
        if (bRecursive)
            if (CTreeCursor found = FindNodeItemEx(nKind, pObject, item, true))
                return found;
    }
    return {};
}

void CGpsDlg::UpdateRoverItem(const CTreeCursor& roverItem)
{
    CGpsNode* pNode = NodeOf(roverItem);
    if (!IsRoverKind(pNode))
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    m_tree->setUpdatesEnabled(false);
    // Cursors the panel keeps must not outlive the items they point at.
    for (CTreeCursor* pKept : {&m_curItem, &m_pressItem, &m_dragItem, &m_dropItem})
        if (*pKept && pKept->GetParent() && pKept->GetParent().GetParent() == roverItem)
            *pKept = {};
    for (CTreeCursor h = roverItem.GetChild(); h; h = h.GetNext())
    {
        for (CTreeCursor c = h.GetChild(); c; c = c.GetNext())
            c.SetData(nullptr);
        h.DeleteChildren();
    }
    const IRoverVisObject* pVis = pRover->GetVisObject();
    const std::vector<CTrajSegment>* pSegments = pVis ? pVis->GetSegments() : nullptr;
    if (pSegments)
    {
        const uint32_t nVersion = pVis->GetSegmentsVersion();
        for (CTreeCursor h = roverItem.GetChild(); h; h = h.GetNext())
        {
            CGpsNode* pHistNode = NodeOf(h);
            if (!pHistNode || pHistNode->m_nKind != GPSNODE_CONDITION)
                continue;
            auto* pQuery = static_cast<CGpsCondition*>(pHistNode);
            CTrajTotal& total = pQuery->trajTotal;
            total.Reset();
            int nAdded = 0;
            for (size_t i = 0; i < pSegments->size(); ++i)
            {
                const CTrajSegment& seg = (*pSegments)[i];
                if (seg.tTime0 < pQuery->tFrom || pQuery->tTo < seg.tTime0)
                    continue;
                CTreeCursor s = h.AddChild(seg.GetName(), GetNodeImage(&seg));
                s.GetItem()->setData(0, c_nSegmentIndexRole, qulonglong(i));
                s.GetItem()->setData(0, c_nSegmentVersionRole, nVersion);
                s.SetStateImage(1);
                if (seg.eType == CTrajSegment::TS_MOVE)
                {
                    total.dRunMove += seg.dTotRun;
                    total.nTimeMove += seg.Duration();
                }
                else if (seg.eType == CTrajSegment::TS_PARKING)
                {
                    total.dRunPark += seg.dTotRun;
                    total.nTimePark += seg.Duration();
                }
                ++nAdded;
            }
            if (nAdded > 0)
            {
                CTreeCursor t = h.AddChild(total.GetName(), 0);
                t.SetData(&total);
            }
        }
    }
    m_tree->setUpdatesEnabled(true);
}

void CGpsDlg::ShowRover(const CTreeCursor& item, bool bShow)
{
    CGpsNode* pNode = NodeOf(item);
    if (!IsRoverKind(pNode))
        return;
    auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
    pRover->SetCheck(bShow ? 1 : 0);
    if (bShow)
        return;
    LeaveReportIfShowing(item);
    for (CTreeCursor h = item.GetChild(); h; h = h.GetNext())
    {
        CGpsNode* pHist = NodeOf(h);
        if (!pHist || pHist->m_nKind != GPSNODE_CONDITION)
            continue;
        h.SetStateImage(0);
        pHist->m_nCheck = 0;
    }
    pRover->LoadCondition(nullptr, false, nullptr);
    UpdateRoverItem(item);
}

void CGpsDlg::SetGroupCheckFromChildren(const CTreeCursor& groupItem)
{
    CGpsNode* pGroup = NodeOf(groupItem);
    if (!pGroup)
        return;
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (int i = 0; i < pGroup->GetChildCount(); ++i)
        (pGroup->GetChild(i)->m_nCheck ? bAnyChecked : bAnyUnchecked) = true;
    groupItem.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
}

void CGpsDlg::SetItemCheckFromChildItems(const CTreeCursor& setItem)
{
    bool bAnyChecked = false, bAnyUnchecked = false;
    for (CTreeCursor c = setItem.GetChild(); c; c = c.GetNext())
        (c.GetStateImage() == 2 ? bAnyChecked : bAnyUnchecked) = true;
    setItem.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
}

void CGpsDlg::ToggleRoverCheck(const CTreeCursor& item, bool bShow)
{
    ShowRover(item, bShow);
    SetGroupCheckFromChildren(item.GetParent());
}

void CGpsDlg::ShowRoverItem(CGpsNode* pNode, bool bShow)
{
    if (CTreeCursor item = FindNodeItem(pNode, {}, true))
    {
        ShowRover(item, bShow);
        m_tree->scrollToItem(item.GetItem());
    }
}

void CGpsDlg::HideHistory(const CTreeCursor& historyItem)
{
    CGpsNode* pHist = NodeOf(historyItem);
    if (!pHist)
        return;
    historyItem.SetStateImage(0);
    pHist->m_nCheck = 0;
    if (IsRoverKind(pHist->m_pParent))
    {
        static_cast<CGpsRoverInfo*>(pHist->m_pParent)->LoadCondition(nullptr, false, nullptr);
        UpdateRoverItem(historyItem.GetParent());
    }
}

void CGpsDlg::SetControlCheck(const CTreeCursor& item, int nCheck)
{
    CGpsNode* pNode = NodeOf(item);
    if (IsControlKind(pNode))
        pNode->SetCheck(nCheck);
}

void CGpsDlg::SetRouteCheck(const CTreeCursor& item, int nCheck)
{
    CGpsNode* pNode = NodeOf(item);
    if (pNode && pNode->m_nKind == GPSNODE_ROUTE)
        pNode->SetCheck(nCheck);
}

QString CGpsDlg::GetItemTip(const CTreeCursor& item)
{
    if (!item)
        return {};
    QVariant tip = item.GetItem()->data(0, Qt::ToolTipRole);
    QString text = tip.isValid() ? tip.toString() : item.GetText();
    return text.left(79);
}

// ---- timers and engine messages

void CGpsDlg::SetTimer(int nId, int nMs)
{
    QTimer*& pTimer = m_timers[nId];
    if (!pTimer)
    {
        pTimer = new QTimer(this);
        connect(pTimer, &QTimer::timeout, this, [this, nId] { OnTimer(nId); });
    }
    pTimer->start(nMs);
}

void CGpsDlg::KillTimer(int nId)
{
    if (auto it = m_timers.find(nId); it != m_timers.end() && it->second)
        it->second->stop();
}

QTimer* CGpsDlg::GetTimer(int nId) const
{
    auto it = m_timers.find(nId);
    return it == m_timers.end() ? nullptr : it->second;
}

void CGpsDlg::OnTimer(int nId)
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return;
    switch (nId)
    {
    case 1:
        m_conInd->SetState(pDb->GetConnectionState());
        break;
    case 2:
        if (pDb->IsConnected())
            pDb->StartSaveRound();
        break;
    case 3:
        if (!ReportLayout())
        {
            KillTimer(3);
            if (m_hooks.fnStartCheckNewVersion)
                m_hooks.fnStartCheckNewVersion();
        }
        break;
    case 4:
        if (s_bFirstTick)
        {
            s_bFirstTick = false;
            break;
        }
        LogDebug("Starting GPS Engine\n");
        KillTimer(4);
        pDb->StartHttpEngine();
        break;
    case 5:
        KillTimer(5);
        m_bMenuShown = false;
        break;
    case 7:
        if (m_hooks.fnStartOsmThread)
            m_hooks.fnStartOsmThread();
        break;
    default:
        break;
    }
}

int CGpsDlg::OnGpsEngineRestart()
{
    if (CGpsDb* pDb = Db())
    {
        // The stop waits a bounded time; a thread that has not ended is cut off, never killed.
        if (!pDb->StopHttpEngine(false))
            pDb->StopHttpEngine(true);
        pDb->StartHttpEngine();
    }
    return 0;
}

int CGpsDlg::OnSelectNode(int wParam, const void* pObject)
{
    if (wParam != 1 && wParam != 2)
        return 0;
    m_curItem = FindNodeItemEx(wParam == 1 ? 1 : 3, pObject, {}, true);
    if (!m_curItem)
        return 0;
    m_curItem.Select();
    m_tree->scrollToItem(m_curItem.GetItem());
    return 1;
}

int CGpsDlg::SelectMapObjectNode(int nKind, const CVisObject* pObject)
{
    if (nKind == 1)
    {
        const auto* pRover = dynamic_cast<const CVisGpsRover*>(pObject);
        return pRover ? OnSelectNode(1, static_cast<const IRoverVisObject*>(pRover)) : 0;
    }
    if (nKind == 2)
    {
        const auto* pControl = dynamic_cast<const CVisGpsAbstractControl*>(pObject);
        CGpsAbstractControl* pNode = pControl ? pControl->GetNode() : nullptr;
        return pNode ? OnSelectNode(2, pNode->GetVisObject()) : 0;
    }
    return 0;
}

bool CGpsDlg::TrackMapObjectPopup(int nMenu, int nPopup, const QPoint& ptScreen)
{
    QMenu* pMenu = nMenu == 138 ? CreatePopup(nPopup, false) : nullptr;
    if (!pMenu)
        return false;
    if (m_hooks.fnTrackPopup)
    {
        m_hooks.fnTrackPopup(pMenu, ptScreen);
        pMenu->deleteLater();
    }
    else
    {
        // Not waited for: the caller may be a copy that its tooltip drops meanwhile.
        pMenu->setAttribute(Qt::WA_DeleteOnClose);
        pMenu->popup(ptScreen);
    }
    return true;
}

void CGpsDlg::OnAnimateHistory()
{
    CGpsNode* pNode = NodeOf(m_curItem);
    if (!pNode || pNode->m_nKind != GPSNODE_CONDITION || !IsRoverKind(pNode->m_pParent))
        return;
    const CTreeCursor item = m_curItem;
    // An unticked query is ticked first, which loads it into the map object.
    if (!pNode->m_nCheck)
        OnTreeCheckClick(item);
    MapChanged(true);
    // The player holds both nodes while it runs: the account merge waits.
    CBusyMark busy;
    CAnimateHistDlg dlg(this);
    dlg.SetNodes(static_cast<CGpsRoverInfo*>(pNode->m_pParent), static_cast<CGpsCondition*>(pNode));
    QPointer<CGpsDlg> self(this);
    dlg.m_fnGetMapView = [self]() -> IOverlayMapView* { return self ? self->MapView() : nullptr; };
    if (m_hooks.fnRunPlayer)
        m_hooks.fnRunPlayer(dlg);
    else
        dlg.DoModal();
}

CMapRect CControllerMapView::GetViewRect() const
{
    return pController ? pController->GetViewRect() : CMapRect{};
}

void CControllerMapView::ShowRect(const CMapRect& rc, const CF2DRectF& rcGeo)
{
    // The view in view already stays as it is: fitting it again would round its scale (and
    // cap a closer zoom) at every step of the player.
    if (pController && rc != pController->GetViewRect())
        pController->ShowRect(rc, rcGeo);
    if (fnChanged)
        fnChanged();
}

IOverlayMapView* CGpsDlg::MapView()
{
    if (m_hooks.fnMapView)
        return m_hooks.fnMapView();
    COrvoView* pView = GetMapView();
    if (!pView)
        return nullptr;
    if (!m_pMapView)
    {
        auto p = std::make_unique<CControllerMapView>();
        p->fnChanged = [this] { MapChanged(false); };
        m_pMapView = std::move(p);
    }
    static_cast<CControllerMapView*>(m_pMapView.get())->pController = &pView->GetController();
    return m_pMapView.get();
}

void CGpsDlg::OnSegmentClick(const CTreeCursor& item)
{
    CGpsNode* pNode = NodeOf(item);
    CGpsNode* pOwner = NodeOf(item.GetParent().GetParent());
    if (!pNode || pNode->m_nKind != GPSNODE_TRAJSEGMENT || !IsRoverKind(pOwner))
        return;
    auto* pObject = dynamic_cast<CVisGpsRover*>(static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject());
    if (!pObject)
        return;
    CMapRect rc;
    CF2DRectF rcGeo;
    const bool bShown = pObject->SetMarkerOnSegment(*static_cast<CTrajSegment*>(pNode), rc, rcGeo);
    pObject->m_bDrawn = 0;
    IOverlayMapView* pView = MapView();
    if (!bShown || !pView)
    {
        MapChanged(false);
        return;
    }
    const CMapRect V = pView->GetViewRect();
    const bool bInView = V.x <= rc.x && int64_t(rc.x) + rc.width <= int64_t(V.x) + V.width && V.y <= rc.y &&
                         int64_t(rc.y) + rc.height <= int64_t(V.y) + V.height;
    pView->ShowRect(bInView ? V : CMapRect{rc.x - 10000, rc.y - 10000, rc.width + 20000, rc.height + 20000}, rcGeo);
}

QString CGpsDlg::OnCopyCoordinates()
{
    CGpsNode* pNode = NodeOf(m_curItem);
    if (!pNode || pNode->m_nKind != GPSNODE_ROVER)
        return {};
    const auto* pObject = dynamic_cast<const CVisGpsRover*>(static_cast<CGpsRoverInfo*>(pNode)->GetVisObject());
    if (!pObject)
        return {};
    const CF2DPointF pt = pObject->GetSelectedGeoPoint();
    // The program's Russian numeric locale writes decimal commas.
    QString text = QString::asprintf("%.7f;%.7f", double(pt.y), double(pt.x));
    text.replace(u'.', u',');
    QApplication::clipboard()->setText(text);
    return text;
}

int CGpsDlg::OnRestartOsmTimer()
{
    SetTimer(7, 300000);
    return 0;
}

// ---- clicks

int CGpsDlg::OnTreeClick(const QPoint& pt)
{
    unsigned flags = 0;
    CTreeCursor item = m_tree->HitTest(pt, &flags);
    if (!item)
    {
        m_curItem = {};
        return 0;
    }
    if (RefillIfStale(item))
    {
        m_curItem = {};
        return 1;
    }
    CWaitCursor wait;
    m_curItem = item;
    if (flags & TVHT_ONITEMSTATEICON)
    {
        OnTreeCheckClick(item);
        return 1;
    }
    OnSegmentClick(item);
    return 0;
}

void CGpsDlg::OnTreeCheckClick(const CTreeCursor& item)
{
    if (RefillIfStale(item))
        return;
    CGpsNode* pNode = NodeOf(item);
    m_curItem = item;
    const int nState = item.GetStateImage();
    const bool bCheck = nState == 1 || nState <= 0;
    const int nCheck = bCheck ? 1 : 0;
    if (!pNode)
        return;
    switch (pNode->m_nKind)
    {
    case GPSNODE_FIRM:
    case GPSNODE_PHONESET:
        pNode->m_nCheck = nCheck;
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
        {
            c.SetStateImage(nCheck);
            ShowRover(c, bCheck);
        }
        break;
    case GPSNODE_ROVER:
    case GPSNODE_PHONE:
        item.SetStateImage(nCheck);
        ToggleRoverCheck(item, bCheck);
        break;
    case GPSNODE_CONDITION:
    {
        auto* pQuery = static_cast<CGpsCondition*>(pNode);
        CTreeCursor owner = item.GetParent();
        LeaveReportIfShowing(owner);
        pQuery->m_nCheck = nCheck;
        pQuery->UpdateInterval();
        if (IsRoverKind(pQuery->m_pParent))
        {
            auto* pRover = static_cast<CGpsRoverInfo*>(pQuery->m_pParent);
            pRover->LoadCondition(nullptr, false, nullptr);
            if (bCheck && owner.GetStateImage() != 2)
            {
                owner.SetStateImage(1);
                ToggleRoverCheck(owner, true);
            }
            UpdateRoverItem(owner);
        }
        item.SetStateImage(nCheck);
        m_tree->scrollToItem(item.GetItem());
        item.Expand(true);
        break;
    }
    case GPSNODE_TRAJSEGMENT:
    {
        // Unchecking one segment while all are shown shows that one alone.
        bool bOthersChecked = true;
        CTreeCursor hist = item.GetParent();
        for (CTreeCursor c = hist.GetChild(); c; c = c.GetNext())
        {
            CGpsNode* p = NodeOf(c);
            if (c == item || !p || p->m_nKind != GPSNODE_TRAJSEGMENT)
                continue;
            if (c.GetStateImage() != 2)
                bOthersChecked = false;
        }
        if (!bCheck && bOthersChecked)
        {
            for (CTreeCursor c = hist.GetChild(); c; c = c.GetNext())
            {
                CGpsNode* p = NodeOf(c);
                if (!p || p->m_nKind != GPSNODE_TRAJSEGMENT)
                    continue;
                const int n = c == item ? 1 : 0;
                c.SetStateImage(n);
                p->SetCheck(n);
            }
        }
        else
        {
            item.SetStateImage(nCheck);
            pNode->SetCheck(nCheck);
        }
        break;
    }
    case GPSNODE_TRAJTOTAL:
        return;
    case GPSNODE_CTRLPTSET:
        pNode->m_nCheck = nCheck;
        item.SetStateImage(nCheck);
        for (CTreeCursor c = item.GetChild(); c; c = c.GetNext())
        {
            c.SetStateImage(nCheck);
            SetControlCheck(c, nCheck);
        }
        break;
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA:
        item.SetStateImage(nCheck);
        SetControlCheck(item, nCheck);
        SetItemCheckFromChildItems(item.GetParent());
        break;
    case GPSNODE_ROUTE:
        item.SetStateImage(nCheck);
        SetRouteCheck(item, nCheck);
        SetItemCheckFromChildItems(item.GetParent());
        break;
    default:
        pNode->m_nCheck = nCheck;
        item.SetStateImage(nCheck);
        break;
    }
    if (pNode->m_nKind == GPSNODE_FIRM || pNode->m_nKind == GPSNODE_PHONESET)
        item.SetStateImage(nCheck);
    MapChanged(true);
    UpdateMarkers(1);
}

void CGpsDlg::OnTreeDblClk(const QPoint& pt)
{
    CTreeCursor item = m_tree->HitTest(pt);
    if (RefillIfStale(item))
        return;
    CGpsNode* pNode = NodeOf(item);
    if (!pNode)
        return;
    if (pNode->m_nKind == GPSNODE_CONDITION && IsRoverKind(pNode->m_pParent) && item.GetStateImage() != 2)
    {
        item.SetStateImage(1);
        pNode->m_nCheck = 1;
        static_cast<CGpsRoverInfo*>(pNode->m_pParent)->LoadCondition(nullptr, false, nullptr);
        UpdateRoverItem(item.GetParent());
    }
    else if (pNode->m_nKind == GPSNODE_TRAJSEGMENT)
    {
        if (item.GetStateImage() != 2)
        {
            item.SetStateImage(1);
            pNode->SetCheck(1);
        }
        CGpsNode* pOwner = NodeOf(item.GetParent().GetParent());
        const auto* pObject =
            IsRoverKind(pOwner) ? dynamic_cast<const CVisGpsRover*>(static_cast<CGpsRoverInfo*>(pOwner)->GetVisObject()) : nullptr;
        if (IOverlayMapView* pView = MapView(); pView && pObject)
        {
            CMapRect rc;
            CF2DRectF rcGeo;
            pObject->GetSegmentBounds(*static_cast<CTrajSegment*>(pNode), rc, rcGeo);
            pView->ShowRect(rc, rcGeo);
        }
    }
    // Bringing other objects into view needs the map controller.
}

void CGpsDlg::OnTreeSelChanged()
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return;
    CGpsNode* pSel = NodeOf(m_tree->GetSelectedItem());
    bool bChanged = false;
    for (auto& pSet : pDb->GetCtrlPtSets())
        for (auto& pCtrl : pSet->m_aChildren)
        {
            if (!pCtrl->GetVisObject())
                continue;
            pCtrl->GetVisObject()->SetSelected(pCtrl.get() == pSel);
            bChanged = true;
        }
    if (bChanged)
        MapChanged(false);
}

int CGpsDlg::PopupOfKind(int nKind)
{
    switch (nKind)
    {
    case GPSNODE_FIRM: return POPUP_FIRM;
    case GPSNODE_ROVER:
    case GPSNODE_PHONE: return POPUP_ROVER;
    case GPSNODE_CONDITION: return POPUP_HISTORY;
    case GPSNODE_CTRLPTSET: return POPUP_CTRLPTSET;
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA: return POPUP_CTRLPT;
    case GPSNODE_ALARMSET: return POPUP_ALARMSET;
    case GPSNODE_UNKNOWNALARM:
    case GPSNODE_AREAALARM:
    case GPSNODE_TEMPERATUREALARM:
    case GPSNODE_BUTTONALARM: return POPUP_ALARM;
    case GPSNODE_PHONESET: return POPUP_PHONESET;
    case GPSNODE_TRAJSEGMENT: return POPUP_TRAJSEGMENT;
    case GPSNODE_ROUTESET: return POPUP_ROUTESET;
    case GPSNODE_ROUTE: return POPUP_ROUTE;
    default: return -1;
    }
}

QMenu* CGpsDlg::CreatePopup(int nPopup, bool bWithDebug)
{
    struct Item { int nId; const char* text; };
    static const std::map<int, std::vector<Item>> popups = {
        {POPUP_FIRM, {{32771, "Добавить ТС"}, {32784, "Пробег за период"}, {32811, "Переместить выше"},
                      {32812, "Переместить ниже"}, {32790, "Удалить группу..."}, {0, nullptr}, {32773, "Свойства"}}},
        {POPUP_ROVER, {{32774, "Траектория движения..."}, {32776, "Удалить из группы..."}, {32781, "Переместить выше"},
                       {32782, "Переместить ниже"}, {32785, "Показать на карте Google"}, {0, nullptr},
                       {32775, "Свойства"}, {32883, "Копировать координаты"}}},
        {POPUP_HISTORY, {{32786, "Отчет "}, {32792, "Экспорт в Excel"}, {32840, "Анимация..."}, {32778, "Удалить"},
                         {0, nullptr}, {32779, "Свойства"}}},
        {POPUP_NONE, {{32783, "Новая группа ТС"}, {32797, "Новая группа КТ"}, {32860, "Новая группа телефонов"},
                      {32842, "Новая группа уведомлений"}, {32803, "Найти ТС ..."}, {-1, "Дополнительно"},
                      {32872, "Новая группа маршрутов"}}},
        {POPUP_CTRLPTSET, {{32798, "Добавить точку..."}, {32813, "Добавить область..."},
                           {32854, "Упорядочить по алфавиту"}, {32857, "Переместить выше"},
                           {32858, "Переместить ниже"}, {32805, "Удалить"}, {0, nullptr}, {32799, "Свойства"}}},
        {POPUP_CTRLPT, {{32804, "Отчет..."}, {32802, "Удалить"}, {0, nullptr}, {32800, "Свойства"}}},
        {POPUP_ALARMSET, {{32844, "Добавить уведомление о выходе из зоны"},
                          {32867, "Добавить уведомление о температуре"},
                          {32870, "Добавить уведомление о сигнале тревоги"}, {32846, "Удалить"}, {0, nullptr},
                          {32847, "Свойства"}}},
        {POPUP_ALARM, {{32848, "Удалить"}, {0, nullptr}, {32850, "Свойства"}}},
        {POPUP_ALARMDB, {{32852, "Свойства"}}},
        {POPUP_PHONESET, {{32866, "Добавить ТП"}, {32862, "Переместить выше"}, {32863, "Переместить ниже"},
                          {32864, "Удалить группу..."}, {0, nullptr}, {32865, "Свойства"}}},
        {POPUP_TRAJSEGMENT, {{32869, "Геокодировать"}}},
        {POPUP_ROUTESET, {{32873, "Добавить маршрут..."}, {32875, "Удалить"}}},
        {POPUP_ROUTE, {{32879, "Экспорт"}, {32876, "Удалить"}, {32877, "Свойства"}}},
    };
    static const std::vector<Item> more = {{32815, "Показать все ТС"}, {32818, "Показать все активные ТС"},
                                           {32829, "Показать все ТС с датчиками топлива"}, {32817, "Скрыть все ТС"},
                                           {32856, "Сортировка групп ТС"}};
    auto it = popups.find(nPopup);
    if (it == popups.end())
        return nullptr;
    auto* pMenu = new QMenu(this);
    auto add = [this](QMenu* pTo, const Item& item) {
        QAction* pAction = pTo->addAction(QString::fromUtf8(item.text));
        pAction->setData(item.nId);
        pAction->setEnabled(HasCommand(item.nId));
        connect(pAction, &QAction::triggered, this, [this, nId = item.nId] { OnCommand(nId); });
    };
    for (const Item& item : it->second)
    {
        if (item.nId == 0)
            pMenu->addSeparator();
        else if (item.nId == -1)
        {
            QMenu* pSub = pMenu->addMenu(QString::fromUtf8(item.text));
            for (const Item& m : more)
                add(pSub, m);
        }
        else
            add(pMenu, item);
    }
    if (bWithDebug && m_nDebugLevel > 1)
    {
        std::vector<Item> debug;
        CGpsNode* pNode = NodeOf(m_curItem);
        if (nPopup == POPUP_NONE)
            debug = {{32794, "Check all rover files"}, {32806, "Recalc GEO mapping"}, {32808, "Find trajectory breaks"},
                     {107, "Compare rover files"}, {108, "Append local rover file"}};
        else if (pNode && pNode->m_nKind == GPSNODE_FIRM)
            debug = {{32808, "Find trajectory breaks"}};
        else if (pNode && pNode->m_nKind == GPSNODE_ROVER)
            debug = {{32793, "Dump rover file content"}, {32795, "Cure rover file"}, {32796, "Dump rover fuel"}};
        else if (pNode && pNode->m_nKind == GPSNODE_TRAJSEGMENT)
            debug = {{129, "Parse XML file"}};
        if (!debug.empty())
        {
            pMenu->addSeparator();
            for (const Item& item : debug)
                add(pMenu, item);
        }
    }
    // The alarm's properties follow the item the menu acts on.
    for (QAction* pAction : pMenu->actions())
        if (pAction->data().toInt() == 32850 && HasCommand(32850) && NodeOf(m_curItem))
            pAction->setEnabled(IsAlarmKind(NodeOf(m_curItem)->m_nKind));
    return pMenu;
}

void CGpsDlg::OnTreeRClick(const QPoint& pt)
{
    m_curItem = m_tree->HitTest(pt);
    if (RefillIfStale(m_curItem))
    {
        m_curItem = {};
        return;
    }
    CGpsNode* pNode = NodeOf(m_curItem);
    const int nPopup = m_curItem ? (pNode ? PopupOfKind(pNode->m_nKind) : -1) : POPUP_NONE;
    if (nPopup < 0)
        return;
    QMenu* pMenu = CreatePopup(nPopup, true);
    if (!pMenu)
        return;
    const QPoint ptGlobal = m_tree->viewport()->mapToGlobal(pt);
    if (m_hooks.fnTrackPopup)
        m_hooks.fnTrackPopup(pMenu, ptGlobal);
    else
        pMenu->exec(ptGlobal);
    pMenu->deleteLater();
}

void CGpsDlg::OnToolMenu()
{
    if (m_bMenuShown)
        return;
    m_curItem = {};
    QMenu* pMenu = CreatePopup(POPUP_NONE, true);
    m_btnMenu->setArrowType(Qt::UpArrow);
    m_bMenuShown = true;
    const QPoint pt = m_btnMenu->mapToGlobal(QPoint(0, m_btnMenu->height()));
    if (m_hooks.fnTrackPopup)
        m_hooks.fnTrackPopup(pMenu, pt);
    else
        pMenu->exec(pt);
    pMenu->deleteLater();
    m_btnMenu->setArrowType(Qt::DownArrow);
    SetTimer(5, 500);
}

bool CGpsDlg::OnCommand(int nId)
{
    auto it = m_commands.find(nId);
    if (it == m_commands.end())
        return false;
    it->second();
    return true;
}

// ---- view commands

void CGpsDlg::ShowRoversBy(bool bPhones, const std::function<bool(CGpsRoverInfo*)>& show, int* pShown, int* pPhones,
                           bool bAggregate)
{
    for (CTreeCursor g = m_tree->GetRootItem(); g; g = g.GetNext())
    {
        CGpsNode* pGroup = NodeOf(g);
        if (!pGroup || !(pGroup->m_nKind == GPSNODE_FIRM || (bPhones && pGroup->m_nKind == GPSNODE_PHONESET)))
            continue;
        bool bAnyChecked = false, bAnyUnchecked = false;
        for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
        {
            CGpsNode* pNode = NodeOf(c);
            if (!IsRoverKind(pNode))
                continue;
            const bool bShow = show(static_cast<CGpsRoverInfo*>(pNode));
            ShowRover(c, bShow);
            c.SetStateImage(bShow ? 1 : 0);
            (bShow ? bAnyChecked : bAnyUnchecked) = true;
            if (bShow)
                ++*(pNode->m_nKind == GPSNODE_PHONE && pPhones ? pPhones : pShown);
        }
        if (bAggregate)
            g.SetStateImage(Aggregate(bAnyChecked, bAnyUnchecked) - 1);
        else
            g.SetStateImage(bAnyChecked ? 1 : 0);
        pGroup->m_nCheck = bAnyChecked ? 1 : 0;
    }
    MapChanged(true);
    UpdateMarkers(1);
}

void CGpsDlg::OnShowAllRovers()
{
    int nRovers = 0, nPhones = 0;
    ShowRoversBy(true, [](CGpsRoverInfo*) { return true; }, &nRovers, &nPhones, false);
    StatusText(QString::asprintf("Показано %i ТС и %i ТП", nRovers, nPhones));
}

void CGpsDlg::OnHideAllRovers()
{
    int nRovers = 0, nPhones = 0;
    for (CTreeCursor g = m_tree->GetRootItem(); g; g = g.GetNext())
        if (CGpsNode* p = NodeOf(g); p && (p->m_nKind == GPSNODE_FIRM || p->m_nKind == GPSNODE_PHONESET))
            for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
                if (CGpsNode* n = NodeOf(c); IsRoverKind(n))
                    ++(n->m_nKind == GPSNODE_PHONE ? nPhones : nRovers);
    int nShown = 0, nPhonesShown = 0;
    ShowRoversBy(true, [](CGpsRoverInfo*) { return false; }, &nShown, &nPhonesShown, false);
    StatusText(QString::asprintf("Скрыто %i ТС и %i ТП", nRovers, nPhones));
}

void CGpsDlg::OnShowActiveRovers()
{
    int nShown = 0;
    ShowRoversBy(false, [](CGpsRoverInfo* p) { return p->IsActive(); }, &nShown, nullptr, true);
    StatusText(QString::asprintf("Показано %i ТС", nShown));
}

void CGpsDlg::OnShowFuelRovers()
{
    int nShown = 0;
    const int64_t tLimit = int64_t(Now().GetTime()) - 31104000;
    ShowRoversBy(false, [tLimit](CGpsRoverInfo* p) { return int64_t(p->GetLastFuelTime().GetTime()) > tLimit; },
                 &nShown, nullptr, true);
    StatusText(QString::asprintf("Показано %i ТС", nShown));
}

void CGpsDlg::OnSortFirms()
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return;
    const auto& a = pDb->GetFirms();
    bool bSwapped = false;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = i + 1; j < a.size(); ++j)
            if (CompareNames(a[j]->GetName(), a[i]->GetName()) < 0)
            {
                pDb->SwapFirms(i, j);
                bSwapped = true;
            }
    if (!bSwapped)
        return;
    pDb->SaveDb(false);
    FillTree();
}

bool CGpsDlg::RefuseDuplicateTracker(uint32_t nId)
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return true;
    CGpsRoverInfo* pFound = pDb->FindRover(nId);
    if (!pFound)
        pFound = pDb->FindPhone(nId);
    if (!pFound)
        return false;
    MessageBox(QStringLiteral("Трекер с номером %1 уже подключен: %2").arg(nId).arg(pFound->GetName()));
    return true;
}

// ---- maintenance

CGpsRoverInfo* CGpsDlg::CurRover(bool bVehicleOnly) const
{
    CGpsNode* pNode = NodeOf(m_curItem);
    if (!IsRoverKind(pNode) || (bVehicleOnly && pNode->m_nKind != GPSNODE_ROVER))
        return nullptr;
    return static_cast<CGpsRoverInfo*>(pNode);
}

bool CGpsDlg::WriteDebugFile(const QString& name, const std::function<void(CDumpContext&)>& fill)
{
    const QString path = QDir(m_strStartDir.isEmpty() ? QDir::currentPath() : m_strStartDir).filePath(name);
    CQelDiskFile file;
    if (!file.Open(path, CQelDiskFile::modeCreate | CQelDiskFile::modeWrite))
    {
        MessageBox(QStringLiteral("Cannot open output file"));
        return false;
    }
    try
    {
        CDumpContext dc(&file);
        fill(dc);
        dc.Flush();
    }
    catch (const CFileException& e)
    {
        LogMessage("Cannot write %s\n", qUtf8Printable(path));
        MessageBox(QStringLiteral("Cannot open output file"));
        return false;
    }
    file.Close();
    if (m_hooks.fnOpenFile)
        m_hooks.fnOpenFile(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return true;
}

void CGpsDlg::OnDebugDumpRoverFile()
{
    CGpsRoverInfo* pRover = CurRover(false);
    if (!pRover || !pRover->GetFile())
        return;
    WriteDebugFile(QStringLiteral("RoverInfo.txt"), [pRover](CDumpContext& dc) { pRover->GetFile()->Dump(dc); });
}

void CGpsDlg::OnDebugDumpFuel()
{
    CGpsRoverInfo* pRover = CurRover(true);
    if (!pRover || !pRover->GetFile())
        return;
    WriteDebugFile(QStringLiteral("RoverInfo.txt"), [pRover](CDumpContext& dc) { pRover->GetFile()->DumpFuel(dc); });
}

void CGpsDlg::OnDebugCureRoverFile()
{
    CGpsRoverInfo* pRover = CurRover(false);
    if (!pRover || !pRover->GetFile())
        return;
    QString text;
    pRover->GetFile()->Cure(text, false);
    MessageBox(text);
}

void CGpsDlg::OnDebugCheckAllRovers()
{
    WriteDebugFile(QStringLiteral("AllRovers.txt"), [this](CDumpContext& dc) {
        for (CTreeCursor g = m_tree->GetRootItem(); g; g = g.GetNext())
        {
            CGpsNode* pGroup = NodeOf(g);
            if (!pGroup || pGroup->m_nKind != GPSNODE_FIRM)
                continue;
            for (CTreeCursor c = g.GetChild(); c; c = c.GetNext())
            {
                CGpsNode* pNode = NodeOf(c);
                if (!pNode || pNode->m_nKind != GPSNODE_ROVER)
                    continue;
                auto* pRover = static_cast<CGpsRoverInfo*>(pNode);
                if (!pRover->GetFile())
                    continue;
                QString text;
                pRover->GetFile()->CheckBlocks(text);
                dc << text;
            }
        }
    });
}

// ---- drag and drop

int CGpsDlg::CanDrag(const CTreeCursor& item)
{
    CGpsNode* pNode = NodeOf(item);
    if (!pNode)
        return -1;
    switch (pNode->m_nKind)
    {
    case GPSNODE_ROVER:
    case GPSNODE_PHONE:
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA: return 1;
    default: return -1;
    }
}

bool CGpsDlg::CanDrop(const CTreeCursor& target)
{
    CGpsNode* pDrag = NodeOf(m_dragItem);
    CGpsNode* pTarget = NodeOf(target);
    if (!pDrag || !pTarget)
        return false;
    int nAllowed = -1;
    switch (pDrag->m_nKind)
    {
    case GPSNODE_ROVER: nAllowed = GPSNODE_FIRM; break;
    case GPSNODE_PHONE: nAllowed = GPSNODE_PHONESET; break;
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA: nAllowed = GPSNODE_CTRLPTSET; break;
    default: return false;
    }
    if (int(pTarget->m_nKind) != nAllowed)
        return false;
    return !(target == m_dragItem.GetParent());
}

bool CGpsDlg::BeginDrag(const CTreeCursor& item)
{
    m_dragItem = item;
    m_dropItem = {};
    if (CanDrag(item) != 1)
    {
        m_dragItem = {};
        return false;
    }
    m_bDragging = true;
    m_tree->viewport()->grabMouse(Qt::ClosedHandCursor);
    return true;
}

void CGpsDlg::DragMove(const QPoint& ptViewport)
{
    if (!m_bDragging)
        return;
    m_dropItem = {};
    CTreeCursor hit = m_tree->HitTest(ptViewport);
    if (hit && CanDrop(hit))
    {
        m_tree->SelectDropTarget(hit.GetItem());
        m_dropItem = hit;
    }
    else
        m_tree->SelectDropTarget(nullptr);
}

void CGpsDlg::EndDrag()
{
    if (!m_bDragging)
        return;
    m_bDragging = false;
    m_tree->viewport()->releaseMouse();
    m_tree->SelectDropTarget(nullptr);
    DropItem();
    m_dragItem = {};
    m_dropItem = {};
}

bool CGpsDlg::DropItem()
{
    if (!CanDrop(m_dropItem))
        return false;
    CGpsDb* pDb = Db();
    if (!pDb)
        return false;
    CGpsNode* pNode = NodeOf(m_dragItem);
    CGpsNode* pOld = pNode->m_pParent;
    CGpsNode* pNew = NodeOf(m_dropItem);
    if (!pOld)
        return false;

    // Moving a vehicle or tracker deletes it from one group and creates it in the other.
    if (IsRoverKind(pNode))
    {
        const CGpsShareLogInfo* pShare = pDb->GetShareInfo();
        const uint32_t nOldId = static_cast<CGpsFirmInfo*>(pOld)->m_nID;
        const uint32_t nNewId = static_cast<CGpsFirmInfo*>(pNew)->m_nID;
        if (pShare && !pShare->CanDelete(nOldId))
        {
            MessageBox(QStringLiteral("Нет прав для удаления из этой группы"));
            return false;
        }
        if (pShare && !pShare->CanCreate(nNewId))
        {
            MessageBox(pNode->m_nKind == GPSNODE_PHONE ? QStringLiteral("Нет прав для подключения новых ТП")
                                                       : QStringLiteral("Нет прав для подключения новых ТС"));
            return false;
        }
    }
    LeaveReportIfShowing(m_dragItem);

    // The order inside the new parent: vehicles and trackers by id, controls by name.
    auto ordersAfter = [pNode](const CGpsNode* pOther) {
        if (IsRoverKind(pNode))
            return static_cast<const CGpsRoverInfo*>(pOther)->m_nID > static_cast<const CGpsRoverInfo*>(pNode)->m_nID;
        return CompareNames(pOther->GetName(), pNode->GetName()) > 0;
    };
    auto move = [&](auto& aFrom, auto& aTo) -> bool {
        using Ptr = typename std::decay_t<decltype(aFrom)>::value_type;
        auto it = std::find_if(aFrom.begin(), aFrom.end(), [pNode](const Ptr& p) { return p.get() == pNode; });
        if (it == aFrom.end())
            return false;
        Ptr owned = std::move(*it);
        aFrom.erase(it);
        auto pos = std::find_if(aTo.begin(), aTo.end(), [&](const auto& p) { return ordersAfter(p.get()); });
        aTo.insert(pos, std::move(owned));
        return true;
    };
    m_tree->setUpdatesEnabled(false);
    bool bMoved = false;
    if (IsRoverKind(pNode))
        bMoved = move(static_cast<CGpsFirmInfo*>(pOld)->m_aRovers, static_cast<CGpsFirmInfo*>(pNew)->m_aRovers);
    else
        bMoved = move(static_cast<CGpsCtrlPtSet*>(pOld)->m_aChildren, static_cast<CGpsCtrlPtSet*>(pNew)->m_aChildren);
    if (!bMoved)
    {
        m_tree->setUpdatesEnabled(true);
        return false;
    }
    pNode->m_pParent = pNew;
    // The map object names its group: it follows the move.
    if (IsRoverKind(pNode))
        if (IRoverVisObject* pVis = static_cast<CGpsRoverInfo*>(pNode)->GetVisObject())
            pVis->SetFields(static_cast<CGpsRoverInfo*>(pNode)->VisFields());

    CTreeCursor after;
    bool bFound = false;
    for (CTreeCursor c = m_dropItem.GetChild(); c; c = c.GetNext())
    {
        CGpsNode* pChild = NodeOf(c);
        if (pChild && ordersAfter(pChild))
        {
            after = c.GetPrev();
            bFound = true;
            break;
        }
    }
    CTreeCursor newItem = m_dropItem.InsertChild(pNode->GetName(), GetNodeImage(pNode),
                                                 bFound ? (after ? after.GetItem() : TVI_FIRST) : TVI_LAST);
    newItem.CopyFrom(m_dragItem);
    CopySegmentRoles(m_dragItem, newItem);
    newItem.Select();
    m_curItem = newItem;
    m_tree->DeleteItem(m_dragItem.GetItem());
    m_dropItem.Expand(true);
    m_dropItem = {};
    m_dragItem = {};
    m_tree->setUpdatesEnabled(true);
    pDb->SaveDb(false);
    return true;
}

// ---- events

bool CGpsDlg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched != m_tree->viewport())
        return QWidget::eventFilter(pWatched, pEvent);
    switch (pEvent->type())
    {
    case QEvent::MouseButtonPress:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        const QPoint pt = e->position().toPoint();
        unsigned flags = 0;
        CTreeCursor item = m_tree->HitTest(pt, &flags);
        if (e->button() == Qt::LeftButton)
        {
            m_ptPress = pt;
            m_pressItem = (flags & TVHT_ONITEMSTATEICON) ? CTreeCursor() : item;
            if (flags & TVHT_ONITEMSTATEICON)
                return true;  // the panel toggles check boxes itself
        }
        return false;
    }
    case QEvent::MouseMove:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        const QPoint pt = e->position().toPoint();
        if (m_bDragging)
        {
            DragMove(pt);
            return true;
        }
        if ((e->buttons() & Qt::LeftButton) && m_pressItem &&
            (pt - m_ptPress).manhattanLength() >= QApplication::startDragDistance())
        {
            CTreeCursor item = m_pressItem;
            m_pressItem = {};
            if (BeginDrag(item))
            {
                DragMove(pt);
                return true;
            }
        }
        return false;
    }
    case QEvent::MouseButtonRelease:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        const QPoint pt = e->position().toPoint();
        m_pressItem = {};
        if (e->button() == Qt::LeftButton && m_bDragging)
        {
            DragMove(pt);
            EndDrag();
            return true;
        }
        if (e->button() == Qt::LeftButton)
            return OnTreeClick(pt) != 0;
        if (e->button() == Qt::RightButton)
        {
            OnTreeRClick(pt);
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick:
    {
        auto* e = static_cast<QMouseEvent*>(pEvent);
        unsigned flags = 0;
        m_tree->HitTest(e->position().toPoint(), &flags);
        if (flags & TVHT_ONITEMSTATEICON)
            return true;
        if (e->button() == Qt::LeftButton)
            OnTreeDblClk(e->position().toPoint());
        return false;
    }
    case QEvent::ToolTip:
    {
        auto* e = static_cast<QHelpEvent*>(pEvent);
        unsigned flags = 0;
        CTreeCursor item = m_tree->HitTest(e->pos(), &flags);
        if (item && (flags & TVHT_ONITEMLABEL))
            QToolTip::showText(e->globalPos(), GetItemTip(item), m_tree->viewport());
        else
            QToolTip::hideText();
        return true;
    }
    default:
        return false;
    }
}

void CGpsDlg::DoLayout()
{
    const int W = width(), H = height();
    if (H <= 0 || !m_tree)
        return;
    const QSize s1 = m_btnMenu->sizeHint();
    const int w1 = std::max(s1.width(), 24), h1 = std::max(s1.height(), 24);
    m_btnMenu->setGeometry(W - c_nMargin - w1, c_nMargin, w1, h1);
    const int w2 = m_btnReports->sizeHint().width();
    m_btnReports->setGeometry(W - c_nMargin - w1 - 1 - w2, c_nMargin, w2, h1);
    m_conInd->setGeometry(c_nMargin, c_nMargin, std::max(0, m_btnReports->x() - 20), h1);
    m_tree->setGeometry(c_nMargin, c_nMargin + h1 + c_nMargin, std::max(0, W - 2 * c_nMargin),
                        std::max(0, H - (c_nMargin + h1 + c_nMargin) - c_nMargin));
}

QSize CGpsDlg::sizeHint() const
{
    // The same rows as DoLayout: the lamp, 20 pixels, the two buttons; the tree below.
    const QSize s1 = m_btnMenu->sizeHint();
    const int w1 = std::max(s1.width(), 24), h1 = std::max(s1.height(), 24);
    const int nTop = c_nMargin + m_conInd->WidthFor(h1) + 20 + m_btnReports->sizeHint().width() + 1 + w1 + c_nMargin;
    const int nTree = static_cast<const QAbstractItemView*>(m_tree)->sizeHintForColumn(0) + 2 * m_tree->frameWidth() +
                      m_tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_tree) + 2 * c_nMargin;
    return QSize(std::max(nTop, nTree), 400);
}

void CGpsDlg::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    DoLayout();
}

void CGpsDlg::paintEvent(QPaintEvent* pEvent)
{
    QWidget::paintEvent(pEvent);
    QPainter p(this);
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// ---- the application's panel

CGpsDlg* CreateGpsDlg(COrvoApp& app, QWidget* pParent)
{
    auto* pDlg = new CGpsDlg(app.m_pGpsDb.get(), pParent);
    // An empty server setting turns its check off: no request, no folder, one line at start.
    if (theSettings.m_strVerServer.trimmed().isEmpty())
        LogMessage("No update server is set: the update check is off\n");
    if (theSettings.GetTileServer().trimmed().isEmpty())
        LogMessage("No tile server is set: the tile download is off\n");
    pDlg->m_hooks.fnStartCheckNewVersion = [&app] {
        if (!theSettings.m_strVerServer.trimmed().isEmpty())
            app.StartCheckNewVersion();
    };
    pDlg->m_hooks.fnStartOsmThread = [&app] {
        if (!app.m_pGpsDb)
            return;
        if (theSettings.GetTileServer().trimmed().isEmpty())
            return;
        static CGpsDbSessionSource s_sessions;
        s_sessions.SetDb(app.m_pGpsDb.get());
        if (!app.m_pOsmRun)
            app.m_pOsmRun = std::make_unique<COsmDataRun>(MakeOsmConfig(theSettings, app.m_strStartDir), &s_sessions);
        app.m_pOsmRun->StartOsmThread();
    };
    if (!pDlg->OnInitDialog())
        LogMessage("The tree panel has no tracking database\n");
    return pDlg;
}
