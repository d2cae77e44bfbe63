#pragma once
// A button that shows a colour and, when clicked, drops down a popup with a grid of 40 named
// colours, an "Automatic" box above it and a "More Colours..." box below it that opens the
// colour dialog. Colours are COLORREF values; CLR_DEFAULT means "automatic". An empty default
// or custom text leaves its box out.
//
// The popup ends on a release of the left button (inside: the colour is taken, outside: it is
// not), Enter or Space (taken), Escape, a click outside or the application losing the user
// (not taken). The button then shows the colour and tells its owner with ColourCloseUp and
// ColourAccepted or ColourCancelled, each with the colour and the button's id.

#include "core/Colors.h"

#include <QPointer>
#include <QString>
#include <QToolButton>
#include <QWidget>

inline constexpr COLORREF CLR_DEFAULT = 0xFF000000;

class CColourPicker;

// One entry of the popup's colour table.
struct CColourTableEntry
{
    COLORREF crColour;
    const char* szName;
};

class CColourPopup : public QWidget
{
    Q_OBJECT
public:
    enum { SEL_NONE = -1, SEL_CUSTOM = -2, SEL_DEFAULT = -3 };
    static constexpr int c_nColumns = 8;
    static constexpr int c_nBoxSize = 18;
    static constexpr int c_nMargin = 2;

    // Opens at the screen point ptScreen (the picker's lower-left corner) with the colour the
    // picker shows; deletes itself when it closes. nButtonHeight: how far to go up when there
    // is no room below.
    CColourPopup(const QPoint& ptScreen, COLORREF crColour, CColourPicker* pParent, const QString& strDefaultText,
                 const QString& strCustomText, int nButtonHeight);
    ~CColourPopup() override;

    static int GetTableSize();
    static const CColourTableEntry& GetTableEntry(int nIndex);

    int GetCurrentSel() const { return m_nCurrentSel; }
    int GetChosenSel() const { return m_nChosenSel; }
    COLORREF GetColour() const { return m_crColour; }
    int GetRows() const { return m_nRows; }
    // In the popup's own pixels; empty for a box without text.
    QRect GetCellRect(int nIndex) const;
    QRect GetDefaultRect() const { return m_rcDefault; }
    QRect GetCustomRect() const { return m_rcCustom; }
    // Whether the colour dialog is showing.
    bool IsChildOpen() const { return m_bChildOpen; }

    // Where a popup of that size opens for the picker's corner ptScreen on a screen.
    static QRect PlaceOnScreen(QRect rcWindow, const QRect& rcScreen, int nButtonHeight);
    // The selection the keyboard moves to from nSel.
    int KeyTarget(int nSel, int nKey) const;
    // Highlights cell n (a box for -2 or -3) and tells the picker the colour it stands for.
    void ChangeSelection(int n);
    // Ends the selection: bAccept takes the colour (after the colour dialog for the custom box).
    void EndSelection(bool bAccept);

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    bool event(QEvent* pEvent) override;

private:
    void SetWindowSize(const QPoint& ptScreen, int nButtonHeight);
    int FindCellFromColour(COLORREF crColour) const;
    int HitTest(const QPoint& pt) const;
    void DrawCell(QPainter& p, int nIndex);

    QPointer<CColourPicker> m_pParent;
    QString m_strDefaultText;
    QString m_strCustomText;
    int m_nNumColours;
    int m_nRows = 0;
    int m_nCurrentSel = SEL_NONE;
    int m_nChosenSel = SEL_NONE;
    QRect m_rcDefault;
    QRect m_rcCustom;
    COLORREF m_crInitial;
    COLORREF m_crColour;
    bool m_bChildOpen = false;
    bool m_bEnded = false;
};

class CColourPicker : public QToolButton
{
    Q_OBJECT
public:
    explicit CColourPicker(QWidget* pParent = nullptr, int nId = 0);
    ~CColourPicker() override;

    COLORREF GetValue() const { return m_crColour; }
    // Shows the colour at once.
    void SetValue(COLORREF crColour);
    // The texts of the popup's boxes; an empty one leaves its box out.
    void SetDefaultText(const QString& text) { m_strDefaultText = text; }
    void SetCustomText(const QString& text) { m_strCustomText = text; }
    const QString& GetDefaultText() const { return m_strDefaultText; }
    const QString& GetCustomText() const { return m_strCustomText; }
    int GetId() const { return m_nId; }
    bool IsPopupOpen() const { return m_bPopupOpen; }
    CColourPopup* GetPopup() const { return m_pPopup; }
    QRect GetArrowRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // From the popup.
    void OnSelChange(COLORREF crColour);
    void OnSelEnd(COLORREF crColour, bool bAccepted);

signals:
    void ColourChanged(COLORREF crColour, int nId);
    void ColourDropDown(COLORREF crColour, int nId);
    void ColourCloseUp(COLORREF crColour, int nId);
    void ColourAccepted(COLORREF crColour, int nId);
    void ColourCancelled(COLORREF crColour, int nId);

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    void OnClicked();
    int ArrowSize() const;

    int m_nId;
    COLORREF m_crColour;
    bool m_bPopupOpen = false;
    QString m_strDefaultText = QStringLiteral("Automatic");
    QString m_strCustomText = QStringLiteral("More Colours...");
    QPointer<CColourPopup> m_pPopup;
};

// The COLORREF of a Qt colour and back.
COLORREF ColourRefFromQColor(const QColor& colour);
QColor QColorFromColourRef(COLORREF crColour);
