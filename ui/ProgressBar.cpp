/*
 * Lays a QProgressBar over one pane of a status bar, behind the message shown there. CreateInPane
 * picks the pane and makes the control; range, step and position are kept in the object and pushed
 * to the control by ApplyValue. UpdateLayout writes the message and works out the bar's rectangle,
 * and the event filter repeats it when the status bar changes its size or layout. Until a bar
 * exists the value calls change nothing and return 0 or false.
 */
#include "ProgressBar.h"

#include "ProgressWnd.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>

namespace {

const QString kIdleMessage = QStringLiteral("Ready");

}  // namespace

CProgressBar::CProgressBar() = default;

CProgressBar::CProgressBar(const QString& message, int nSize, int nMaxValue, bool bSmooth, int nPane, QWidget* pFrame)
    : m_pFrame(pFrame)
{
    CreateInPane(message, nSize, nMaxValue, bSmooth, nPane);
}

CProgressBar::~CProgressBar()
{
    // The text goes back first, because RestorePaneText does nothing once the bar is gone.
    RestorePaneText();
    if (m_pStatusBar)
        m_pStatusBar->removeEventFilter(this);
    // The status bar owns the control and may have deleted it already; the QPointer is null then
    // and the delete has no effect.
    delete m_pBar.data();
}

QStatusBar* CProgressBar::FindStatusBar() const
{
    QWidget* frame = m_pFrame ? m_pFrame.data() : GetAppMainWindow();
    if (!frame)
        return nullptr;
    // The frame given may be the status bar itself.
    if (auto* bar = qobject_cast<QStatusBar*>(frame))
        return bar;
    return frame->findChild<QStatusBar*>();
}

QWidget* CProgressBar::PaneLabel() const
{
    if (!m_pStatusBar || m_nPane <= 0)
        return nullptr;
    const QList<QLabel*> labels = m_pStatusBar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // Panes count from 1 and the list from 0: pane 2 is labels[1].
    return m_nPane <= labels.size() ? labels[m_nPane - 1] : nullptr;
}

QString CProgressBar::PaneText() const
{
    if (m_nPane == 0)
        return m_pStatusBar ? m_pStatusBar->currentMessage() : QString();
    auto* label = qobject_cast<QLabel*>(PaneLabel());
    return label ? label->text() : QString();
}

void CProgressBar::SetPaneText(const QString& text)
{
    if (m_nPane == 0)
    {
        if (m_pStatusBar)
            m_pStatusBar->showMessage(text);
    }
    else if (auto* label = qobject_cast<QLabel*>(PaneLabel()))
    {
        label->setText(text);
    }
}

QRect CProgressBar::PaneRect() const
{
    if (!m_pStatusBar)
        return QRect();
    if (m_nPane > 0)
    {
        QWidget* label = PaneLabel();
        return label ? label->geometry() : QRect();
    }
    // The message area: left of the widgets the status bar holds.
    QRect area = m_pStatusBar->contentsRect();
    for (QObject* child : m_pStatusBar->children())
    {
        auto* w = qobject_cast<QWidget*>(child);
        // The progress bar is a child of the status bar too; counting it would make the area
        // shrink because of the bar itself.
        if (!w || w == m_pBar || w->isHidden() || w->isWindow())
            continue;
        // An area from 0 to 399 with a widget starting at 300 ends at 299. A widget at the area's
        // own left edge does not cut it.
        if (w->geometry().left() > area.left())
            area.setRight(std::min(area.right(), w->geometry().left() - 1));
    }
    return area;
}

bool CProgressBar::CreateInPane(const QString& message, int nSize, int nMaxValue, bool bSmooth, int nPane)
{
    m_pStatusBar = FindStatusBar();
    m_nPane = nPane;
    // PaneLabel reads m_pStatusBar and m_nPane, so both are set before this check.
    if (!m_pStatusBar || nPane < 0 || (nPane > 0 && !PaneLabel()))
        return false;
    (void)bSmooth;  // the style decides how the bar is drawn
    m_pBar = new QProgressBar(m_pStatusBar);
    m_pBar->setTextVisible(false);
    m_pBar->show();
    m_nLower = 0;
    m_nUpper = nMaxValue;
    m_nStep = 1;
    m_nPos = 0;
    ApplyValue();
    m_strMessage = message;
    m_nSize = nSize;
    // The old text is read before UpdateLayout overwrites it with the message.
    m_strPrevText = PaneText();
    m_pStatusBar->installEventFilter(this);
    UpdateLayout();
    return true;
}

