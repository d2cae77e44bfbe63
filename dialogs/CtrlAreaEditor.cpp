/*
 * Edits an area on a property page: name, colour and name display through the controls, the
 * outline by clicking on the map. The vertices stay in map units in m_values and are turned into
 * view pixels for each hit test or paint. m_nMode steers the picking: 0 adds points, 1 waits for a
 * vertex to be chosen and 2 moves the chosen one, m_nSel. The mouse and key handlers change the
 * vertices and the rubber band, and Draw, hooked into the map view, paints both. That hook must be
 * gone before the page is.
 */
#include "dialogs/CtrlAreaEditor.h"

#include "dialogs/ColourPicker.h"
#include "map/VectorMap.h"
#include "shell/AppServices.h"
#include "shell/OrvoView.h"

#include <QCheckBox>
#include <QCursor>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

namespace {

constexpr int c_nHandle = 3;  // half the side of a vertex's handle, pixels

// Mouse moves are ignored while this holds; a view without a vector map counts as not moving.
bool IsMoving(COrvoView* pView)
{
    const CVectorMap* pMap = pView->GetController().m_pVectorMap;
    return pMap && pMap->m_bFastMode != 0;
}

// A square test: up to 3 pixels off in either direction still hits, so the target is 7 by 7
// pixels, the same area as the handle Draw paints.
bool InHandle(QPoint ptVertex, QPoint pt)
{
    return std::abs(ptVertex.x() - pt.x()) <= c_nHandle && std::abs(ptVertex.y() - pt.y()) <= c_nHandle;
}

}  // namespace

QString CCtrlAreaPg::Hint(int nMode)
{
    switch (nMode)
    {
    case 0:
        return QStringLiteral("Задайте точки границы области левой кнопкой мыши. U - исправить, ESC - отмена, Правая кнопка "
                              "мыши - завершить");
    case 1:
        return QStringLiteral("Левая кнопка мыши - выделить вершину для редактирования, A - добавить точку, ESC - отмена");
    default:
        return QStringLiteral("Левая кнопка мыши - переместить вершину в выбранную точку, D - удалить вершину, I - "
                              "вставить вершину, ESC - отмена");
    }
}

CCtrlAreaPg::CCtrlAreaPg() : CPropertyPage(QStringLiteral("Область"))
{
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setObjectName(QStringLiteral("edtName"));
    m_pAutoNameCheck = new QCheckBox(QStringLiteral("Автоматически выбирать имя контрольной точки"), this);
    m_pAutoNameCheck->setEnabled(false);
    m_pShowNameCheck = new QCheckBox(QStringLiteral("Отображать имя на карте"), this);
    m_pShowNameCheck->setObjectName(QStringLiteral("chkShowName"));
    m_pIdLabel = new QLabel(this);
    m_pIdLabel->setObjectName(QStringLiteral("lblId"));
    m_pPicker = new CColourPicker(this, 1096);
    m_pPicker->setObjectName(QStringLiteral("btnColour"));
    // An empty text leaves out the popup's default box, so "automatic" is not on offer for an
    // area.
    m_pPicker->SetDefaultText(QString());
    m_pPickButton = new QPushButton(QStringLiteral("Задать область..."), this);
    m_pPickButton->setObjectName(QStringLiteral("btnPick"));

    auto* pLayout = new QFormLayout(this);
    pLayout->addRow(QStringLiteral("Имя"), m_pNameEdit);
    pLayout->addRow(m_pAutoNameCheck);
    pLayout->addRow(QStringLiteral("Цвет"), m_pPicker);
    pLayout->addRow(m_pShowNameCheck);
    pLayout->addRow(QStringLiteral("Номер"), m_pIdLabel);
    pLayout->addRow(m_pPickButton);

    connect(m_pPickButton, &QPushButton::clicked, this, [this] { OnPick(); });
}

// The draw hook captures this page; left in the view, it would run on a destroyed object.
CCtrlAreaPg::~CCtrlAreaPg()
{
    m_picking.End();
    SetDrawHook(false);
}

COrvoView* CCtrlAreaPg::MapView() const
{
    return m_pServices ? m_pServices->GetMapView() : nullptr;
}

