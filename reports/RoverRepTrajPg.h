#pragma once
// The report pane's first page, "История перемещений": the trips, stops and spans without
// power of one history query with durations, times, run or place and fuel figures, and a
// totals row "Итого". Each row's check box mirrors its segment's check box in the tracking
// tree; column 0's header shows whether none, all or some rows are checked and toggles them
// all; a click on a row shows its segment on the vector map. The list is a view of the rows'
// figures (MovementModel.h), which makes a row's texts as it shows the row. UI thread only.

#include "dialogs/PropertySheet.h"
#include "reports/ReportSubject.h"
#include "ui/TreeCursor.h"

#include <QHeaderView>
#include <QPointer>
#include <vector>

class CGpsDlg;
class CGpsNode;
class CMovementModel;
class CTrajSegment;
class IAppServices;
class QTreeView;
class QTreeWidgetItem;

// A header whose column 0 carries a check indicator: none, all or some rows checked.
class CCheckHeader : public QHeaderView
{
    Q_OBJECT
public:
    enum : int { CHECK_NONE = 0, CHECK_ALL = 1, CHECK_MIXED = 2 };
    explicit CCheckHeader(QWidget* pParent = nullptr);
    void SetCheck(int nCheck);
    int GetCheck() const { return m_nCheck; }
    // Where the indicator is drawn, in the header's coordinates.
    QRect IndicatorRect() const;

protected:
    void paintSection(QPainter* pPainter, const QRect& rect, int nLogical) const override;

private:
    int m_nCheck = CHECK_NONE;
};

class CRoverRepTrajPg : public CPropertyPage
{
    Q_OBJECT
public:
    explicit CRoverRepTrajPg(QWidget* pParent = nullptr);
    ~CRoverRepTrajPg() override;

    // Fills the list (expected empty) from the segment items of the subject's history item; a
    // subject without map object or query leaves it empty.
    void FillMovementList(const CReportSubject& subject);
    // A segment's check box changed in the tree.
    void SyncChecks(const CTreeCursor& segmentItem, int nCheck);
    // Shows the row's segment on the vector map.
    void ShowSegment(int nRow);
    // Empties the list.
    void Clear();

    QTreeView* GetList() const { return m_pList; }
    CMovementModel* GetModel() const { return m_pModel; }
    CCheckHeader* GetHeader() const { return m_pHeader; }
    // The segment item of a row; empty for the totals row and for an item that is gone.
    CTreeCursor RowItem(int nRow) const;

    // The tree panel whose tree the items belong to (null: the application's).
    void SetPanel(CGpsDlg* pPanel);
    // The application's services, whose tree panel stands in for an unset one (null: none).
    void SetServices(IAppServices* pServices) { m_pServices = pServices; }

private:
    CGpsDlg* Panel() const;
    // The segment a row's item names; null for any other item and for a segment that is gone.
    static CTrajSegment* SegmentOf(const CTreeCursor& item);
    void OnRowToggled(int nRow, bool bChecked);
    void OnRowClicked(int nRow);
    void OnHeaderClicked(int nSection);
    // Sets the header from the segment items under the history item; the given item counts with
    // the given state.
    void UpdateHeader(const CTreeCursor& except = {}, int nExceptCheck = 0);
    void MapChanged();

    QPointer<CGpsDlg> m_pPanel;
    IAppServices* m_pServices = nullptr;
    CReportSubject m_subject;  // of the last fill
    QTreeView* m_pList;
    CMovementModel* m_pModel;
    CCheckHeader* m_pHeader;
    // Each row's segment item: its place among the history item's children, the item and its
    // segment when the list was filled (no item: the row has none). A row whose item is no
    // longer there, or names another segment, has none.
    struct CRowItem
    {
        int nChild = -1;
        QTreeWidgetItem* pItem = nullptr;
        CGpsNode* pNode = nullptr;
    };
    std::vector<CRowItem> m_aRowItems;
    bool m_bCheckClick = false; // the click that follows toggled a box
};
