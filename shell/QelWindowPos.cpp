/*
 * Carries a window's placement between a widget, a fixed 48-byte record and the profile. Saving
 * reads the widget into the fields, packs them and writes the value; restoring goes the other way
 * and touches the widget only when a value of the right size was found. The fields are the shared
 * middle step, so each direction overwrites what they held. Rectangles are kept with exclusive
 * right and bottom edges, unlike QRect's own corners.
 */
#include "QelWindowPos.h"

#include "AppProfile.h"
#include "core/IniFile.h"
#include "core/Log.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstring>

namespace
{
// Shifts make the byte order independent of the machine: 44 is stored as 2C 00 00 00.
void PutU32(QByteArray& b, int pos, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = char((v >> (8 * i)) & 0xFF);
}

uint32_t GetU32(const QByteArray& b, int pos)
{
    uint32_t v = 0;
    // The cast to uint8_t stops a byte of 0x80 or above from being sign-extended over the higher
    // bytes.
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(b[pos + i])) << (8 * i);
    return v;
}
}  // namespace

// A fresh object has an empty rectangle and SW_SHOW, so applying it leaves the window's geometry
// alone and gives the normal state.
CQelWindowPos::CQelWindowPos()
    : m_length(c_nPlacementLength), m_flags(0), m_showCmd(SW_SHOW), m_ptMinX(0), m_ptMinY(0), m_ptMaxX(0), m_ptMaxY(0),
      m_rcLeft(0), m_rcTop(0), m_rcRight(0), m_rcBottom(0)
{
}

QString CQelWindowPos::ValueName(const QString& name)
{
    return QStringLiteral("Settings/WindowPos") + name;
}

QByteArray CQelWindowPos::ToBytes() const
{
    QByteArray b(c_nValueSize, '\0');
    const uint32_t fields[] = {m_length,         m_flags,          m_showCmd,        uint32_t(m_ptMinX),
                               uint32_t(m_ptMinY), uint32_t(m_ptMaxX), uint32_t(m_ptMaxY), uint32_t(m_rcLeft),
                               uint32_t(m_rcTop), uint32_t(m_rcRight), uint32_t(m_rcBottom)};
    // The first four bytes stay zero; the eleven fields follow from offset 4, the last at 4 + 4 *
    // 10 = 44, which ends the record at 48.
    for (int i = 0; i < 11; ++i)
        PutU32(b, 4 + 4 * i, fields[i]);
    return b;
}

bool CQelWindowPos::FromBytes(const QByteArray& value)
{
    // Checked before any field is read, so the offsets below are in range and a refused value
    // leaves the object unchanged.
    if (value.size() != c_nValueSize)
        return false;
    m_length = GetU32(value, 4);
    m_flags = GetU32(value, 8);
    m_showCmd = GetU32(value, 12);
    m_ptMinX = int32_t(GetU32(value, 16));
    m_ptMinY = int32_t(GetU32(value, 20));
    m_ptMaxX = int32_t(GetU32(value, 24));
    m_ptMaxY = int32_t(GetU32(value, 28));
    m_rcLeft = int32_t(GetU32(value, 32));
    m_rcTop = int32_t(GetU32(value, 36));
    m_rcRight = int32_t(GetU32(value, 40));
    m_rcBottom = int32_t(GetU32(value, 44));
    return true;
}

QRect CQelWindowPos::GetNormalRect() const
{
    // QRect's corner constructor takes inclusive corners: left 100 and right 900 give 100 to 899,
    // a width of 800.
    return QRect(QPoint(m_rcLeft, m_rcTop), QPoint(m_rcRight - 1, m_rcBottom - 1));
}

void CQelWindowPos::SetNormalRect(const QRect& rc)
{
    m_rcLeft = rc.left();
    m_rcTop = rc.top();
    // Not rc.right(), which is one less than left plus width.
    m_rcRight = rc.left() + rc.width();
    m_rcBottom = rc.top() + rc.height();
}

void CQelWindowPos::GetFrom(const QWidget* pWnd)
{
    m_length = c_nPlacementLength;
    const Qt::WindowStates state = pWnd->windowState();
    m_flags = 0;
    // Tested first because Qt can report minimised and maximised together; the flag then remembers
    // the maximised part.
    if (state & Qt::WindowMinimized)
    {
        m_showCmd = SW_SHOWMINIMIZED;
        if (state & Qt::WindowMaximized)
            m_flags = WPF_RESTORETOMAXIMIZED;
    }
    else if (state & (Qt::WindowMaximized | Qt::WindowFullScreen))
    {
        m_showCmd = SW_SHOWMAXIMIZED;
    }
    else
    {
        m_showCmd = SW_SHOWNORMAL;
    }
    // The window system places minimised and maximised windows itself.
    m_ptMinX = m_ptMinY = m_ptMaxX = m_ptMaxY = -1;
    const QRect normal = pWnd->normalGeometry();
    // Without a usable normal geometry the current one is stored instead.
    SetNormalRect(normal.isValid() && !normal.isEmpty() ? normal : pWnd->geometry());
}

void CQelWindowPos::ApplyTo(QWidget* pWnd) const
{
    QRect rc = GetNormalRect();
    // The geometry is set before the state, so that a maximised window has this rectangle to
    // return to.
    if (rc.isValid() && !rc.isEmpty())
        pWnd->setGeometry(KeepOnScreen(rc));
    // Only these three bits are replaced; other state bits, such as the active one, are kept. A
    // show command not handled below leaves the window normal.
    Qt::WindowStates state = pWnd->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (m_showCmd == SW_SHOWMAXIMIZED)
        state |= Qt::WindowMaximized;
    else if (m_showCmd == SW_SHOWMINIMIZED)
        state |= Qt::WindowMinimized | ((m_flags & WPF_RESTORETOMAXIMIZED) ? Qt::WindowMaximized : Qt::WindowNoState);
    pWnd->setWindowState(state);
}

bool CQelWindowPos::Load(const QString& name)
{
    const auto profile = OpenAppProfile();
    const QVariant v = profile->value(ValueName(name));
    if (!v.isValid())
        return false;
    return FromBytes(v.toByteArray());
}

bool CQelWindowPos::Restore(QWidget* pWnd, const QString& name)
{
    if (!pWnd || !Load(name))
        return false;
    ApplyTo(pWnd);
    return true;
}

bool CQelWindowPos::Save(QWidget* pWnd, const QString& name)
{
    if (!pWnd)
        return false;
    GetFrom(pWnd);
    // Must follow GetFrom, which sets m_showCmd from the window.
    if (name.isEmpty() && m_showCmd != SW_SHOWMAXIMIZED)
        m_showCmd = SW_SHOWNORMAL;
    const QByteArray value = ToBytes();
    QString strError;
    const QString profile = GetAppProfileFileName();
    if (!EditIniFile(profile, [&](QSettings& s) { s.setValue(ValueName(name), value); }, &strError))
    {
        LogMessage("Cannot save the window placement: %s\n", qUtf8Printable(strError));
        return false;
    }
    return true;
}

QRect KeepOnScreen(const QRect& rc)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Any overlap is enough, so a window partly off a screen stays where the user left it.
    for (const QScreen* screen : screens)
        if (screen->availableGeometry().intersects(rc))
            return rc;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return rc;
    const QRect area = primary->availableGeometry();
    // Each side is limited separately: 2400 x 600 on an area of 1920 x 1040 becomes 1920 x 600.
    QRect moved(area.topLeft(), rc.size().boundedTo(area.size()));
    // Centred on the primary screen, as a new window would be.
    moved.moveCenter(area.center());
    return moved;
}
