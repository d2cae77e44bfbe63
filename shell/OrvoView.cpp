/*
 * Shows the map controller's frame in a widget and passes mouse, wheel, key and timer input on to
 * the controller. Handlers that may change the view end in ScheduleRender, which arms a
 * zero-interval timer; RenderSlice then does one step per timeout and rearms until the frame is
 * done. InitialUpdate binds the map and starts a short timer whose first tick sizes the controller
 * and shows the first view; before that tick only the background is painted. Unbind stores the
 * last view while the map is still bound, then lets go of it. Printing and the bitmap export use
 * the same controller.
 */
#include "OrvoView.h"

#include "core/GeoMapping.h"
#include "core/Log.h"
#include "map/VectorMap.h"
#include "mapcontent/MapToolTipCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QWheelEvent>

namespace {

// A frame takes far fewer slices; the bound only keeps a fault from hanging the window.
constexpr int c_nMaxSlices = 100000;

// The controller's view of the tooltip window; the frame under the tip is the view's.
class CToolTipAdapter : public IMapToolTip
{
public:
    CToolTipAdapter(CMapToolTipCtrl& tip, CMapController& controller) : m_tip(tip), m_controller(controller) {}
    void HideTip() override { m_tip.HideTip(); }
    bool IsTipVisible() const override { return m_tip.IsTipVisible(); }
    bool ShowsSame(const CMapTipContent& content) const override { return m_tip.ShowsSame(content); }
    bool ShowTip(const CMapTipContent& content, const QPoint& ptScreen, float fScale, const QPoint& ptOrigin) override
    {
        m_tip.SetBackground(&m_controller.GetFrame());
        if (m_tip.ShowTip(content, ptScreen, fScale, ptOrigin))
            return true;
        // A tip that could not be shown is taken down, so that one left from earlier content does
        // not stay on the map.
        m_tip.HideTip();
        return false;
    }
    bool OnMouseMessage(const QMouseEvent& event) override
    {
        // The press point is kept in screen coordinates and set before the content sees the event,
        // so its handler already finds the new value.
        if (event.type() == QEvent::MouseButtonPress && event.button() == Qt::LeftButton)
            m_tip.m_content.m_ptPress = event.globalPosition().toPoint();
        return m_tip.m_content.OnMouseMessage(&event);
    }

private:
    CMapToolTipCtrl& m_tip;
    CMapController& m_controller;
};

}  // namespace

COrvoView::COrvoView(QWidget* pParent) : QWidget(pParent), m_controller(this)
{
    m_pToolTip = new CMapToolTipCtrl(this);
    m_pTipAdapter = std::make_unique<CToolTipAdapter>(*m_pToolTip, m_controller);
    m_controller.m_pToolTip = m_pTipAdapter.get();
    // Qt does not erase the widget before a paint, so paintEvent has to cover the area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // A zero interval fires once the waiting window events are handled, which lets input in
    // between two slices of a frame.
    m_renderTimer.setInterval(0);
    m_renderTimer.setSingleShot(true);
    connect(&m_renderTimer, &QTimer::timeout, this, &COrvoView::RenderSlice);
    m_restTimer.setSingleShot(true);
    // One millisecond longer than the controller's rest time. Each drag move and wheel step
    // restarts this single shot, so it runs only after the last of them.
    m_restTimer.setInterval(CMapController::c_nFastModeRestMs + 1);
    connect(&m_restTimer, &QTimer::timeout, this, [this] {
        m_controller.OnTimer(mapFromGlobal(QCursor::pos()));
        ScheduleRender();
    });
    connect(&m_timer, &QTimer::timeout, this, &COrvoView::OnTimer);

    m_pMenu = new QMenu(QStringLiteral("Map"), this);
    // What "Поиск ТС..." should do was never settled; it stays without effect.
    m_pMenu->addAction(QStringLiteral("Поиск ТС..."));
    QAction* pCopy = m_pMenu->addAction(QStringLiteral("Копировать координаты"));
    connect(pCopy, &QAction::triggered, this, [this] { CopyCoords(); });
}

COrvoView::~COrvoView()
{
    Unbind();
}

