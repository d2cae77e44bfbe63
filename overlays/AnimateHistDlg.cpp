/*
 * Keeps one clock, m_tCurrent, and carries it to both the trackbar and the map. OnInitDialog takes
 * the start, the end and the slider's range from the history's first and last records, so it has
 * to run after SetNodes and before the commands have anything to act on. Timer ticks and the two
 * jump buttons change the clock, set the slider and call MoveToTime, which places the marker and
 * tells the view what to show. A drag of the thumb goes the other way, from slider position to
 * clock.
 */
#include "overlays/AnimateHistDlg.h"

#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "overlays/VisGpsRover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace {

CAnimateHistDlg::ButtonMaker& TheButtonMaker()
{
    // A local static is built on first use, so a maker can be installed at any point of start-up.
    // All dialogs share it.
    static CAnimateHistDlg::ButtonMaker maker;
    return maker;
}

QAbstractButton* MakeToolButton(QWidget* pParent, const QIcon& icon, const QString& text, bool bToggle)
{
    auto* pButton = new QToolButton(pParent);
    if (icon.isNull())
        pButton->setText(text);
    else
        pButton->setIcon(icon);
    pButton->setAutoRaise(true);
    pButton->setCheckable(bToggle);
    return pButton;
}

}  // namespace

void CAnimateHistDlg::SetButtonMaker(ButtonMaker maker)
{
    // Affects only dialogs built afterwards, because the constructor is what calls the maker.
    TheButtonMaker() = std::move(maker);
}

