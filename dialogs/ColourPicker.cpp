/*
 * Draws a colour button with its drop-down grid and turns mouse, keyboard and window events into
 * one chosen COLORREF. OnClicked creates a CColourPopup, which works in numbers: cells count from
 * 0 up and the two text boxes are negative. HitTest or KeyTarget yields such a number,
 * ChangeSelection highlights it and previews its colour through OnSelChange, and EndSelection
 * finishes once through OnSelEnd. The popup changes the button's value at that last step only, so
 * a preview reaches listeners as a mere signal and a cancel brings back the colour the popup
 * opened with.
 */
#include "dialogs/ColourPicker.h"

#include "dialogs/DialogHooks.h"
#include "shell/GpsDlg.h"

#include <QApplication>
#include <QColorDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <QToolTip>
#include <qdrawutil.h>

#include <algorithm>

namespace {

// The position in this table is the cell number, laid out eight to a row: entry 8, "Dark red",
// starts the second row. Inserting or moving an entry therefore moves cells on the screen. The
// names appear as tooltips and are read as Latin-1.
const CColourTableEntry c_colours[] = {
    {RGB(0, 0, 0), "Black"},
    {RGB(165, 42, 0), "Brown"},
    {RGB(0, 64, 64), "Dark Olive Green"},
    {RGB(0, 85, 0), "Dark Green"},
    {RGB(0, 0, 94), "Dark Teal"},
    {RGB(0, 0, 139), "Dark blue"},
    {RGB(75, 0, 130), "Indigo"},
    {RGB(40, 40, 40), "Dark grey"},
    {RGB(139, 0, 0), "Dark red"},
    {RGB(255, 104, 32), "Orange"},
    {RGB(139, 139, 0), "Dark yellow"},
    {RGB(0, 147, 0), "Green"},
    {RGB(56, 142, 142), "Teal"},
    {RGB(0, 0, 255), "Blue"},
    {RGB(123, 123, 192), "Blue-grey"},
    {RGB(102, 102, 102), "Grey - 40"},
    {RGB(255, 0, 0), "Red"},
    {RGB(255, 173, 91), "Light orange"},
    {RGB(50, 205, 50), "Lime"},
    {RGB(60, 179, 113), "Sea green"},
    {RGB(127, 255, 212), "Aqua"},
    {RGB(125, 158, 192), "Light blue"},
    {RGB(128, 0, 128), "Violet"},
    {RGB(127, 127, 127), "Grey - 50"},
    {RGB(255, 192, 203), "Pink"},
    {RGB(255, 215, 0), "Gold"},
    {RGB(255, 255, 0), "Yellow"},
    {RGB(0, 255, 0), "Bright green"},
    {RGB(64, 224, 208), "Turquoise"},
    {RGB(192, 255, 255), "Skyblue"},
    {RGB(72, 0, 72), "Plum"},
    {RGB(192, 192, 192), "Light grey"},
    {RGB(255, 228, 225), "Rose"},
    {RGB(210, 180, 140), "Tan"},
    {RGB(255, 255, 224), "Light yellow"},
    {RGB(152, 251, 152), "Pale green "},
    {RGB(175, 238, 238), "Pale turquoise"},
    {RGB(104, 131, 139), "Pale blue"},
    {RGB(230, 230, 250), "Lavender"},
    {RGB(255, 255, 255), "White"},
};
constexpr int c_nTableSize = int(sizeof c_colours / sizeof c_colours[0]);
// Upper limit on the cells shown; with 40 entries the std::min in the popup's constructor picks
// 40.
constexpr int c_nMaxColours = 100;

}  // namespace

// Alpha is dropped. The result holds just the three channels, so it can't come out as CLR_DEFAULT,
// which needs its top byte set.
COLORREF ColourRefFromQColor(const QColor& colour)
{
    return RGB(colour.red(), colour.green(), colour.blue());
}

// CLR_DEFAULT has nothing in its three colour bytes and comes back as plain black, so code that
// must tell "automatic" from black compares the COLORREF before converting.
QColor QColorFromColourRef(COLORREF crColour)
{
    return QColor(GetRValue(crColour), GetGValue(crColour), GetBValue(crColour));
}

// ---- the popup

int CColourPopup::GetTableSize()
{
    return c_nTableSize;
}

// Numbers out of range are clamped, not refused: -5 gives the first entry and 99 the last.
const CColourTableEntry& CColourPopup::GetTableEntry(int nIndex)
{
    return c_colours[std::clamp(nIndex, 0, c_nTableSize - 1)];
}

