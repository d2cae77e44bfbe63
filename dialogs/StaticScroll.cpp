/*
 * Scrolls a line of text by repainting it at an ever smaller offset: SetText sets m_nPosition,
 * each timer tick lowers it, and paintEvent works out from it what to draw.
 */
#include "dialogs/StaticScroll.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

CStaticScroll::CStaticScroll(QWidget* pParent) : QFrame(pParent)
{
    connect(&m_timer, &QTimer::timeout, this, &CStaticScroll::OnTimer);
}

CStaticScroll::~CStaticScroll() = default;

void CStaticScroll::SetText(const QString& text, unsigned nPeriodMs)
{
    m_strText = text;
    m_timer.stop();
    if (!m_strText.isEmpty())
        m_timer.start(int(nPeriodMs));
    // The text starts just beyond the right edge.
    m_nPosition = contentsRect().width();
    update();
}

void CStaticScroll::OnTimer()
{
    --m_nPosition;
    // An 80 pixel text in a 200 pixel control runs from 200 down to -79; at -80 it starts again at
    // 200.
    if (m_nPosition + fontMetrics().horizontalAdvance(m_strText) <= 0)
        m_nPosition = contentsRect().width();
    update();
}

void CStaticScroll::paintEvent(QPaintEvent* pEvent)
{
    QFrame::paintEvent(pEvent);
    QPainter p(this);
    const QRect R = contentsRect();
    p.fillRect(R, palette().color(QPalette::Window));
    if (m_strText.isEmpty())
        return;
    // A negative m_nPosition puts the start of the text left of the contents, and the clip keeps
    // it off the frame. At -20 in a width of 100, nRoom is 120.
    p.setClipRect(R);
    p.setPen(palette().color(QPalette::WindowText));
    // From the position to the right edge; a text that does not fit ends in an ellipsis.
    const int nRoom = std::max(0, R.width() - m_nPosition);
    const QString shown = fontMetrics().elidedText(m_strText, Qt::ElideRight, nRoom);
    p.drawText(QRect(R.left() + m_nPosition, R.top(), nRoom, R.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               shown);
}