// Builds the bar with the dialog as parent of its widgets, so Qt deletes them with it. The nodes
// are not set yet, so nothing here may touch the history.
CAnimateHistDlg::CAnimateHistDlg(QWidget* pParent) : QDialog(pParent)
{
    setWindowTitle(QStringLiteral("История перемещений ТС"));
    setObjectName(QStringLiteral("AnimateHistDlg"));
    auto* pLayout = new QHBoxLayout(this);
    pLayout->setContentsMargins(2, 2, 2, 2);
    pLayout->setSpacing(2);

    struct Button { QStyle::StandardPixmap icon; const char* text; const char* tip; };
    // The rows must stay in the order of the BTN_ enum, since the loop index is used for both. In
    // a row with a text the icon value is a filler that is not read.
    static const Button buttons[BTN_COUNT] = {
        {QStyle::SP_MediaPlay, nullptr, "Запустить"},
        {QStyle::SP_MediaPause, nullptr, "Пауза"},
        {QStyle::SP_MediaStop, nullptr, "Остановить"},
        {QStyle::SP_MediaSkipBackward, nullptr, "На начало"},
        {QStyle::SP_MediaSeekBackward, nullptr, "Уменьшить скорость"},
        {QStyle::SP_MediaSeekForward, nullptr, "Увеличить скорость"},
        {QStyle::SP_MediaSkipForward, nullptr, "В конец"},
        {QStyle::SP_CustomBase, "+", "Увеличить масшатб"},
        {QStyle::SP_CustomBase, "\xE2\x88\x92", "Уменьшить масштаб"},
    };
    for (int i = 0; i < BTN_COUNT; ++i)
    {
        const QIcon icon = buttons[i].text ? QIcon() : style()->standardIcon(buttons[i].icon);
        const QString text = buttons[i].text ? QString::fromUtf8(buttons[i].text) : QString();
        // Play, pause and stop stay pressed; a click flips them.
        const bool bToggle = i < 3;
        // An installed maker may return null for a button; the plain tool button then takes its
        // place, so no entry of m_buttons stays null.
        QAbstractButton* pButton = TheButtonMaker() ? TheButtonMaker()(this, icon, text, bToggle) : nullptr;
        if (!pButton)
            pButton = MakeToolButton(this, icon, text, bToggle);
        pButton->setIconSize(QSize(16, 16));
        pButton->setToolTip(QString::fromUtf8(buttons[i].tip));
        pButton->setCursor(Qt::PointingHandCursor);
        m_buttons[size_t(i)] = pButton;
    }
    m_pSpeed = new QLabel(this);
    // Reserves room for a sign and four digits, so that the trackbar does not shift as the speed
    // text changes.
    m_pSpeed->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral(" -x0000")));
    m_pTrackbar = new QSlider(Qt::Horizontal, this);
    m_pTrackbar->setRange(0, 0);
    m_pTrackbar->setMinimumWidth(300);
    for (int i = 0; i <= BTN_TO_END; ++i)
        pLayout->addWidget(m_buttons[size_t(i)]);
    pLayout->addWidget(m_pSpeed);
    pLayout->addWidget(m_pTrackbar, 1);
    pLayout->addWidget(m_buttons[BTN_ZOOM_IN]);
    pLayout->addWidget(m_buttons[BTN_ZOOM_OUT]);

    // A checkable button flips before it emits clicked, so the handlers read the new state.
    // setChecked does not emit clicked, so UpdateButtons cannot set off another handler.
    connect(m_buttons[BTN_PLAY], &QAbstractButton::clicked, this, [this] { OnPlay(); });
    connect(m_buttons[BTN_PAUSE], &QAbstractButton::clicked, this, [this] { OnPause(); });
    connect(m_buttons[BTN_STOP], &QAbstractButton::clicked, this, [this] { OnStop(); });
    connect(m_buttons[BTN_TO_START], &QAbstractButton::clicked, this, [this] { OnToStart(); });
    connect(m_buttons[BTN_SLOWER], &QAbstractButton::clicked, this, [this] { OnSlower(); });
    connect(m_buttons[BTN_FASTER], &QAbstractButton::clicked, this, [this] { OnFaster(); });
    connect(m_buttons[BTN_TO_END], &QAbstractButton::clicked, this, [this] { OnToEnd(); });
    connect(m_buttons[BTN_ZOOM_IN], &QAbstractButton::clicked, this, [this] { OnZoomIn(); });
    connect(m_buttons[BTN_ZOOM_OUT], &QAbstractButton::clicked, this, [this] { OnZoomOut(); });
    // Only a drag of the thumb moves the marker; clicks on the channel and keys do not.
    connect(m_pTrackbar, &QSlider::sliderMoved, this, [this](int nPos) { OnThumbTrack(nPos); });

    m_pTimer = new QTimer(this);
    m_pTimer->setInterval(1000);
    connect(m_pTimer, &QTimer::timeout, this, [this] { OnTimer(); });
}

CAnimateHistDlg::~CAnimateHistDlg() = default;

CVisGpsRover* CAnimateHistDlg::GetObject() const
{
    // Null without a vehicle, without a map object, or when the object is of another class;
    // callers test for it.
    return m_pRover ? dynamic_cast<CVisGpsRover*>(m_pRover->GetVisObject()) : nullptr;
}

IOverlayMapView* CAnimateHistDlg::GetMapView() const
{
    return m_fnGetMapView ? m_fnGetMapView() : nullptr;
}

