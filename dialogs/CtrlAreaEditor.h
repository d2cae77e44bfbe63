#pragma once
// The control area editor: the page of CCtrlPtSheet (dialogs/CtrlPtEditor.h) for a polygon,
// whose outline is drawn and edited on the live map view while the sheet is hidden.
//
//     CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), pPanel);
//     CCtrlAreaPg page;
//     page.m_nCtrlId = ...; page.m_crColour = ...; page.m_vertices = ...;  // map units
//     sheet.AddPage(&page);
//     sheet.m_pAreaPage = &page;
//     const int nResult = sheet.DoModal();
//     ... on IDOK read m_strName, m_crColour, m_bShowName, m_vertices; then, OK or not,
//     invalidate the map model and redraw the view ...
//
// While the page is shown it draws its outline through the view's drawing hook; the hook is
// cleared on OK, on Cancel and when the page goes. Left clicks add (mode 0), select (mode 1) and
// move (mode 2) vertices; U/Г removes the last vertex in mode 0, I/Ш doubles the selected one and
// Delete removes it in mode 2; the wheel zooms; the right button finishes.

#include "core/Colors.h"
#include "dialogs/MapPicking.h"
#include "dialogs/PropertySheet.h"

#include <QPoint>
#include <QVector>
#include <cstdint>

class CColourPicker;
class COrvoView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPainter;
class QPushButton;

// What the map view draws over its frame while an area is edited.
class CCtrlAreaTool
{
public:
    virtual ~CCtrlAreaTool() = default;
    virtual void Draw(QPainter& p, COrvoView& view) = 0;
};

class CCtrlAreaPg : public CPropertyPage, public CCtrlAreaTool, public IMapPickClient
{
public:
    CCtrlAreaPg();
    ~CCtrlAreaPg() override;

    static QString Hint(int nMode);

    QString m_strName;
    int32_t m_nCtrlId = 0;
    COLORREF m_crColour = 0;
    QVector<QPoint> m_vertices;  // map units, in drawing order; closed implicitly
    bool m_bShowName = false;
    int m_nSel = -1;
    int m_nMode = 0;  // 0 drawing, 1 selecting a vertex, 2 moving the selected vertex

    bool IsEditing() const { return m_picking.IsActive(); }
    CMapPicking& GetPicking() { return m_picking; }
    // The page draws over the view.
    bool IsDrawHookSet() const { return m_pHookView != nullptr; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    bool OnQueryCancel() override;
    void OnCancel() override;
    // "Задать область...".
    void OnPick();
    void CancelPicking();

    void Draw(QPainter& p, COrvoView& view) override;

    // IMapPickClient
    bool OnViewMouse(QMouseEvent* pEvent, QPoint pt) override;
    bool OnViewWheel(QWheelEvent* pEvent) override;
    void OnPickKey(QKeyEvent* pEvent) override;
    void OnPickCancel() override { CancelPicking(); }

    QLineEdit* m_pNameEdit;
    QCheckBox* m_pAutoNameCheck;  // shown disabled, as on the point page
    QCheckBox* m_pShowNameCheck;
    QLabel* m_pIdLabel;
    CColourPicker* m_pPicker;
    QPushButton* m_pPickButton;

private:
    void SetDrawHook(bool bSet);
    void ShowModeHint();
    void OnLeftDown(QPoint pt);
    void OnMove(QPoint pt);
    void RemoveLast();
    void DoubleSelected();
    void DeleteSelected();
    // The rubber band's lines at its end point, in view pixels.
    QVector<QLine> RubberLines(QPoint ptEnd) const;
    void UpdateRubber(bool bOn, QPoint ptEnd);
    QPoint ToView(const QPoint& ptMap) const;

    CMapPicking m_picking{this};
    COrvoView* m_pHookView = nullptr;
    bool m_bRubber = false;
    QPoint m_ptRubber;  // view pixels
};