// Does nothing unless the view is bound and was really shown. While nothing has moved the view,
// the rectangle it was asked to show is stored instead of the controller's current one, so
// repeated starts and exits do not alter it.
void COrvoView::StoreLastView()
{
    if (m_fnStoreLastView && m_controller.IsBound() && m_bShown)
        m_fnStoreLastView(IsFirstViewShown() ? m_rcFirstView : m_controller.GetViewRect());
}

void COrvoView::ShowFirstView()
{
    m_controller.ShowRect(m_rcFirstView);
    m_firstShown.emplace(m_controller.GetOrigin(), m_controller.GetScale());
}

// Compares origin and scale exactly with the pair ShowFirstView recorded, so the smallest pan or
// zoom counts as moved. Before the first ShowFirstView the pair is empty and the answer is false.
bool COrvoView::IsFirstViewShown() const
{
    return m_firstShown && m_firstShown->first == m_controller.GetOrigin() && m_firstShown->second == m_controller.GetScale();
}

// The order matters: the tooltip gives up the map first, the view is stored while the controller
// can still answer for it, and the timers stop before the controller is emptied. The event filter
// is removed before it is destroyed, as it was made over a member of the map.
void COrvoView::Unbind()
{
    if (m_pToolTip)
    {
        m_pToolTip->HideTip();
        m_pToolTip->SetMap(nullptr);
    }
    StoreLastView();
    m_timer.stop();
    m_renderTimer.stop();
    m_restTimer.stop();
    if (m_pInputFilter)
        removeEventFilter(m_pInputFilter.get());
    m_pInputFilter.reset();
    m_controller.Initialize(nullptr, nullptr, nullptr, nullptr);
}

// Chooses the rectangle to start with: a null one gives the default view, a usable one is returned
// unchanged, and one out of range gives the whole map, or the default view when the map has no
// levels or no extent.
CMapRect COrvoView::FirstView(const CMapRect& rc, const CVectorMap* pVectorMap)
{
    if (rc.IsNull())
        return c_rcDefaultView;
    const bool bHasMap = pVectorMap && !pVectorMap->m_levels.empty() && !pVectorMap->m_rcMap.IsNull();
    const CMapRect rcWhole = bHasMap ? pVectorMap->m_rcMap : c_rcDefaultView;
    // Summed in 64 bits, as a stored rectangle may hold anything: x 2147483000 with width 1000
    // gives 2147484000, which is above INT32_MAX and is refused, where a 32-bit sum would
    // overflow.
    const int64_t right = int64_t(rc.x) + rc.width, top = int64_t(rc.y) + rc.height;
    bool bInRange = rc.width >= 0 && rc.height >= 0 && right <= INT32_MAX && top <= INT32_MAX;
    if (bInRange && bHasMap)
    {
        // Edges included: a view of zero width on the map's border still shows it.
        const CMapRect& m = pVectorMap->m_rcMap;
        // For a map from x 0 with width 1000, a view at x 1000 with width 0 passes and one at x
        // 1001 does not. Partial overlap is enough; the view need not lie inside the map.
        bInRange = rc.x <= int64_t(m.x) + m.width && right >= m.x && rc.y <= int64_t(m.y) + m.height && top >= m.y;
    }
    if (bInRange)
        return rc;
    LogMessage("The last view %i,%i,%i,%i is out of range; the whole map is shown\n", rc.x, rc.y, rc.width, rc.height);
    return rcWhole;
}

void COrvoView::InitialUpdate(CMapDb* pMapDb, CVectorMap* pVectorMap, CGeoDict* pDict, const CGeoMapping* pGeo,
                              const CMapRect& rcLastView)
{
    m_controller.Initialize(pMapDb, pVectorMap, pDict, pGeo);
    m_pToolTip->m_content.m_pDict = pDict;
    m_pToolTip->SetMap(pVectorMap);
    // The filter is made once per binding, since it refers to this map's m_drawStop; Unbind drops
    // it, so the next map gets its own.
    if (pVectorMap && !m_pInputFilter)
    {
        m_pInputFilter = std::make_unique<CDrawInputFilter>(pVectorMap->m_drawStop);
        installEventFilter(m_pInputFilter.get());
    }
    m_rcFirstView = FirstView(rcLastView, pVectorMap);
    // Stays empty until OnTimer shows the view at the widget's real size, so a resize before that
    // does not take the first view for shown.
    m_firstShown.reset();
    if (!m_timer.isActive())
    {
        m_timer.setSingleShot(false);
        m_timer.start(1);
    }
    m_controller.ShowRect(m_rcFirstView);
    if (!hasFocus())
        setFocus();
}