// m_crInitial keeps the opening colour for a cancel, while m_crColour follows the highlight. The
// row count must be known before SetWindowSize, which needs it for the height, and the boxes must
// be placed before show() so that the first paint finds them.
CColourPopup::CColourPopup(const QPoint& ptScreen, COLORREF crColour, CColourPicker* pParent, const QString& strDefaultText,
                           const QString& strCustomText, int nButtonHeight)
    : QWidget(pParent, Qt::Popup), m_pParent(pParent), m_strDefaultText(strDefaultText), m_strCustomText(strCustomText),
      m_nNumColours(std::min(c_nTableSize, c_nMaxColours)), m_crInitial(crColour), m_crColour(crColour)
{
    setObjectName(QStringLiteral("ColourPopup"));
    setMouseTracking(true);
    // EndSelection frees the popup with deleteLater(), so closing the window must not delete it as
    // well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Rounds up so that a part-filled last row counts: 40 colours give (40 + 7) / 8 = 5 rows, 41
    // would give 6.
    m_nRows = (m_nNumColours + c_nColumns - 1) / c_nColumns;
    SetWindowSize(ptScreen, nButtonHeight);
    m_nChosenSel = FindCellFromColour(crColour);
    // Another application taking the user ends the choice as a cancel; the colour dialog is
    // a window of this program and ends nothing.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive && !m_bChildOpen)
            EndSelection(false);
    });
    show();
    setFocus(Qt::PopupFocusReason);
}

CColourPopup::~CColourPopup() = default;

// Finds the cell to mark as chosen at opening. A colour outside the table counts as the custom
// box, or as nothing if that box is left out. CLR_DEFAULT without a default box ends the same way,
// since no table entry equals it.
int CColourPopup::FindCellFromColour(COLORREF crColour) const
{
    if (crColour == CLR_DEFAULT && !m_strDefaultText.isEmpty())
        return SEL_DEFAULT;
    for (int i = 0; i < m_nNumColours; ++i)
        if (c_colours[i].crColour == crColour)
            return i;
    return m_strCustomText.isEmpty() ? SEL_NONE : SEL_CUSTOM;
}

// The left edge is corrected after the right one, so a popup wider than the screen still shows its
// left side. Downwards, a popup 100 high at y 1000 on a screen 1080 high with a button 20 high
// moves to 1000 - 120 = 880 and ends at 980, just where the button begins.
QRect CColourPopup::PlaceOnScreen(QRect rc, const QRect& rcScreen, int nButtonHeight)
{
    if (rc.left() + rc.width() > rcScreen.left() + rcScreen.width())
        rc.moveLeft(rcScreen.left() + rcScreen.width() - rc.width());
    if (rc.left() < rcScreen.left())
        rc.moveLeft(rcScreen.left());
    // No room below the button: above it.
    if (rc.top() + rc.height() > rcScreen.top() + rcScreen.height())
        rc.moveTop(rc.top() - (rc.height() + nButtonHeight));
    return rc;
}

// T becomes the larger of both texts plus padding, so the two boxes share one width and height.
// With a font 16 pixels high and both texts set, T is 26 high and the grid alone takes 5 * 18 + 4
// = 94; the default box adds 28 + 4, the custom box starts at 126 and the window ends up 158 high.
void CColourPopup::SetWindowSize(const QPoint& ptScreen, int nButtonHeight)
{
    const QFontMetrics fm = fontMetrics();
    QSize T(0, 0);
    for (const QString* pText : {&m_strDefaultText, &m_strCustomText})
        if (!pText->isEmpty())
            T = T.expandedTo(QSize(fm.horizontalAdvance(*pText), fm.height()));
    if (!m_strDefaultText.isEmpty() || !m_strCustomText.isEmpty())
        T += QSize(2 * c_nMargin, 4 * c_nMargin + 2);

    int w = c_nColumns * c_nBoxSize + 2 * c_nMargin;
    int h = m_nRows * c_nBoxSize + 2 * c_nMargin;
    if (!m_strDefaultText.isEmpty())
    {
        w = std::max(w, T.width());
        m_rcDefault = QRect(c_nMargin, c_nMargin, w - 2 * c_nMargin, T.height() + c_nMargin);
        h += m_rcDefault.height() + 2 * c_nMargin;
    }
    if (!m_strCustomText.isEmpty())
    {
        w = std::max(w, T.width());
        // h is the height laid out so far and serves as the top of this box, so the default box
        // must have added its share first.
        m_rcCustom = QRect(c_nMargin, h, w - 2 * c_nMargin, c_nMargin + T.height());
        h += m_rcCustom.height() + 2 * c_nMargin;
    }
    QScreen* pScreen = QGuiApplication::screenAt(ptScreen);
    // screenAt() returns null for a point on no screen, for example when the button's lower edge
    // hangs off the desktop. The picker's own screen then stands in, and with no screen at all a
    // huge rectangle does.
    if (!pScreen)
        pScreen = m_pParent ? m_pParent->screen() : QGuiApplication::primaryScreen();
    const QRect rcScreen = pScreen ? pScreen->geometry() : QRect(0, 0, 1 << 20, 1 << 20);
    setGeometry(PlaceOnScreen(QRect(ptScreen, QSize(w, h)), rcScreen, nButtonHeight));
}

