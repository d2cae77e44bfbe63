/*
 * Edits one control point on a property page and hosts it in a sheet. The page works on its own
 * copy in m_values: OnInitDialog brings a stored position into view, OnPick starts m_picking on
 * the map view, and a right press there runs through OnViewMouse to TakePoint, which stores the
 * position and refreshes the controls. CancelPicking is the shared way out for Cancel, for the
 * picking's own cancel and for the sheet's OnActivateApp. OnKillActive then reads the controls,
 * rejects incomplete input and derives the map radius, so nRadiusMap is current once it has
 * accepted the page.
 */
#include "dialogs/CtrlPtEditor.h"

#include "core/GeoMapping.h"
#include "dialogs/ColourPicker.h"
#include "dialogs/CtrlAreaEditor.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "mapcontent/Geocoder.h"
#include "shell/AppServices.h"
#include "shell/OrvoView.h"
#include "trackdb/GpsDb.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

// Tries the local map first and asks the internet geocoder only when the map gives no name. The
// two sources take the same position in different forms, ptMap in map units and fLon/fLat in
// degrees, so the caller must keep them in step. With neither source present the result is empty.
QString AutoPointName(const IAppServices& services, const QPoint& ptMap, float fLon, float fLat)
{
    QString strText;
    CVectorMap* pMap = services.GetVectorMap();
    // The order of the tests matters: the database pointer is dereferenced in the call, so it is
    // checked first. A successful search with an empty text counts as a miss and falls through to
    // the geocoder.
    if (pMap && services.GetMapDb() && pMap->FindNearestLocation(*services.GetMapDb(), &theGeoDict, ptMap, strText) &&
        !strText.isEmpty())
        return strText;
    if (CGeocoder* pGeocoder = services.GetGeocoder())
        return pGeocoder->GeoCodeOnInet(CF2DPoint{double(fLon), double(fLat)}, 0);
    return QString();
}

// ---------------------------------------------------------------------------------------------

CCtrlPtSheet::CCtrlPtSheet(const QString& strCaption, QWidget* pParentWnd, int nSelectPage)
    : CPropertySheet(strCaption, pParentWnd, nSelectPage)
{
}

CCtrlPtSheet::~CCtrlPtSheet() = default;

// Works for a sheet with either kind of page, or none; when both pointers are set, the point page
// wins and the area page is left alone.
void CCtrlPtSheet::OnActivateApp()
{
    if (m_pPointPage)
        m_pPointPage->CancelPicking();
    else if (m_pAreaPage)
        m_pAreaPage->CancelPicking();
}

// ---------------------------------------------------------------------------------------------

const QString CCtrlPtPg::c_strHint =
    QStringLiteral("Выберите расположение контрольной точки правой кнопкой мыши. ESC - отмена");

CCtrlPtPg::CCtrlPtPg() : CPropertyPage(QStringLiteral("Точка"))
{
    m_pCoordsEdit = new QLineEdit(this);
    m_pCoordsEdit->setObjectName(QStringLiteral("edtCoords"));
    m_pCoordsEdit->setReadOnly(true);
    m_pPickButton = new QPushButton(QStringLiteral("Выбрать"), this);
    m_pPickButton->setObjectName(QStringLiteral("btnPick"));
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setObjectName(QStringLiteral("edtName"));
    m_pAutoNameCheck = new QCheckBox(QStringLiteral("Автоматически выбирать имя контрольной точки"), this);
    m_pAutoNameCheck->setObjectName(QStringLiteral("chkAutoName"));
    m_pRadiusEdit = new QLineEdit(this);
    m_pRadiusEdit->setObjectName(QStringLiteral("edtRadius"));
    m_pShowNameCheck = new QCheckBox(QStringLiteral("Отображать имя на карте"), this);
    m_pShowNameCheck->setObjectName(QStringLiteral("chkShowName"));
    m_pIdLabel = new QLabel(this);
    m_pIdLabel->setObjectName(QStringLiteral("lblId"));
    m_pPicker = new CColourPicker(this, 1096);
    m_pPicker->setObjectName(QStringLiteral("btnColour"));
    m_pPicker->SetDefaultText(QString());

    auto* pLayout = new QFormLayout(this);
    auto* pCoordsRow = new QHBoxLayout;
    pCoordsRow->addWidget(m_pCoordsEdit, 1);
    pCoordsRow->addWidget(m_pPickButton);
    pLayout->addRow(QStringLiteral("Координаты"), pCoordsRow);
    pLayout->addRow(QStringLiteral("Имя"), m_pNameEdit);
    pLayout->addRow(m_pAutoNameCheck);
    pLayout->addRow(QStringLiteral("Радиус, м"), m_pRadiusEdit);
    pLayout->addRow(QStringLiteral("Цвет"), m_pPicker);
    pLayout->addRow(m_pShowNameCheck);
    pLayout->addRow(QStringLiteral("Номер"), m_pIdLabel);

    // The page is the connection's context object, so the lambda cannot run after the page is
    // destroyed.
    connect(m_pPickButton, &QPushButton::clicked, this, [this] { OnPick(); });
}

CCtrlPtPg::~CCtrlPtPg() = default;

// Rebuilds the text of the coordinates field, which is a separate copy: call it after a change of
// fLon or fLat and before the controls are loaded. Longitude 37.5 and latitude 55.75 give
// "Долг:37.5000 Шир:55.7500".
void CCtrlPtPg::FormatCoords()
{
    m_strCoords = QString::asprintf("Долг:%.4f Шир:%.4f", double(m_values.fLon), double(m_values.fLat));
}