void COrvoView::OnTimer()
{
    // A release that went elsewhere (a popup, another window) ends the drag here at the latest.
    if (m_controller.IsDragging() && !(QGuiApplication::mouseButtons() & Qt::LeftButton))
        m_controller.EndDrag();
    m_controller.OnTimer(mapFromGlobal(QCursor::pos()));
    // The first tick comes from the event loop, when the layout has had a chance to give the
    // widget its size. Only now may frames be rendered and the view stored; after it the timer
    // slows from 1 ms to 500 ms.
    if (!m_bShown)
    {
        m_controller.OnSize(size());
        ShowFirstView();
        m_bShown = true;
        m_timer.start(500);
    }
    ScheduleRender();
}

void COrvoView::ScheduleRender()
{
    // Before the first tick nothing is scheduled. A timer already armed is left alone, so handlers
    // may call this as often as they like.
    if (m_bShown && m_controller.NeedsRender() && !m_renderTimer.isActive())
        m_renderTimer.start();
}

void COrvoView::RenderSlice()
{
    // False from RenderStep means the frame is not finished, so another slice is queued instead of
    // looping here, which would block input.
    if (!m_controller.RenderStep())
        m_renderTimer.start();
}

void COrvoView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QImage& img = m_controller.GetFrame();
    if (!m_bShown || img.isNull())
        p.fillRect(rect(), QColor::fromRgba(CMapController::c_clrBackground));
    else
        p.drawImage(0, 0, img);
    // The hook paints over the finished map picture on the widget, not into the controller's
    // frame, so its drawing has to be repeated at each paint.
    if (m_bShown && m_fnDrawHook)
        m_fnDrawHook(p, *this);
    ScheduleRender();
}

void COrvoView::resizeEvent(QResizeEvent* pEvent)
{
    QWidget::resizeEvent(pEvent);
    // The window settles its size after the first tick: until anything moves the view, the first
    // view stays what it shows, else the stored view would shrink by the settling at every start.
    const bool bFirstView = IsFirstViewShown();
    // IsFirstViewShown had to be asked before this call: the new size may change the origin or
    // scale, and the comparison would then fail although nobody moved the map.
    m_controller.OnSize(size());
    if (bFirstView)
        ShowFirstView();
    ScheduleRender();
}

void COrvoView::mousePressEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint(), ptScreen = pEvent->globalPosition().toPoint();
    if (pEvent->button() == Qt::LeftButton)
    {
        if (!hasFocus())
            setFocus();
        // With a pane slid out the click only takes the focus, and no drag starts.
        if (m_fnIsPaneSlidOut && m_fnIsPaneSlidOut())
            return;
        m_controller.OnLButtonDown(pt, ptScreen);
    }
    else if (pEvent->button() == Qt::RightButton)
        m_controller.OnRButtonDown(pt, ptScreen);
    else
        m_controller.EndDrag();
    ScheduleRender();
}

void COrvoView::mouseReleaseEvent(QMouseEvent* pEvent)
{
    const QPoint pt = pEvent->position().toPoint(), ptScreen = pEvent->globalPosition().toPoint();
    // The menu opens only when the controller's OnRButtonUp answers true. popup returns at once,
    // so the handler does not wait for the choice.
    if (pEvent->button() == Qt::LeftButton)
        m_controller.OnLButtonUp(pt, ptScreen);
    else if (pEvent->button() == Qt::RightButton && m_controller.OnRButtonUp(pt, ptScreen))
        m_pMenu->popup(ptScreen);
    ScheduleRender();
}

void COrvoView::mouseMoveEvent(QMouseEvent* pEvent)
{
    const bool bLeftDown = pEvent->buttons() & Qt::LeftButton;
    // The release of this drag never came (it went to a popup or another window).
    if (!bLeftDown && m_controller.IsDragging())
        m_controller.EndDrag();
    m_controller.OnMouseMove(pEvent->position().toPoint(), pEvent->globalPosition().toPoint(), bLeftDown);
    // Each move with the button down puts the rest tick off again; it comes when the mouse has
    // been still for the whole interval.
    if (bLeftDown)
        m_restTimer.start();
    ScheduleRender();
}

