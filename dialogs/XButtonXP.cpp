/*
 * Lays out and paints an icon-and-text button and turns mouse and key events into presses. On a
 * toggle, Press flips the checked state at once and sets m_bFlipped; that flag keeps
 * nextCheckState from flipping it again when the base class clicks, and lets Release undo the flip
 * when the press is abandoned. m_bMouseDown and m_bKeyDown keep a press by one device from being
 * mixed with a press by the other. paintEvent takes the look from IsShownPressed and the places
 * from IconRect and TextRect.
 */
#include "dialogs/XButtonXP.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>

namespace {

bool IsClickKey(int nKey)
{
    return nKey == Qt::Key_Space || nKey == Qt::Key_Return || nKey == Qt::Key_Enter;
}

}  // namespace

CXButtonXP::CXButtonXP(QWidget* pParent) : QPushButton(pParent)
{
    // Has Qt repaint the button when the mouse enters or leaves, so that the style can draw its
    // hover look.
    setAttribute(Qt::WA_Hover);
}

CXButtonXP::~CXButtonXP() = default;

void CXButtonXP::SetIcon(const QIcon& icon, int nAlign)
{
    m_nIconAlign = nAlign == ICON_RIGHT ? ICON_RIGHT : ICON_LEFT;
    setIcon(icon);
    // Must follow setIcon, because it reads icon().
    MakeGreyPixmap();
    updateGeometry();
    update();
}

void CXButtonXP::EnableDefault(bool bEnable)
{
    setAutoDefault(bEnable);
    // Turning autoDefault off does not clear a default flag that is already set.
    if (!bEnable && isDefault())
        setDefault(false);
}

void CXButtonXP::SetToggle(bool bToggle)
{
    m_bToggle = bToggle;
    setCheckable(bToggle);
}

QImage CXButtonXP::MakeGreyImage(const QImage& image)
{
    // This format is not premultiplied, so the mean is taken from the true colours. The non-const
    // scanLine below detaches the copy, and the caller's image stays unchanged.
    QImage grey = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < grey.height(); ++y)
    {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x)
        {
            const QRgb px = line[x];
            const int a = qAlpha(px);
            int c = 255 - (qRed(px) + qGreen(px) + qBlue(px)) / 3;
            if (a == 0 && c == 255)
                continue;  // transparent black is the icon's background
            // White has mean 255, so c goes from 0 to 1 and the level is 254; pure red has mean
            // 85, c is 170 and the level is 85.
            if (c == 0)
                c = 1;
            const int level = 255 - c;
            line[x] = qRgba(level, level, level, a);
        }
    }
    return grey;
}

QSize CXButtonXP::IconSize() const
{
    // The default QSize is invalid, and callers recognise "no icon" by isEmpty().
    if (icon().isNull())
        return {};
    const QSize size = icon().actualSize(iconSize());
    return size.isEmpty() ? QSize(32, 32) : size;
}

void CXButtonXP::MakeGreyPixmap()
{
    m_greyPixmap = QPixmap();
    if (icon().isNull())
        return;
    const QPixmap pm = icon().pixmap(IconSize());
    if (!pm.isNull())
        m_greyPixmap = QPixmap::fromImage(MakeGreyImage(pm.toImage()));
}

QRect CXButtonXP::IconRect() const
{
    const QSize size = IconSize();
    if (size.isEmpty())
        return {};
    const QRect R = rect();
    const int cx = size.width(), cy = size.height();
    int left;
    // With a 16 pixel icon in a width of 100, left is 42 without text, 76 for ICON_RIGHT and 8 for
    // ICON_LEFT: half an icon of margin at the side.
    if (text().isEmpty())
        left = R.left() + (R.width() - cx) / 2;
    else if (m_nIconAlign == ICON_RIGHT)
        left = (R.left() + R.width() - cx) - cx / 2;
    else
        left = cx / 2;
    return {left, R.top() + (R.height() - cy) / 2, cx, cy};
}