COrvoView* CCtrlPtPg::MapView() const
{
    return m_pServices ? m_pServices->GetMapView() : nullptr;
}

const CGeoMapping* CCtrlPtPg::GeoMapping() const
{
    CGpsDb* pDb = m_pServices ? m_pServices->GetGpsDb() : nullptr;
    return pDb ? pDb->GetGeoMapping() : nullptr;
}

// The result depends on the position as well as the radius, so it must be recomputed after either
// changes. Without a geo mapping nRadiusMap keeps its previous value.
void CCtrlPtPg::ComputeRadiusMap()
{
    if (const CGeoMapping* pGeo = GeoMapping())
        m_values.nRadiusMap = pGeo->MetresToMapUnits(m_values.fLon, m_values.fLat, m_values.fRadius);
}

bool CCtrlPtPg::OnInitDialog()
{
    FormatCoords();
    if (m_values.fLon != 0 && m_values.fLat != 0)
    {
        COrvoView* pView = MapView();
        if (!pView)
            return false;
        CMapController& ctl = pView->GetController();
        const CMapRect rc = ctl.GetViewRect();
        // Widened to 64 bits so that adding the width or height to the origin cannot overflow. The
        // far edges are exclusive: with rc.x = 100 and rc.width = 50, x = 149 is in view and x =
        // 150 recentres the map.
        const int64_t x = m_values.ptMap.x(), y = m_values.ptMap.y();
        if (x < rc.x || x >= int64_t(rc.x) + rc.width || y < rc.y || y >= int64_t(rc.y) + rc.height)
            ctl.CenterAt(m_values.ptMap.x(), m_values.ptMap.y());
        ComputeRadiusMap();
    }
    CPropertyPage::OnInitDialog();
    // The number is not part of DoDataExchange, so it is written here once and never read back.
    m_pIdLabel->setText(QString::asprintf("%li", long(m_values.nCtrlId)));
    return true;
}

// The order decides what survives a failure. The radius is the one entry here that can fail to
// parse; when it does, the name and the automatic name flag are already stored, while the colour
// and the show name flag keep their old values.
void CCtrlPtPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pCoordsEdit, m_strCoords);
    DDX_Text(pDX, m_pNameEdit, m_values.strName);
    DDX_Check(pDX, m_pAutoNameCheck, m_values.bAutoName);
    DDX_Text(pDX, m_pRadiusEdit, m_values.fRadius);
    DDX_Colour(pDX, m_pPicker, m_values.crColour);
    DDX_Check(pDX, m_pShowNameCheck, m_values.bShowName);
}

void CCtrlPtPg::OnPick()
{
    if (m_picking.IsActive())
        return;
    m_picking.Start(MapView(), GetSheet(), c_strHint);
}

void CCtrlPtPg::CancelPicking()
{
    m_picking.End();
}

bool CCtrlPtPg::OnViewMouse(QMouseEvent* pEvent, QPoint pt)
{
    // A right press is consumed even when TakePoint refuses the point, so picking simply goes on.
    if (pEvent->type() == QEvent::MouseButtonPress && pEvent->button() == Qt::RightButton)
    {
        TakePoint(pt);
        return true;
    }
    // Left drags pan the view; the wheel zooms it.
    return false;
}

bool CCtrlPtPg::TakePoint(QPoint ptView)
{
    COrvoView* pView = m_picking.GetView();
    if (!pView || !m_picking.IsActive())
        return false;
    // Saves what the user has typed before the fields are changed; otherwise UpdateData(false) at
    // the end would overwrite it with older values.
    UpdateData(true);
    if (!pView->rect().contains(ptView))
        return false;
    m_values.ptMap = pView->GetController().ClientToMap(ptView.x(), ptView.y());
    if (const CGeoMapping* pGeo = GeoMapping())
    {
        const CF2DPointF geo = pGeo->MapToGeo(m_values.ptMap.x(), m_values.ptMap.y());
        m_values.fLon = geo.x;
        m_values.fLat = geo.y;
    }
    FormatCoords();
    // Must follow the conversion above, since the name is looked up for the new position. With the
    // box checked, a typed name is replaced, possibly by an empty one, which OnKillActive later
    // rejects.
    if (m_values.bAutoName)
        m_values.strName = m_pServices ? AutoPointName(*m_pServices, m_values.ptMap, m_values.fLon, m_values.fLat)
                                       : QString();
    m_picking.End(true);
    UpdateData(false);
    return true;
}

// While picking, the first Cancel only ends the picking and keeps the sheet; a further one reaches
// the base class.
bool CCtrlPtPg::OnQueryCancel()
{
    if (m_picking.IsActive())
    {
        CancelPicking();
        return false;
    }
    return CPropertyPage::OnQueryCancel();
}

bool CCtrlPtPg::OnKillActive()
{
    // The page cannot be left in the middle of picking, as the position may still change.
    if (m_picking.IsActive())
        return false;
    if (!UpdateData(true))
        return false;
    if (m_values.fLon == 0 && m_values.fLat == 0)
    {
        ShowMessageBox(QStringLiteral("Координаты контрольной точки не заданы"), MB_OK, this);
        return false;
    }
    if (m_values.strName.isEmpty())
    {
        ShowMessageBox(QStringLiteral("Имя контрольной точки не указано"), MB_OK, this);
        return false;
    }
    if (m_values.fRadius < 0)
    {
        ShowMessageBox(QStringLiteral("Радиус не должен быть отрицательным"), MB_OK, this);
        return false;
    }
    // Done last, when position and radius have both passed their checks; TakePoint leaves
    // nRadiusMap alone and relies on this call.
    ComputeRadiusMap();
    return CPropertyPage::OnKillActive();
}