void CProgressBar::UpdateLayout()
{
    if (!m_pBar || !m_pStatusBar)
        return;
    // While the bar is hidden, the pane's text is left alone and only the geometry is kept
    // current.
    if (!m_pBar->isHidden())
    {
        SetPaneText(m_strMessage);
        m_pStatusBar->update();
    }
    const QFontMetrics fm(m_pStatusBar->font());
    const QRect pane = PaneRect();
    int left = pane.left(), top = pane.top();
    // QRect::right() and bottom() lie one pixel inside the edge, so the edges are computed from
    // the width and height.
    int right = pane.left() + pane.width(), bottom = pane.top() + pane.height();
    if (!m_strMessage.isEmpty())
        left += fm.horizontalAdvance(m_strMessage) + 4 * fm.horizontalAdvance(QLatin1Char(' '));
    // The percentage applies to the room left after the message: 200 pixels at 50 percent lose 100
    // on the right.
    right -= (right - left) * (100 - m_nSize) / 100;
    // A message wider than the pane gives a bar of zero width, not a negative one.
    right = std::max(right, left);
    // A tenth is taken off at the top and at the bottom: a pane 24 high gives a bar 20 high.
    const int shrink = (bottom - top) / 10;
    top += shrink;
    bottom -= shrink;
    const QRect rc(left, top, right - left, bottom - top);
    if (rc != m_rcPrev)
    {
        m_pBar->setGeometry(rc);
        m_rcPrev = rc;
    }
}

bool CProgressBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_pStatusBar && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        UpdateLayout();
    return QObject::eventFilter(watched, event);
}

void CProgressBar::RestorePaneText()
{
    if (!m_pBar || !m_pStatusBar)
        return;
    m_pBar->hide();
    // The message area gets the idle text, a label the text it had when the bar was made.
    SetPaneText(m_nPane == 0 ? kIdleMessage : m_strPrevText);
    m_pStatusBar->update();
}

void CProgressBar::MakeVisible()
{
    if (m_pBar->isHidden())
    {
        // Shown before the layout, since UpdateLayout writes the message only for a bar that is
        // not hidden.
        m_pBar->show();
        UpdateLayout();
    }
}

void CProgressBar::ApplyValue()
{
    if (m_nUpper > m_nLower)
    {
        m_pBar->setRange(m_nLower, m_nUpper);
        m_pBar->setValue(m_nPos);
    }
    else
    {
        m_pBar->setRange(0, 1);  // an empty range would show a busy bar
        m_pBar->setValue(0);
    }
}

bool CProgressBar::SetRange(int nLower, int nUpper, int nStep)
{
    if (!m_pBar)
        return false;
    m_nLower = nLower;
    m_nUpper = nUpper;
    m_nStep = nStep;
    // The position survives a new range as far as it fits: 80 becomes 50 in 0 to 50. An empty or
    // reversed range puts it at nLower.
    m_nPos = m_nUpper > m_nLower ? std::clamp(m_nPos, m_nLower, m_nUpper) : m_nLower;
    ApplyValue();
    return true;
}

void CProgressBar::SetText(const QString& message)
{
    m_strMessage = message;
    UpdateLayout();
}

int CProgressBar::SetPos(int nPos)
{
    if (!m_pBar)
        return 0;
    MakeVisible();
    const int previous = m_nPos;
    m_nPos = m_nUpper > m_nLower ? std::clamp(nPos, m_nLower, m_nUpper) : m_nLower;
    ApplyValue();
    return previous;
}

int CProgressBar::OffsetPos(int nDelta)
{
    return m_pBar ? SetPos(m_nPos + nDelta) : 0;
}

int CProgressBar::SetStep(int nStep)
{
    if (!m_pBar)
        return 0;
    MakeVisible();
    const int previous = m_nStep;
    m_nStep = nStep;
    return previous;
}

int CProgressBar::StepIt()
{
    if (!m_pBar)
        return 0;
    MakeVisible();
    const int previous = m_nPos;
    int next = m_nPos + m_nStep;
    // From 90 in steps of 30 up to 100, the next value 120 restarts at the lower bound; from 70
    // the bar stops at exactly 100 first.
    if (next > m_nUpper)
        next = m_nLower;
    m_nPos = m_nUpper > m_nLower ? std::clamp(next, m_nLower, m_nUpper) : m_nLower;
    ApplyValue();
    return previous;
}
