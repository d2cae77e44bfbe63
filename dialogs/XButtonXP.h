#pragma once
// An icon-and-text push button: the icon sits left or right of the text (centred without
// text), a disabled button shows a grey copy of its icon, and the button can act as a
// two-state toggle. The desktop style draws the face; hover is the style's.
//
// As a toggle the state flips when the button goes down and flips back when it is released
// outside, so the face always shows what a release at that moment would leave. A double click
// on a plain button counts as a second click; on a toggle it is swallowed. Space and Enter
// press and release the button like the mouse; a held key does not repeat the click.

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPushButton>

class CXButtonXP : public QPushButton
{
    Q_OBJECT
public:
    enum { ICON_LEFT = 1, ICON_RIGHT = 2 };

    explicit CXButtonXP(QWidget* pParent = nullptr);
    ~CXButtonXP() override;

    // The icon and where it goes; the grey copy for the disabled look is made here.
    void SetIcon(const QIcon& icon, int nAlign = ICON_LEFT);
    int GetIconAlign() const { return m_nIconAlign; }
    // FALSE: the button never becomes the dialog's default button (nor takes Enter as one).
    void EnableDefault(bool bEnable);
    // Toggle mode; the state is the button's checked state.
    void SetToggle(bool bToggle);
    bool IsToggle() const { return m_bToggle; }
    bool GetToggleState() const { return isChecked(); }
    void SetToggleState(bool bPressed) { setChecked(bPressed); }

    // The grey of the disabled look: each pixel becomes the grey of its channels' mean (at
    // most 254) with its alpha kept; fully transparent black stays as it is.
    static QImage MakeGreyImage(const QImage& image);
    // Whether the face shows pressed now.
    bool IsShownPressed() const;
    QPixmap GetGreyPixmap() const { return m_greyPixmap; }
    // Where the icon and the text go within the button rectangle.
    QRect IconRect() const;
    QRect TextRect() const;

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void keyReleaseEvent(QKeyEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    void nextCheckState() override;
    QSize sizeHint() const override;

private:
    void Press();
    void Release(bool bInside);
    QSize IconSize() const;
    void MakeGreyPixmap();

    bool m_bToggle = false;
    bool m_bMouseDown = false;   // went down on the button and has not come up
    bool m_bFlipped = false;     // the toggle state flipped at this press
    bool m_bKeyDown = false;     // Space or Enter holds the button down
    bool m_bSwallow = false;     // the release of a toggle's double click does nothing
    int m_nIconAlign = ICON_LEFT;
    QPixmap m_greyPixmap;
};