QRect CXButtonXP::TextRect() const
{
    const QRect R = rect();
    const QSize size = IconSize();
    if (size.isEmpty())
        return R;
    const int cx = size.width();
    // Must match the margins in IconRect. For the same 16 in 100, the text spans 8 to 75 beside a
    // right icon, and 32 to 91 beside a left one.
    if (m_nIconAlign == ICON_RIGHT)
        return QRect(QPoint(cx / 2, R.top()), QPoint((R.width() - cx) - cx / 2 - 1, R.bottom()));
    return QRect(QPoint(2 * cx, R.top()), QPoint(R.width() - cx / 2 - 1, R.bottom()));
}

bool CXButtonXP::IsShownPressed() const
{
    if (!m_bToggle)
        return isDown();
    // While the button is held with the mouse outside, it shows what a release would leave.
    if (m_bMouseDown && !isDown())
        return !isChecked();
    // The state flipped at the press, so it is already the one to show, also while the button is
    // held down.
    return isChecked();
}

QSize CXButtonXP::sizeHint() const
{
    QSize size = QPushButton::sizeHint();
    const QSize icon = IconSize();
    // The base hint already counts the icon and the text; the extra icon width goes towards the
    // margins that IconRect and TextRect leave.
    if (!icon.isEmpty() && !text().isEmpty())
        size.rwidth() += icon.width();
    return size;
}

void CXButtonXP::paintEvent(QPaintEvent*)
{
    // Covers a changed icon size, and an icon that has no grey copy yet.
    if (!icon().isNull() && (m_greyPixmap.isNull() || m_greyPixmap.size() != IconSize()))
        MakeGreyPixmap();

    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    const bool bPressed = IsShownPressed();
    // The base derives these flags from isDown() and isChecked(). A toggle that is on and is
    // pressed again is down, yet must look raised, so IsShownPressed decides instead.
    opt.state &= ~(QStyle::State_Sunken | QStyle::State_On | QStyle::State_Raised);
    opt.state |= bPressed ? QStyle::State_Sunken : QStyle::State_Raised;
    if (bPressed && m_bToggle)
        opt.state |= QStyle::State_On;
    // The style draws just the face; icon and text follow below at this class's own places.
    opt.text.clear();
    opt.icon = QIcon();
    p.drawControl(QStyle::CE_PushButtonBevel, opt);

    QPoint shift;
    if (bPressed)
        shift = QPoint(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    if (!icon().isNull())
    {
        const QRect rc = IconRect().translated(shift);
        if (isEnabled())
            p.drawPixmap(rc.topLeft(), icon().pixmap(rc.size(), devicePixelRatio()));
        else if (!m_greyPixmap.isNull())
            p.drawPixmap(rc.topLeft(), m_greyPixmap);
        else
            p.drawPixmap(rc.topLeft(), icon().pixmap(rc.size(), devicePixelRatio(), QIcon::Disabled));
    }
    if (!text().isEmpty())
        style()->drawItemText(&p, TextRect().translated(shift), Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), text(), QPalette::ButtonText);
    if (hasFocus())
    {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        focus.backgroundColor = palette().button().color();
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

void CXButtonXP::Press()
{
    if (m_bToggle)
    {
        // This emits toggled() already at the press, and Release emits it again if it flips back;
        // clicked() comes only with a completed click.
        setChecked(!isChecked());
        m_bFlipped = true;
    }
}

void CXButtonXP::Release(bool bInside)
{
    // Released outside: the press changed nothing.
    if (m_bToggle && m_bFlipped && !bInside)
        setChecked(!isChecked());
    m_bFlipped = false;
}

void CXButtonXP::nextCheckState()
{
    // The state already flipped when the button went down.
    if (m_bFlipped)
        return;
    // Reached by clicks without a press handled here, such as a call of click().
    QPushButton::nextCheckState();
}

void CXButtonXP::mousePressEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton || m_bKeyDown)
    {
        QPushButton::mousePressEvent(pEvent);
        return;
    }
    m_bMouseDown = true;
    m_bSwallow = false;
    QPushButton::mousePressEvent(pEvent);
    // The base sets the button down only if the press hit it. It has also emitted pressed() by
    // now, so a slot of that signal still sees the old toggle state.
    if (isDown())
        Press();
    update();
}