// Shared geometry for painting, tooltips, partial updates and the hit test of the grid. Cell 10 is
// row 1, column 2: x = 2 + 2 * 18 = 38 and y = 2 + 18 = 20, before the default box pushes the grid
// down. SEL_NONE and numbers past the last cell give an empty rectangle.
QRect CColourPopup::GetCellRect(int nIndex) const
{
    if (nIndex == SEL_CUSTOM)
        return m_rcCustom;
    if (nIndex == SEL_DEFAULT)
        return m_rcDefault;
    if (nIndex < 0 || nIndex >= m_nNumColours)
        return {};
    int top = c_nMargin + (nIndex / c_nColumns) * c_nBoxSize;
    if (!m_strDefaultText.isEmpty())
        top += m_rcDefault.height() + c_nMargin;
    return {c_nMargin + (nIndex % c_nColumns) * c_nBoxSize, top, c_nBoxSize, c_nBoxSize};
}

// A box counts only if it has a text. The margins and points outside give SEL_NONE, which the
// mouse handlers take as "leave the highlight where it is".
int CColourPopup::HitTest(const QPoint& pt) const
{
    if (!m_strCustomText.isEmpty() && m_rcCustom.contains(pt))
        return SEL_CUSTOM;
    if (!m_strDefaultText.isEmpty() && m_rcDefault.contains(pt))
        return SEL_DEFAULT;
    for (int i = 0; i < m_nNumColours; ++i)
        if (GetCellRect(i).contains(pt))
            return i;
    return SEL_NONE;
}

// The keys walk a ring of default box, grid and custom box, skipping a box without text. With both
// present, Down from cell 35 tries 43, which is past 39, and lands on the custom box; the next
// Down gives the default box and one more gives cell 0. Nothing is changed here; keyPressEvent
// hands the result to ChangeSelection.
int CColourPopup::KeyTarget(int nSel, int nKey) const
{
    const bool bDefault = !m_strDefaultText.isEmpty();
    const bool bCustom = !m_strCustomText.isEmpty();
    const int nLast = m_nNumColours - 1;
    // Past the end of the grid, and before its start.
    const int nAfter = bCustom ? SEL_CUSTOM : bDefault ? SEL_DEFAULT : 0;
    const int nBefore = bDefault ? SEL_DEFAULT : bCustom ? SEL_CUSTOM : nLast;
    switch (nKey)
    {
    case Qt::Key_Down:
        if (nSel == SEL_DEFAULT)
            return 0;
        if (nSel == SEL_CUSTOM)
            return bDefault ? SEL_DEFAULT : 0;
        // SEL_NONE, the state before the first highlight: Down enters the grid at cell 0.
        if (nSel < 0)
            return 0;
        return nSel + c_nColumns <= nLast ? nSel + c_nColumns : nAfter;
    case Qt::Key_Up:
        if (nSel == SEL_DEFAULT)
            return bCustom ? SEL_CUSTOM : nLast;
        if (nSel == SEL_CUSTOM)
            return nLast;
        // Holds for SEL_NONE too, so Up without a highlight goes the same way as from the first
        // row.
        if (nSel < c_nColumns)
            return nBefore;
        return nSel - c_nColumns;
    case Qt::Key_Right:
        if (nSel == SEL_DEFAULT)
            return 0;
        if (nSel == SEL_CUSTOM)
            return bDefault ? SEL_DEFAULT : 0;
        if (nSel < 0)
            return 0;
        return nSel < nLast ? nSel + 1 : nAfter;
    case Qt::Key_Left:
        if (nSel == SEL_DEFAULT)
            return bCustom ? SEL_CUSTOM : nLast;
        if (nSel == SEL_CUSTOM)
            return nLast;
        if (nSel <= 0)
            return nBefore;
        return nSel - 1;
    default:
        return nSel;
    }
}