// The old hook comes off before a new one is set, so a repeated call with true simply renews it.
// The remembered view is touched only while it is still the current map view; otherwise the
// pointer is just dropped, as that view may no longer exist.
void CCtrlAreaPg::SetDrawHook(bool bSet)
{
    if (m_pHookView)
    {
        if (MapView() == m_pHookView)
        {
            m_pHookView->m_fnDrawHook = nullptr;
            m_pHookView->update();
        }
        m_pHookView = nullptr;
    }
    if (bSet)
    {
        m_pHookView = MapView();
        if (m_pHookView)
        {
            m_pHookView->m_fnDrawHook = [this](QPainter& p, COrvoView& view) { Draw(p, view); };
            m_pHookView->update();
        }
    }
}

bool CCtrlAreaPg::OnInitDialog()
{
    CPropertyPage::OnInitDialog();
    m_pIdLabel->setText(QString::asprintf("%li", long(m_values.nCtrlId)));
    SetDrawHook(true);
    // False when there was no map view to take the hook.
    return m_pHookView != nullptr;
}

// The vertices have no control and so no entry here; the mouse and key handlers write them
// straight into m_values.
void CCtrlAreaPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pNameEdit, m_values.strName);
    DDX_Colour(pDX, m_pPicker, m_values.crColour);
    DDX_Check(pDX, m_pShowNameCheck, m_values.bShowName);
}

// Worked out anew on each call, because zooming or moving the map changes the result. Without a
// hooked view each point becomes (0, 0).
QPoint CCtrlAreaPg::ToView(const QPoint& ptMap) const
{
    return m_pHookView ? m_pHookView->GetController().MapToClient(ptMap.x(), ptMap.y()) : QPoint();
}

// Belongs after a change of m_nMode. It repaints the whole view, not just the rubber band's area.
void CCtrlAreaPg::ShowModeHint()
{
    m_picking.SetHint(Hint(m_nMode));
    if (m_pHookView)
        m_pHookView->update();
}

// OnKillActive and OnCancel take the hook off, so it may have to be set again here. An empty
// outline starts with adding points, an existing one with choosing a vertex.
void CCtrlAreaPg::OnPick()
{
    if (m_picking.IsActive())
        return;
    if (!m_pHookView)
        SetDrawHook(true);
    m_bRubber = false;
    m_nMode = m_values.vertices.isEmpty() ? 0 : 1;
    if (m_picking.Start(MapView(), GetSheet(), Hint(m_nMode)))
        ShowModeHint();
}

void CCtrlAreaPg::CancelPicking()
{
    if (!m_picking.IsActive())
        return;
    UpdateRubber(false, m_ptRubber);
    m_picking.End();
}

// Qt sends a double-click in place of the second press, so both count as a press; otherwise a
// point set by a quick second click would be lost.
bool CCtrlAreaPg::OnViewMouse(QMouseEvent* pEvent, QPoint pt)
{
    COrvoView* pView = m_picking.GetView();
    if (!pView)
        return true;
    switch (pEvent->type())
    {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (!pView->rect().contains(pt))
            return true;
        if (pEvent->button() == Qt::LeftButton)
            OnLeftDown(pt);
        else if (pEvent->button() == Qt::RightButton)
        {
            // The controls are read into m_values before picking ends and filled from it again
            // afterwards, so that both agree.
            UpdateData(true);
            UpdateRubber(false, m_ptRubber);
            m_picking.End(true);
            UpdateData(false);
        }
        return true;
    case QEvent::MouseMove:
        if (!IsMoving(pView))
            OnMove(pt);
        return true;
    default:
        return true;  // no left-drag panning while editing an outline
    }
}

bool CCtrlAreaPg::OnViewWheel(QWheelEvent*)
{
    // The view zooms; the rubber band starts afresh at the next move.
    UpdateRubber(false, m_ptRubber);
    return false;
}

