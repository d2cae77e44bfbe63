#pragma once
// The control area editor: the page of CCtrlPtSheet (dialogs/CtrlPtEditor.h) for a polygon,
// whose outline is drawn and edited on the live map view while the sheet is hidden.
//
//     CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), pPanel);
//     CCtrlAreaPg page;
//     CCtrlAreaPg::Values values;
//     values.nCtrlId = ...; values.crColour = ...; values.vertices = ...;  // map units
//     page.SetValues(values);
//     sheet.AddPage(&page);
//     sheet.SetAreaPage(&page);
//     const int nResult = sheet.DoModal();
//     ... on IDOK take page.GetValues(): the name, colour, name shown, vertices; then, OK or
//     not, invalidate the map model and redraw the view ...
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
class IAppServices;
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

    struct Values
    {
        int32_t nCtrlId = 0;
        QString strName;
        COLORREF crColour = 0;
        bool bShowName = false;
        QVector<QPoint> vertices;  // map units, in drawing order; closed implicitly
    };

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The application's map view, where the outline is drawn and edited; null: none.
    void SetServices(IAppServices* pServices) { m_pServices = pServices; }
    // The editing state: 0 drawing, 1 selecting a vertex, 2 moving the selected vertex; the
    // selected vertex (-1: none).
    int GetMode() const { return m_nMode; }
    int GetSelected() const { return m_nSel; }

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

private:
    COrvoView* MapView() const;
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

    Values m_values;
    int m_nSel = -1;
    int m_nMode = 0;

    QLineEdit* m_pNameEdit;
    QCheckBox* m_pAutoNameCheck;  // shown disabled, as on the point page
    QCheckBox* m_pShowNameCheck;
    QLabel* m_pIdLabel;
    CColourPicker* m_pPicker;
    QPushButton* m_pPickButton;

    CMapPicking m_picking{this};
    COrvoView* m_pHookView = nullptr;
    IAppServices* m_pServices = nullptr;
    bool m_bRubber = false;
    QPoint m_ptRubber;  // view pixels
};