void COrvoView::leaveEvent(QEvent* pEvent)
{
    QWidget::leaveEvent(pEvent);
    m_controller.OnMouseLeave();
}

void COrvoView::focusOutEvent(QFocusEvent* pEvent)
{
    QWidget::focusOutEvent(pEvent);
    // A drag does not outlive the input: a popup or another window took it.
    EndInput();
}

void COrvoView::hideEvent(QHideEvent* pEvent)
{
    QWidget::hideEvent(pEvent);
    EndInput();
}

void COrvoView::changeEvent(QEvent* pEvent)
{
    QWidget::changeEvent(pEvent);
    // Qt sends this event both when the window becomes active and when it stops being so; only the
    // loss ends the input.
    if (pEvent->type() == QEvent::ActivationChange && !isActiveWindow())
        EndInput();
}

// Shared by focus loss, hiding and deactivation. One switch to another window can bring several of
// these in a row, so it has to bear being called with no drag running.
void COrvoView::EndInput()
{
    m_controller.EndDrag();
    m_controller.OnMouseLeave();
    ScheduleRender();
}

void COrvoView::wheelEvent(QWheelEvent* pEvent)
{
    if (m_controller.m_pToolTip && m_controller.m_pToolTip->IsTipVisible())
        m_controller.m_pToolTip->HideTip();
    // The controller's wheel delta (Windows' sign) counts the other way round from Qt's angle.
    m_controller.OnMouseWheel(pEvent->angleDelta().y(), pEvent->position().toPoint(), pEvent->globalPosition().toPoint());
    m_restTimer.start();
    ScheduleRender();
    pEvent->accept();
}

void COrvoView::keyPressEvent(QKeyEvent* pEvent)
{
    if (m_controller.m_pToolTip)
        m_controller.m_pToolTip->HideTip();
    const QString text = pEvent->text();
    // Keys that produce no text, such as arrows and function keys, go to the base class. Of longer
    // text only the first character is used, and the repeat count is taken as at least 1.
    if (text.isEmpty())
    {
        QWidget::keyPressEvent(pEvent);
        return;
    }
    TypeChar(text.at(0), std::max(1, pEvent->count()), pEvent->modifiers());
}

void COrvoView::TypeChar(QChar ch, int nRepeat, Qt::KeyboardModifiers mods)
{
    const QPoint ptScreen = QCursor::pos();
    if (ch == u'+' || ch == u'=' || ch == u'-' || ch == u'_')
    {
        // Typed signs act as wheel steps at the cursor, with '=' and '_' accepted so that Shift
        // does not matter on common layouts. A '+' repeated three times becomes one call with
        // -360, a single '-' one with 120.
        const int nDelta = (ch == u'+' || ch == u'=' ? -120 : 120) * nRepeat;
        m_controller.OnMouseWheel(nDelta, mapFromGlobal(ptScreen), ptScreen);
        m_restTimer.start();
        ScheduleRender();
        return;
    }
    // Checked after the signs, so Ctrl does not keep '+' or '-' from acting as the wheel; other
    // Ctrl combinations do not reach the search.
    if (mods & Qt::ControlModifier)
        return;
    if (m_fnTypeToSearch)
        m_fnTypeToSearch(ch);
}

QString COrvoView::CopyCoords()
{
    const CGeoMapping* pGeo = m_controller.m_pGeo;
    if (!pGeo)
        return {};
    // The controller's remembered point is used and not the cursor, which stands on the menu entry
    // by the time the command runs.
    const QPoint ptDrag = m_controller.m_ptDrag;
    const QPoint ptMap = m_controller.ClientToMap(ptDrag.x(), ptDrag.y());
    const CF2DPointF geo = pGeo->MapToGeo(ptMap.x(), ptMap.y());
    // The program's Russian numeric locale writes decimal commas.
    QString text = QString::asprintf("%.7f;%.7f", double(geo.y), double(geo.x));
    // asprintf writes points whatever the locale is. With y 55.75 and x 37.5 the text becomes
    // "55,7500000;37,5000000": y comes first, and the semicolon still separates the two numbers.
    text.replace(u'.', u',');
    QApplication::clipboard()->setText(text);
    return text;
}

