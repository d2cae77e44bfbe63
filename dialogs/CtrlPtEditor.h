#pragma once
// The control point editor: a sheet with one page whose position is picked on the live map view
// while the sheet is hidden (dialogs/MapPicking.h).
//
//     CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), pPanel);
//     CCtrlPtPg page;
//     page.m_nCtrlId = pDb->GetMaxControlId() + 1;
//     page.m_crColour = pSet->GetLastColor();
//     sheet.AddPage(&page);
//     sheet.m_pPointPage = &page;
//     if (sheet.DoModal() == IDOK) ... m_strName, m_crColour, m_bShowName, m_bAutoName,
//         m_fLon, m_fLat, m_ptMap, m_fRadius, m_nRadiusMap ...
//
// The page never touches the tracking tree; an application switch, Esc or Cancel while picking
// ends the picking and keeps what was taken so far.

#include "core/Colors.h"
#include "dialogs/MapPicking.h"
#include "dialogs/PropertySheet.h"

#include <QPoint>
#include <cstdint>

class CColourPicker;
class CCtrlAreaPg;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CCtrlPtPg;

class CCtrlPtSheet : public CPropertySheet
{
public:
    explicit CCtrlPtSheet(const QString& strCaption, QWidget* pParentWnd = nullptr, int nSelectPage = 0);
    ~CCtrlPtSheet() override;

    // Set by the creator to the page it added; not owned.
    CCtrlPtPg* m_pPointPage = nullptr;
    CCtrlAreaPg* m_pAreaPage = nullptr;

    // Ends the page's picking or editing (an application switch).
    void OnActivateApp();
};

class CCtrlPtPg : public CPropertyPage, public IMapPickClient
{
public:
    CCtrlPtPg();
    ~CCtrlPtPg() override;

    static const QString c_strHint;

    QString m_strCoords;
    QString m_strName;
    bool m_bAutoName = true;
    float m_fRadius = 500.0f;  // metres
    bool m_bShowName = false;
    int32_t m_nCtrlId = 0;
    COLORREF m_crColour = 0;
    float m_fLon = 0, m_fLat = 0;  // both 0: no position yet
    QPoint m_ptMap;
    int32_t m_nRadiusMap = 0;

    bool IsPicking() const { return m_picking.IsActive(); }
    CMapPicking& GetPicking() { return m_picking; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    bool OnQueryCancel() override;
    // "Выбрать".
    void OnPick();
    void CancelPicking();
    // Takes the point at a client position of the map view; false (picking goes on) outside it.
    bool TakePoint(QPoint ptView);

    QLineEdit* m_pCoordsEdit;
    QLineEdit* m_pNameEdit;
    QCheckBox* m_pAutoNameCheck;
    QLineEdit* m_pRadiusEdit;
    QCheckBox* m_pShowNameCheck;
    QLabel* m_pIdLabel;
    CColourPicker* m_pPicker;
    QPushButton* m_pPickButton;

    // IMapPickClient
    bool OnViewMouse(QMouseEvent* pEvent, QPoint pt) override;
    void OnPickCancel() override { CancelPicking(); }

private:
    void FormatCoords();
    void ComputeRadiusMap();

    CMapPicking m_picking{this};
};

// The name of the nearest searchable map object at a map point, else the internet reverse
// geocoder's text for the position (may be empty).
QString AutoPointName(const QPoint& ptMap, float fLon, float fLat);