// m_crColour follows the cells and the default box. The custom box has no colour of its own yet,
// so the picker is sent the initial one and m_crColour stays as it was; EndSelection then sets it,
// from the dialog or back to the initial colour.
void CColourPopup::ChangeSelection(int n)
{
    // One past the last cell is the custom box (the table has nothing there).
    if (n >= m_nNumColours)
        n = SEL_CUSTOM;
    // The cell being left needs its own update, or its raised frame would stay on the screen.
    if (m_nCurrentSel != SEL_NONE)
        update(GetCellRect(m_nCurrentSel));
    m_nCurrentSel = n;
    if (n == SEL_NONE)
        return;
    update(GetCellRect(n));
    if (n == SEL_CUSTOM)
    {
        if (m_pParent)
            m_pParent->OnSelChange(m_crInitial);
        return;
    }
    m_crColour = n == SEL_DEFAULT ? CLR_DEFAULT : c_colours[n].crColour;
    if (m_pParent)
        m_pParent->OnSelChange(m_crColour);
}

// m_bEnded and m_bChildOpen turn away further calls, which can arrive from closeEvent or a change
// of application state while the first is still at work. Accepting with nothing highlighted yields
// the initial colour, as m_crColour still holds it.
void CColourPopup::EndSelection(bool bAccept)
{
    if (m_bEnded || m_bChildOpen)
        return;
    // The dialog's event loop and the slots reached through OnSelEnd can delete the picker and
    // with it this popup, its child. Hence self is tested after both, before a member is touched
    // again.
    QPointer<CColourPopup> self(this);
    if (bAccept && m_nCurrentSel == SEL_CUSTOM && !m_strCustomText.isEmpty())
    {
        // The colour dialog takes the input; the popup steps aside meanwhile.
        m_bChildOpen = true;
        hide();
        QColorDialog dlg(QColorFromColourRef(m_crInitial), m_pParent ? m_pParent->window() : nullptr);
        dlg.setObjectName(QStringLiteral("ColourDialog"));
        dlg.setOption(QColorDialog::DontUseNativeDialog);
        int nResult;
        {
            // Engine steps that change the tree wait while the dialog runs.
            CGpsDlg::CBusyMark busy;
            NotifyDialogOpened(&dlg);
            nResult = dlg.exec();
        }
        if (!self)
            return;
        m_bChildOpen = false;
        // Leaving the dialog without a colour cancels the whole choice; the grid does not come
        // back.
        if (nResult == QDialog::Accepted)
            m_crColour = ColourRefFromQColor(dlg.selectedColor());
        else
            bAccept = false;
    }
    if (!bAccept)
        m_crColour = m_crInitial;
    // Set before the picker is told, since a slot that closes the popup would otherwise end the
    // selection a second time through closeEvent.
    m_bEnded = true;
    if (m_pParent)
        m_pParent->OnSelEnd(m_crColour, bAccept);
    if (!self)
        return;
    if (isVisible())
        hide();
    // Deferred, because the call can come from one of the popup's own event handlers, which goes
    // on running after it.
    deleteLater();
}

// With mouse tracking on, this runs without a button held, so hovering moves the highlight. The
// comparison with m_nCurrentSel keeps OnSelChange from firing for each pixel moved within one
// cell.
void CColourPopup::mouseMoveEvent(QMouseEvent* pEvent)
{
    const int n = HitTest(pEvent->position().toPoint());
    if (n != SEL_NONE && n != m_nCurrentSel)
        ChangeSelection(n);
}

void CColourPopup::mousePressEvent(QMouseEvent* pEvent)
{
    // A press outside closes the popup (the base does it), which cancels.
    if (!rect().contains(pEvent->position().toPoint()))
        QWidget::mousePressEvent(pEvent);
    else
        pEvent->accept();
}

// The release decides, not the press: pressing on one cell and letting go on another takes the
// second. The highlight is brought up to date first because EndSelection goes by the current
// selection and knows no mouse position.
void CColourPopup::mouseReleaseEvent(QMouseEvent* pEvent)
{
    if (pEvent->button() != Qt::LeftButton)
        return;
    const QPoint pt = pEvent->position().toPoint();
    const int n = HitTest(pt);
    if (n != SEL_NONE && n != m_nCurrentSel)
        ChangeSelection(n);
    EndSelection(rect().contains(pt));
}