bool CAnimateHistDlg::OnInitDialog()
{
    for (QAbstractButton* pButton : m_buttons)
        pButton->setChecked(false);
    if (QWidget* pParent = parentWidget())
    {
        // At the main window's top left, but clear of its menu and tool bars: over the top left
        // of the area they leave.
        QWidget* pMain = pParent->window();
        const auto* pFrame = qobject_cast<const QMainWindow*>(pMain);
        move(pFrame && pFrame->centralWidget() ? pFrame->centralWidget()->mapToGlobal(QPoint(0, 0))
                                               : pMain->geometry().topLeft());
    }
    CVisGpsRover* pObject = GetObject();
    if (!pObject || pObject->Track().m_aHistory.empty())
        return false;
    // Takes the ends from the first and last records, which relies on the history being in time
    // order.
    m_tStart = pObject->Track().m_aHistory.front().t;
    m_tCurrent = m_tStart;
    m_tEnd = pObject->Track().m_aHistory.back().t;
    // Slider positions are the times themselves: a history from 1000 to 4600 gives the range 1000
    // to 4600, and OnThumbTrack turns a position straight back into a time.
    m_pTrackbar->setRange(m_tStart.GetTime(), m_tEnd.GetTime());
    m_pTrackbar->setValue(m_tCurrent.GetTime());
    // Does not press play. With all toggles up, it only disables pause and stop.
    UpdateButtons(BTN_PLAY);
    CMapRect rcMap;
    CF2DRectF rcGeo;
    IOverlayMapView* pView = GetMapView();
    // A history over the whole map shows as much as the wheel does at its widest.
    if (pView && m_pQuery && pObject->Track().GetEpochBounds(*m_pQuery, rcMap, rcGeo))
        pView->ShowRect(pView->LimitZoomOut(rcMap), rcGeo);
    ShowSpeed();
    return true;
}

int CAnimateHistDlg::DoModal()
{
    // The result is ignored: the dialog opens even when there is no history to play.
    OnInitDialog();
    return exec();
}

void CAnimateHistDlg::KillTimer()
{
    m_pTimer->stop();
}

// Leaves map and view untouched when the object, the view or a marker position for t is missing.
void CAnimateHistDlg::MoveToTime(CTime32 t)
{
    CVisGpsRover* pObject = GetObject();
    IOverlayMapView* pView = GetMapView();
    if (!pObject || !pView)
        return;
    CMapRect R;
    CF2DRectF G;
    if (!pObject->SetMarkerAtTime(t, R, G))
        return;
    pObject->m_bDrawn = 0;
    const CMapRect V = pView->GetViewRect();
    // A rectangle larger than the view is cut to the view's size about its own centre, which keeps
    // the zoom. With x 0, width 1000 and a view 400 wide, x becomes 0 + 500 - 200 = 300 and the
    // centre stays at 500.
    if (V.width < R.width)
    {
        R.x += R.width / 2 - V.width / 2;
        R.width = V.width;
    }
    if (V.height < R.height)
    {
        R.y += R.height / 2 - V.height / 2;
        R.height = V.height;
    }
    // The map stays where it is while the marker is at least 1000 units inside the view.
    const int64_t cx = int64_t(R.x) + R.width / 2, cy = int64_t(R.y) + R.height / 2;
    // For a view from 0 to 10000 this holds while the centre is between 1000 and 9000. A view
    // under 2000 units in either direction never passes, so there the map follows each move.
    if (V.x <= cx - 1000 && cx + 1000 <= int64_t(V.x) + V.width && V.y <= cy - 1000 &&
        cy + 1000 <= int64_t(V.y) + V.height)
        R = V;
    // Called even when R is the present view, because ShowRect also redraws the overlays.
    pView->ShowRect(pView->LimitZoomOut(R), G);
}

// Makes the first three buttons exclusive by releasing the other two. Any other index, or -1,
// releases none and only refreshes the enabled state of pause and stop from play.
void CAnimateHistDlg::UpdateButtons(int nPressed)
{
    if (nPressed >= 0 && nPressed < 3)
        for (int i = 0; i < 3; ++i)
            if (i != nPressed)
                m_buttons[size_t(i)]->setChecked(false);
    const bool bPlaying = m_buttons[BTN_PLAY]->isChecked();
    m_buttons[BTN_PAUSE]->setEnabled(bPlaying);
    m_buttons[BTN_STOP]->setEnabled(bPlaying);
}

void CAnimateHistDlg::ShowSpeed()
{
    m_pSpeed->setText(m_nSpeed > 0 ? QString::asprintf(" x%i", m_nSpeed) : QString::asprintf(" -x%i", -m_nSpeed));
}