bool COrvoView::OnFilePrint(bool bGray)
{
    QPrinter printer(QPrinter::HighResolution);
    if (m_fnSetUpPrinter)
        m_fnSetUpPrinter(printer);
    // False means either a cancelled dialog or a failed print; after a cancel PrintOn is not
    // called.
    return RunPrintDialog(printer) && PrintOn(printer, bGray);
}

bool COrvoView::RunPrintDialog(QPrinter& printer)
{
    if (m_fnPrintDialog)
        return m_fnPrintDialog(printer);
    // The dialog's loop may outlive the view (the program is asked to end meanwhile).
    QPointer<QPrintDialog> pDlg = new QPrintDialog(&printer, this);
    const bool bAccepted = pDlg->exec() == QDialog::Accepted;
    // If the dialog was destroyed along with its parent during exec, the QPointer is null and this
    // delete does nothing.
    delete pDlg;
    return bAccepted;
}

bool COrvoView::PrintOn(QPrinter& printer, bool bGray)
{
    if (m_controller.Print(printer, bGray))
        return true;
    LogMessage("Cannot print the map on %s\n", qUtf8Printable(printer.printerName().isEmpty() ? printer.outputFileName() : printer.printerName()));
    return false;
}

bool COrvoView::OnFilePrintDirect(bool bGray)
{
    QPrinter printer(QPrinter::HighResolution);
    if (m_fnSetUpPrinter)
        m_fnSetUpPrinter(printer);
    // The dialog is shown only when there is nowhere to print to: neither an output file, which
    // the set-up hook may have given, nor a default printer.
    const bool bHasPrinter = !printer.outputFileName().isEmpty() || !QPrinterInfo::defaultPrinter().isNull();
    if (!bHasPrinter && !RunPrintDialog(printer))
        return false;
    return PrintOn(printer, bGray);
}

void COrvoView::OnFilePrintPreview(bool bGray)
{
    QPrinter printer(QPrinter::HighResolution);
    if (m_fnSetUpPrinter)
        m_fnSetUpPrinter(printer);
    QPointer<QPrintPreviewDialog> pDlg = new QPrintPreviewDialog(&printer, window());
    pDlg->setObjectName(QStringLiteral("PrintPreview"));
    QPointer<COrvoView> self(this);
    // The preview asks for its pages whenever it has to build them anew, so PrintOn may run
    // several times, each time on the printer the signal hands over.
    connect(pDlg, &QPrintPreviewDialog::paintRequested, this, [self, bGray](QPrinter* pPrinter) {
        if (self)
            self->PrintOn(*pPrinter, bGray);
    });
    pDlg->exec();
    delete pDlg;
}

// Draws the map and the hook's additions into a bitmap of the widget's size. Unlike RenderSlice it
// runs the remaining slices in one go, so the caller waits until the frame is complete.
bool COrvoView::RenderToBitmap(QImage& bitmap)
{
    // At least 1 by 1, since a QImage without area is null and cannot be painted on. When false is
    // returned, the caller still gets this bitmap filled with the background.
    bitmap = QImage(size().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    bitmap.fill(QColor::fromRgba(CMapController::c_clrBackground));
    if (!m_bShown || !m_controller.IsBound())
        return false;
    // The frame in progress is finished first: the bitmap holds the whole current frame.
    for (int n = 0; n < c_nMaxSlices && m_controller.NeedsRender() && !m_controller.RenderStep(); ++n)
    {
    }
    QPainter p(&bitmap);
    const QImage& img = m_controller.GetFrame();
    if (!img.isNull())
        p.drawImage(0, 0, img);
    if (m_fnDrawHook)
        m_fnDrawHook(p, *this);
    return true;
}

void COrvoView::SetGrayMap(bool bGray)
{
    CVectorMap* pMap = m_controller.m_pVectorMap;
    if (!pMap)
        return;
    pMap->SetColorScheme(bGray ? 1 : 0);
    // Announced before ScheduleRender, which arms the timer only if the controller already reports
    // that it needs a render.
    emit m_controller.Changes().colorSchemeChanged();
    ScheduleRender();
}