void CColourPopup::keyPressEvent(QKeyEvent* pEvent)
{
    switch (pEvent->key())
    {
    case Qt::Key_Down:
    case Qt::Key_Up:
    case Qt::Key_Left:
    case Qt::Key_Right:
        ChangeSelection(KeyTarget(m_nCurrentSel, pEvent->key()));
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        EndSelection(true);
        break;
    case Qt::Key_Escape:
        EndSelection(false);
        break;
    default:
        QWidget::keyPressEvent(pEvent);
        return;
    }
    pEvent->accept();
}

void CColourPopup::closeEvent(QCloseEvent* pEvent)
{
    // Closed from outside (a click elsewhere): nothing taken.
    if (!m_bEnded && !m_bChildOpen)
        EndSelection(false);
    QWidget::closeEvent(pEvent);
}

// The cells are not widgets, so their tooltips are answered here. The boxes have negative numbers
// and get none. Passing the cell's rectangle makes Qt hide the tip once the mouse leaves that
// cell.
bool CColourPopup::event(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::ToolTip)
    {
        auto* pHelp = static_cast<QHelpEvent*>(pEvent);
        const int n = HitTest(pHelp->pos());
        if (n >= 0)
            QToolTip::showText(pHelp->globalPos(), QString::fromLatin1(c_colours[n].szName), this, GetCellRect(n));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(pEvent);
}

// Two marks can meet on a cell: a raised frame for the current highlight and a sunken one on a
// light ground for the colour the popup opened with. The highlight wins when both apply.
void CColourPopup::DrawCell(QPainter& p, int nIndex)
{
    const QPalette& pal = palette();
    QRect rc = GetCellRect(nIndex);
    if (rc.isEmpty())
        return;
    const bool bCurrent = nIndex == m_nCurrentSel;
    const bool bChosen = nIndex == m_nChosenSel;
    if (nIndex == SEL_CUSTOM)
    {
        // A separator along the top, then the box below it.
        const int x0 = rc.left() + 2 * c_nMargin, x1 = rc.left() + rc.width() - 2 * c_nMargin;
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(x0, rc.top(), x1, rc.top());
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(x0, rc.top() + 1, x1, rc.top() + 1);
        rc.setTop(rc.top() + 2 * c_nMargin);
    }
    p.fillRect(rc, pal.color(QPalette::Button));
    const QRect rcInner = nIndex < 0 ? rc.adjusted(1, 1, -1, -1) : rc;
    p.fillRect(rcInner, bChosen && !bCurrent ? pal.color(QPalette::Light) : pal.color(QPalette::Button));
    if (bCurrent)
        qDrawShadeRect(&p, rcInner, pal, false, 1);
    else if (bChosen)
        qDrawShadeRect(&p, rcInner, pal, true, 1);
    if (nIndex >= 0)
    {
        // An inset of 3 on each side leaves a swatch of 12 pixels in the cell of 18, so the frame
        // around it stays visible.
        const QRect rcColour = rc.adjusted(c_nMargin + 1, c_nMargin + 1, -(c_nMargin + 1), -(c_nMargin + 1));
        p.fillRect(rcColour, QColorFromColourRef(c_colours[nIndex].crColour));
        p.setPen(pal.color(QPalette::Dark));
        // With a pen one pixel wide drawRect covers one pixel more than the rectangle's width and
        // height, hence the -1.
        p.drawRect(rcColour.adjusted(0, 0, -1, -1));
        return;
    }
    if (nIndex == SEL_DEFAULT)
    {
        p.setPen(pal.color(QPalette::Dark));
        p.drawRect(rc.adjusted(2 * c_nMargin, 2 * c_nMargin, -2 * c_nMargin - 1, -2 * c_nMargin - 1));
    }
    p.setPen(pal.color(QPalette::ButtonText));
    p.drawText(rc, Qt::AlignCenter | Qt::TextSingleLine, nIndex == SEL_DEFAULT ? m_strDefaultText : m_strCustomText);
}

void CColourPopup::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    if (!m_strDefaultText.isEmpty())
        DrawCell(p, SEL_DEFAULT);
    for (int i = 0; i < m_nNumColours; ++i)
        DrawCell(p, i);
    if (!m_strCustomText.isEmpty())
        DrawCell(p, SEL_CUSTOM);
    // Comes last so that neither the background nor a cell paints over the window's frame.
    qDrawWinPanel(&p, rect(), palette(), false);
}

