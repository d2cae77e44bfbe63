/*
 * Asks the X server for the three lock indicators by name and returns their state together, or an
 * empty value when there is no X display to ask.
 */
#include "KeyboardLocks.h"

#include <QGuiApplication>

#ifdef ORVO_HAVE_X11
#include <X11/XKBlib.h>
#endif

std::optional<CKeyboardLocks> ReadKeyboardLocks()
{
#if defined(ORVO_HAVE_X11) && QT_CONFIG(xcb)
    // The interface is null when Qt runs on a platform plugin other than X11, even in a build that
    // has X11 support.
    auto* pX11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* pDisplay = pX11 ? pX11->display() : nullptr;
    if (!pDisplay)
        return std::nullopt;
    // The atoms are the server's; looked up once per display connection.
    static Display* s_pDisplay = nullptr;
    static Atom s_atoms[3] = {};
    if (s_pDisplay != pDisplay)
    {
        // False has the server create a name it does not know, so a missing indicator shows up in
        // the lookup below and not here.
        s_atoms[0] = XInternAtom(pDisplay, "Caps Lock", False);
        s_atoms[1] = XInternAtom(pDisplay, "Num Lock", False);
        s_atoms[2] = XInternAtom(pDisplay, "Scroll Lock", False);
        s_pDisplay = pDisplay;
    }
    bool bOn[3] = {};
    for (int i = 0; i < 3; ++i)
    {
        int nIndex = 0;
        Bool on = False;
        // A keymap without the indicator: the indicator stays empty.
        if (XkbGetNamedIndicator(pDisplay, s_atoms[i], &nIndex, &on, nullptr, nullptr))
            bOn[i] = on != False;
    }
    return CKeyboardLocks{bOn[0], bOn[1], bOn[2]};
#else
    return std::nullopt;
#endif
}