// In mode 1 the search stops at the first hit, so of several vertices on one spot the lowest index
// is chosen. In mode 2 the click puts the chosen vertex at the new place and goes back to
// choosing.
void CCtrlAreaPg::OnLeftDown(QPoint pt)
{
    CMapController& ctl = m_pHookView->GetController();
    const QPoint ptMap = ctl.ClientToMap(pt.x(), pt.y());
    if (m_nMode == 0)
    {
        m_values.vertices.append(ptMap);
        UpdateRubber(true, pt);
    }
    else if (m_nMode == 1)
    {
        // The handle in view pixels: a tolerance in map units truncates to 0 at high zoom.
        for (int i = 0; i < m_values.vertices.size(); ++i)
            if (InHandle(ToView(m_values.vertices[i]), pt))
            {
                m_nSel = i;
                m_nMode = 2;
                UpdateRubber(false, pt);
                ShowModeHint();
                break;
            }
    }
    else if (m_nSel >= 0 && m_nSel < m_values.vertices.size())
    {
        m_values.vertices[m_nSel] = ptMap;
        m_nMode = 1;
        UpdateRubber(false, pt);
        // With the mode back at 1 RubberLines returns nothing, so UpdateRubber marks no area; the
        // full repaint from this call removes the dashed lines and shows the moved vertex.
        ShowModeHint();
    }
}

// While a vertex is being chosen, the cursor snaps to the centre of a handle it touches. setPos
// can bring on another move event; that one arrives with ptV equal to pt, and the comparison ends
// the chain.
void CCtrlAreaPg::OnMove(QPoint pt)
{
    if (m_nMode == 1)
        for (const QPoint& v : m_values.vertices)
        {
            const QPoint ptV = ToView(v);
            if (InHandle(ptV, pt))
            {
                if (ptV != pt)
                    QCursor::setPos(m_pHookView->mapToGlobal(ptV));
                pt = ptV;
                break;
            }
        }
    UpdateRubber(m_nMode != 1, pt);
}

void CCtrlAreaPg::OnPickKey(QKeyEvent* pEvent)
{
    const QString text = pEvent->text();
    const int nKey = pEvent->key();
    const auto is = [&](int key, const char16_t* letters) {
        return nKey == key || (!text.isEmpty() && QStringView(letters).contains(text.at(0)));
    };
    if (m_nMode == 0 && is(Qt::Key_U, u"uUгГ"))
        RemoveLast();
    else if (m_nMode == 2 && is(Qt::Key_I, u"iIшШ"))
        DoubleSelected();
    else if (m_nMode == 2 && nKey == Qt::Key_Delete)
        DeleteSelected();
}

// The first point can't be taken back this way, which leaves the rubber band a vertex to start
// from.
void CCtrlAreaPg::RemoveLast()
{
    if (m_values.vertices.size() < 2)
        return;
    m_values.vertices.removeLast();
    if (m_pHookView)
        m_pHookView->update();
    UpdateRubber(true, m_ptRubber);
}

// The copy goes in front of the selected vertex and m_nSel now names the copy, so the next click
// moves it and the original stays. A, B, C with B selected becomes A, B, B, C, and a click at X
// makes it A, X, B, C.
void CCtrlAreaPg::DoubleSelected()
{
    if (m_values.vertices.size() < 2 || m_nSel < 0 || m_nSel >= m_values.vertices.size())
        return;
    m_values.vertices.insert(m_nSel, m_values.vertices[m_nSel]);
    UpdateRubber(true, m_ptRubber);
    if (m_pHookView)
        m_pHookView->update();
}

// Needs three vertices, so at least two remain. The index is reset because it would now name the
// following vertex or lie past the end.
void CCtrlAreaPg::DeleteSelected()
{
    if (m_values.vertices.size() < 3 || m_nSel < 0 || m_nSel >= m_values.vertices.size())
        return;
    m_values.vertices.remove(m_nSel);
    m_nSel = -1;
    m_nMode = 1;
    UpdateRubber(false, m_ptRubber);
    ShowModeHint();
}