// ---- the button

CColourPicker::CColourPicker(QWidget* pParent, int nId)
    : QToolButton(pParent), m_nId(nId), m_crColour(ColourRefFromQColor(palette().color(QPalette::Button)))
{
    setObjectName(QStringLiteral("ColourPicker"));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, &CColourPicker::OnClicked);
}

CColourPicker::~CColourPicker() = default;

// repaint() draws at once instead of waiting for the event loop. No signal is sent, so a slot of
// this picker can call it without setting off another round.
void CColourPicker::SetValue(COLORREF crColour)
{
    m_crColour = crColour;
    repaint();
}

// Follows the style's scroll bar width but does not go below 10 pixels.
int CColourPicker::ArrowSize() const
{
    return std::max(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this), 5 * 2);
}

// For a button of 100 by 24 and an arrow size of 16: x = 100 - 2 - 16 = 82, y = 2, 16 wide and 20
// high. Below 4 pixels of button height the result is held at 0.
QRect CColourPicker::GetArrowRect() const
{
    const int A = ArrowSize();
    const QRect R = rect();
    return QRect(R.left() + R.width() - 2 - A, R.top() + 2, A, std::max(0, R.height() - 4));
}

// Besides the arrow itself the text gets three arrow widths of air: an arrow of 16 and a text of
// 30 give 4 + 16 + 30 + 48 = 98 wide and 20 high.
QSize CColourPicker::sizeHint() const
{
    const int A = ArrowSize();
    return {std::max(2 * 2 + 2 * A, 2 * 2 + A + fontMetrics().horizontalAdvance(text()) + 3 * A), A + 2 * 2};
}

// m_pPopup clears itself when the popup is deleted, which is later than OnSelEnd; until then a
// click opens no second one. The flag goes up before the constructor, which already shows the
// popup, and ColourDropDown follows the assignment so that its slots can use GetPopup().
void CColourPicker::OnClicked()
{
    if (m_pPopup)
        return;
    m_bPopupOpen = true;
    const QPoint pt = mapToGlobal(QPoint(0, height()));
    m_pPopup = new CColourPopup(pt, GetValue(), this, m_strDefaultText, m_strCustomText, height());
    emit ColourDropDown(GetValue(), m_nId);
    update();
}

// A preview for listeners; m_crColour is left alone until OnSelEnd.
void CColourPicker::OnSelChange(COLORREF crColour)
{
    emit ColourChanged(crColour, m_nId);
}

// The flag is cleared before SetValue, which paints at once and would otherwise still draw the
// button pressed. The signals follow, so their slots already read the final colour from
// GetValue().
void CColourPicker::OnSelEnd(COLORREF crColour, bool bAccepted)
{
    m_bPopupOpen = false;
    SetValue(crColour);
    emit ColourCloseUp(crColour, m_nId);
    if (bAccepted)
        emit ColourAccepted(crColour, m_nId);
    else
        emit ColourCancelled(crColour, m_nId);
}

void CColourPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QPalette& pal = palette();
    const bool bPressed = isDown() || m_bPopupOpen;
    p.fillRect(rect(), pal.color(QPalette::Button));

    QStyleOption arrow;
    arrow.initFrom(this);
    arrow.rect = GetArrowRect();
    qDrawShadePanel(&p, arrow.rect, pal, bPressed, 1, &pal.brush(QPalette::Button));
    // The arrow shifts by a pixel along with the sunken panel, which gives the pressed look.
    if (bPressed)
        arrow.rect.translate(1, 1);
    style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &p, this);

    QRect rc = rect();
    qDrawShadePanel(&p, rc.adjusted(0, 0, -(GetArrowRect().width() + 2), 0), pal, true, 2);
    rc.adjust(2, 2, -2, -2);
    rc.setRight(rc.right() - GetArrowRect().width());
    // A disabled button or an automatic colour shows the plain button face; without this test
    // CLR_DEFAULT would be painted black.
    const bool bPlain = !isEnabled() || m_crColour == CLR_DEFAULT;
    p.fillRect(rc, bPlain ? pal.color(QPalette::Button) : QColorFromColourRef(m_crColour));
    if (!text().isEmpty())
    {
        p.setPen(isEnabled() ? (m_crColour == CLR_DEFAULT ? QColor(Qt::black) : pal.color(QPalette::ButtonText))
                             : pal.color(QPalette::Disabled, QPalette::ButtonText));
        p.drawText(rc, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    if (hasFocus())
    {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rc.adjusted(1, 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}
