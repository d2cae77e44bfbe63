#pragma once
// The control point editor: a sheet with one page whose position is picked on the live map view
// while the sheet is hidden (dialogs/MapPicking.h).
//
//     CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), pPanel);
//     CCtrlPtPg page;
//     CCtrlPtPg::Values values;
//     values.nCtrlId = pDb->GetMaxControlId() + 1;
//     values.crColour = pSet->GetLastColor();
//     page.SetValues(values);
//     sheet.AddPage(&page);
//     sheet.SetPointPage(&page);
//     if (sheet.DoModal() == IDOK) ... page.GetValues(): the name, colour, position, radius ...
//
// The page never touches the tracking tree; an application switch, Esc or Cancel while picking
// ends the picking and keeps what was taken so far.

#include "core/Colors.h"
#include "dialogs/MapPicking.h"
#include "dialogs/PropertySheet.h"

#include <QPoint>
#include <cstdint>

class CGeoMapping;
class COrvoView;
class IAppServices;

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

    // The page the creator added, whose picking an application switch ends; not owned.
    void SetPointPage(CCtrlPtPg* pPage) { m_pPointPage = pPage; }
    void SetAreaPage(CCtrlAreaPg* pPage) { m_pAreaPage = pPage; }

    // Ends the page's picking or editing (an application switch).
    void OnActivateApp();

private:
    CCtrlPtPg* m_pPointPage = nullptr;
    CCtrlAreaPg* m_pAreaPage = nullptr;
};

class CCtrlPtPg : public CPropertyPage, public IMapPickClient
{
public:
    CCtrlPtPg();
    ~CCtrlPtPg() override;

    static const QString c_strHint;

    struct Values
    {
        int32_t nCtrlId = 0;
        QString strName;
        bool bAutoName = true;
        bool bShowName = false;
        COLORREF crColour = 0;
        float fRadius = 500.0f;  // metres
        float fLon = 0, fLat = 0;  // both 0: no position yet
        QPoint ptMap;
        int32_t nRadiusMap = 0;
    };

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The application's map view, where the position is picked, and its workspace, which
    // converts and names it; null: no picking.
    void SetServices(IAppServices* pServices) { m_pServices = pServices; }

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

    // IMapPickClient
    bool OnViewMouse(QMouseEvent* pEvent, QPoint pt) override;
    void OnPickCancel() override { CancelPicking(); }

private:
    void FormatCoords();
    void ComputeRadiusMap();
    COrvoView* MapView() const;
    const CGeoMapping* GeoMapping() const;

    Values m_values;
    IAppServices* m_pServices = nullptr;
    QString m_strCoords;  // the position as shown

    QLineEdit* m_pCoordsEdit;
    QLineEdit* m_pNameEdit;
    QCheckBox* m_pAutoNameCheck;
    QLineEdit* m_pRadiusEdit;
    QCheckBox* m_pShowNameCheck;
    QLabel* m_pIdLabel;
    CColourPicker* m_pPicker;
    QPushButton* m_pPickButton;

    CMapPicking m_picking{this};
};

// The name of the nearest searchable map object at a map point, else the internet reverse
// geocoder's text for the position (may be empty), from the application's workspace.
QString AutoPointName(const IAppServices& services, const QPoint& ptMap, float fLon, float fLat);