void CXButtonXP::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    pEvent->accept();
    if (pEvent->button() != Qt::LeftButton || m_bKeyDown)
        return;
    if (m_bToggle)
    {
        // A toggle takes the second click of a double click as nothing at all.
        if (m_bMouseDown && m_bFlipped)
            setChecked(!isChecked());
        m_bFlipped = false;
        // Normally the first release came before the double click, so this is false, and the
        // second release goes to the base, which ignores it because the button is not down.
        m_bSwallow = m_bMouseDown;
        update();
        return;
    }
    // A plain button counts it as a second click, at the release; the press may not have come
    // as an event of its own.
    if (!m_bMouseDown)
        mousePressEvent(pEvent);
}

void CXButtonXP::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton || !m_bMouseDown)
    {
        QPushButton::mouseReleaseEvent(pEvent);
        return;
    }
    // Cleared before the base runs its slots: with the button no longer down, IsShownPressed would
    // otherwise take it as held outside and show the opposite state.
    m_bMouseDown = false;
    if (m_bSwallow)
    {
        m_bSwallow = false;
        // setDown emits no signal, so released() is sent by hand. The base is bypassed, and so
        // there is no clicked().
        setDown(false);
        emit released();
        update();
        return;
    }
    // Tested before the base call, whose slots could move or resize the button. Release comes
    // after it, since nextCheckState needs m_bFlipped still set during the click.
    const bool bInside = hitButton(pEvent->position().toPoint());
    // The base clicks (without flipping a state that flipped already) when released inside.
    QPushButton::mouseReleaseEvent(pEvent);
    Release(bInside);
    update();
}

void CXButtonXP::mouseMoveEvent(QMouseEvent* pEvent)
{
    // The base changes isDown() as the cursor crosses the edge. The checked state keeps its flip
    // until the release; only the face changes meanwhile.
    const bool bWas = IsShownPressed();
    QPushButton::mouseMoveEvent(pEvent);
    if (IsShownPressed() != bWas)
        update();
}

void CXButtonXP::keyPressEvent(QKeyEvent* pEvent)
{
    if (!IsClickKey(pEvent->key()))
    {
        QPushButton::keyPressEvent(pEvent);
        return;
    }
    // Accepted even when ignored below, so that a repeated Enter does not travel on to the dialog.
    pEvent->accept();
    // A held key does not repeat the click.
    if (pEvent->isAutoRepeat() || m_bKeyDown || m_bMouseDown)
        return;
    m_bKeyDown = true;
    setDown(true);
    // Emitted before Press, in the same order as for the mouse.
    emit pressed();
    Press();
    update();
}

void CXButtonXP::keyReleaseEvent(QKeyEvent* pEvent)
{
    if (!IsClickKey(pEvent->key()))
    {
        QPushButton::keyReleaseEvent(pEvent);
        return;
    }
    pEvent->accept();
    if (pEvent->isAutoRepeat() || !m_bKeyDown)
        return;
    m_bKeyDown = false;
    setDown(false);
    emit released();
    // A key has no "outside", so the flip stands and only the flag is cleared.
    m_bFlipped = false;
    update();
    // Comes last, when flags and state are settled, and carries the state that the key press set.
    emit clicked(isChecked());
}

void CXButtonXP::focusOutEvent(QFocusEvent* pEvent)
{
    // Focus lost with the key still down: as a release outside.
    if (m_bKeyDown)
    {
        // Cleared first, so that a key release arriving later finds no press to finish and emits
        // no clicked().
        m_bKeyDown = false;
        setDown(false);
        emit released();
        Release(false);
    }
    QPushButton::focusOutEvent(pEvent);
}