// Mode 0 joins the last point to the mouse, mode 2 joins both neighbours of the chosen vertex to
// it, and mode 1 has no lines. Neighbours wrap round the closed outline: with 4 vertices and
// m_nSel 0 they are 3 and 1. With 2 vertices both neighbours are the same one, so a single line is
// returned.
QVector<QLine> CCtrlAreaPg::RubberLines(QPoint ptEnd) const
{
    QVector<QLine> lines;
    const int n = m_values.vertices.size();
    if (m_nMode == 0 && n >= 1)
        lines << QLine(ToView(m_values.vertices.last()), ptEnd);
    else if (m_nMode == 2 && m_nSel >= 0 && m_nSel < n)
    {
        lines << QLine(ToView(m_values.vertices[m_nSel == 0 ? n - 1 : m_nSel - 1]), ptEnd);
        if (n > 2)
            lines << QLine(ToView(m_values.vertices[m_nSel == n - 1 ? 0 : m_nSel + 1]), ptEnd);
    }
    return lines;
}

// Draws nothing itself; it marks the areas of the old and the new band for repainting and Draw
// does the lines. The old area has to be collected before m_ptRubber is overwritten, or traces of
// the band would remain. The margin of 2 pixels makes room for the pen.
void CCtrlAreaPg::UpdateRubber(bool bOn, QPoint ptEnd)
{
    if (!m_pHookView)
        return;
    QRect rcDirty;
    const auto add = [&](const QVector<QLine>& lines) {
        for (const QLine& l : lines)
            rcDirty |= QRect(l.p1(), l.p2()).normalized().adjusted(-2, -2, 2, 2);
    };
    if (m_bRubber)
        add(RubberLines(m_ptRubber));
    m_bRubber = bOn;
    m_ptRubber = ptEnd;
    if (m_bRubber)
        add(RubberLines(m_ptRubber));
    if (!rcDirty.isNull())
        m_pHookView->update(rcDirty);
}

// The loop starts at the second vertex and paints the first handle along with it, so a lone point
// shows only through its rubber line. The closing edge needs three vertices, as with two it would
// repeat the only edge. The painter's state is restored for the view that owns it.
void CCtrlAreaPg::Draw(QPainter& p, COrvoView&)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    const int n = m_values.vertices.size();
    QVector<QPoint> pts(n);
    for (int i = 0; i < n; ++i)
        pts[i] = ToView(m_values.vertices[i]);
    for (int i = 1; i < n; ++i)
    {
        p.drawLine(pts[i - 1], pts[i]);
        if (i == 1)
            p.drawRect(QRect(pts[0] - QPoint(c_nHandle, c_nHandle), QSize(2 * c_nHandle, 2 * c_nHandle)));
        p.drawRect(QRect(pts[i] - QPoint(c_nHandle, c_nHandle), QSize(2 * c_nHandle, 2 * c_nHandle)));
    }
    if (n > 2)
        p.drawLine(pts[n - 1], pts[0]);
    if (m_bRubber && m_picking.IsActive())
    {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        for (const QLine& l : RubberLines(m_ptRubber))
            p.drawLine(l);
    }
    p.restore();
}

// During picking a cancel ends just the picking and the false refuses the rest; the next cancel
// goes to the base class.
bool CCtrlAreaPg::OnQueryCancel()
{
    if (m_picking.IsActive())
    {
        CancelPicking();
        return false;
    }
    return CPropertyPage::OnQueryCancel();
}

void CCtrlAreaPg::OnCancel()
{
    SetDrawHook(false);
    CPropertyPage::OnCancel();
}

// UpdateData(true) must precede the checks, as they look at m_values and not at the controls. The
// hook comes off only once all checks have passed, so a refused page keeps its outline on the map.
bool CCtrlAreaPg::OnKillActive()
{
    if (m_picking.IsActive())
        return false;
    if (!UpdateData(true))
        return false;
    if (m_values.strName.isEmpty())
    {
        ShowMessageBox(QStringLiteral("Имя контрольной точки не указано"), MB_OK, this);
        return false;
    }
    // Fewer than three vertices make no area and no centre.
    if (m_values.vertices.size() < 3)
    {
        ShowMessageBox(QStringLiteral("Область должна содержать не менее трех вершин"), MB_OK, this);
        return false;
    }
    SetDrawHook(false);
    return CPropertyPage::OnKillActive();
}
