#pragma once
// A window's saved placement: the value "WindowPos" followed by the window's name in section
// "Settings" of the profile, exactly 48 bytes (little-endian, 32-bit fields):
//
//   offset size
//        0    4  0
//        4    4  length of the placement record (44)
//        8    4  flags (WPF_RESTORETOMAXIMIZED: a minimised window that was maximised)
//       12    4  show command (SW_SHOWNORMAL, SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED, SW_SHOW)
//       16    8  minimised position x, y
//       24    8  maximised position x, y
//       32   16  normal rectangle left, top, right, bottom (right and bottom exclusive)
//
// A value of any other length counts as no stored placement.

#include <QByteArray>
#include <QRect>
#include <QString>
#include <cstdint>

class QWidget;

enum : uint32_t
{
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_SHOW = 5,
};

enum : uint32_t
{
    WPF_RESTORETOMAXIMIZED = 2,
};

class CQelWindowPos
{
public:
    static constexpr int c_nValueSize = 48;
    static constexpr uint32_t c_nPlacementLength = 44;

    CQelWindowPos();

    // Reads "WindowPos" + name; true when a 48-byte value was taken.
    bool Load(const QString& name = QString());
    // Loads and applies the placement to the window (its normal geometry and its maximised or
    // minimised state; the caller shows it). A normal rectangle that lies on no screen is moved
    // onto the primary one.
    bool Restore(QWidget* pWnd, const QString& name = QString());
    // Writes the window's placement. Without a name any state but maximised is stored as normal,
    // so a main window closed while minimised comes back normal.
    [[nodiscard]] bool Save(QWidget* pWnd, const QString& name = QString());

    QByteArray ToBytes() const;
    bool FromBytes(const QByteArray& value);
    void GetFrom(const QWidget* pWnd);
    void ApplyTo(QWidget* pWnd) const;

    QRect GetNormalRect() const;
    void SetNormalRect(const QRect& rc);
    static QString ValueName(const QString& name);

    uint32_t m_length;
    uint32_t m_flags;
    uint32_t m_showCmd;
    int32_t m_ptMinX, m_ptMinY;
    int32_t m_ptMaxX, m_ptMaxY;
    int32_t m_rcLeft, m_rcTop, m_rcRight, m_rcBottom;
};

// A rectangle that lies on no screen moved onto the primary screen's available area (shrunk to
// fit it); any other rectangle unchanged.
QRect KeepOnScreen(const QRect& rc);