void CAnimateHistDlg::ZoomAtCurrent(bool bIn)
{
    CVisGpsRover* pObject = GetObject();
    IOverlayMapView* pView = GetMapView();
    CMapEpoch fix;
    // Zooms about a real position record near the clock, and does nothing when none is close
    // enough in time.
    if (!pObject || !pView || !pObject->Track().FindNearestEpoch(m_tCurrent, ET_OK, fix))
        return;
    const CMapRect V = pView->GetViewRect();
    // Doubling is done in 64 bits and then capped: a width of 1500000000 would give 3000000000,
    // past the 32-bit range. Zooming in on a view of 4000 by 3000 gives 2000 by 1500 about the
    // fix.
    const int64_t w = bIn ? V.width / 2 : 2 * int64_t(V.width), h = bIn ? V.height / 2 : 2 * int64_t(V.height);
    const int32_t nw = int32_t(std::min<int64_t>(w, INT32_MAX)), nh = int32_t(std::min<int64_t>(h, INT32_MAX));
    const CMapRect rc{fix.x - nw / 2, fix.y - nh / 2, nw, nh};
    // Out no further than the wheel goes: the whole map in view, not a speck in empty land.
    pView->ShowRect(bIn ? rc : pView->LimitZoomOut(rc), {});
}

void CAnimateHistDlg::OnPlay()
{
    UpdateButtons(BTN_PLAY);
    // The pressed button shows that the history plays: popping it up stops the clock.
    if (m_buttons[BTN_PLAY]->isChecked())
        m_pTimer->start(1000);
    else
        KillTimer();
}

// Leaves m_tCurrent alone, as OnStop does, so a later play goes on from the same time.
void CAnimateHistDlg::OnPause()
{
    UpdateButtons(BTN_PAUSE);
    KillTimer();
}

void CAnimateHistDlg::OnStop()
{
    UpdateButtons(BTN_STOP);
    KillTimer();
}

void CAnimateHistDlg::JumpTo(int nButton, CTime32 t)
{
    UpdateButtons(nButton);
    KillTimer();
    m_tCurrent = t;
    m_pTrackbar->setValue(m_tCurrent.GetTime());
    MoveToTime(m_tCurrent);
}

void CAnimateHistDlg::OnToStart()
{
    JumpTo(BTN_TO_START, m_tStart);
}

void CAnimateHistDlg::OnToEnd()
{
    JumpTo(BTN_TO_END, m_tEnd);
}

// Changes the seconds of history per tick, not the timer's interval, so it counts from the next
// tick. From 60, six clicks reach 0 and a seventh gives -10, which runs the history backwards.
void CAnimateHistDlg::OnSlower()
{
    UpdateButtons(BTN_SLOWER);
    m_nSpeed -= 10;
    ShowSpeed();
}

void CAnimateHistDlg::OnFaster()
{
    UpdateButtons(BTN_FASTER);
    m_nSpeed += 10;
    ShowSpeed();
}

void CAnimateHistDlg::OnTimer()
{
    const CTime32 next = m_tCurrent + CTimeSpan32(m_nSpeed);
    // Landing exactly on m_tEnd is still shown; the tick after it ends the play and returns to the
    // start. With 30 seconds left and a speed of 60, the end itself is skipped.
    if (next > m_tEnd)
    {
        KillTimer();
        // Must come before UpdateButtons, which reads play's state to disable pause and stop.
        m_buttons[BTN_PLAY]->setChecked(false);
        // Back to idle: nothing plays, so pause and stop have nothing to act on.
        UpdateButtons(-1);
        m_tCurrent = m_tStart;
    }
    else
        m_tCurrent = next;
    m_pTrackbar->setValue(m_tCurrent.GetTime());
    MoveToTime(m_tCurrent);
}

void CAnimateHistDlg::OnThumbTrack(int nPos)
{
    // The timer is not stopped, so a running play goes on from the dragged time.
    m_tCurrent = CTime32(int32_t(nPos));
    MoveToTime(m_tCurrent);
}
