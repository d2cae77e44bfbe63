#pragma once
// The X server's keyboard, through the XTest extension on a connection of its own: keys go in
// as a person presses them, through the server's keymap and lock state. Header only: a test
// executable that uses it links X11 and Xtst (see tests/shell/extra.cmake).

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

class CXKeyboard
{
public:
    CXKeyboard() : m_pDisplay(XOpenDisplay(nullptr))
    {
        int a, b, c, d;
        if (m_pDisplay && !XTestQueryExtension(m_pDisplay, &a, &b, &c, &d))
        {
            XCloseDisplay(m_pDisplay);
            m_pDisplay = nullptr;
        }
    }
    ~CXKeyboard()
    {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    CXKeyboard(const CXKeyboard&) = delete;
    CXKeyboard& operator=(const CXKeyboard&) = delete;
    bool IsValid() const { return m_pDisplay != nullptr; }

    // Presses and releases the key of the symbol, with Shift when the symbol is on the key's
    // second level. False when the keymap has no key for it.
    bool Type(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(m_pDisplay, sym);
        if (code == 0)
            return false;
        const bool bShift = XkbKeycodeToKeysym(m_pDisplay, code, 0, 0) != sym;
        const KeyCode shift = XKeysymToKeycode(m_pDisplay, XK_Shift_L);
        if (bShift)
            XTestFakeKeyEvent(m_pDisplay, shift, True, CurrentTime);
        XTestFakeKeyEvent(m_pDisplay, code, True, CurrentTime);
        XTestFakeKeyEvent(m_pDisplay, code, False, CurrentTime);
        if (bShift)
            XTestFakeKeyEvent(m_pDisplay, shift, False, CurrentTime);
        XFlush(m_pDisplay);
        return true;
    }

    // The lock state as the server keeps it (XKB's locked modifiers).
    bool IsCapsLocked()
    {
        XkbStateRec state{};
        return XkbGetState(m_pDisplay, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    }

private:
    Display* m_pDisplay;
};

// The X headers' names that Qt uses as well (QEvent::KeyPress, ...).
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef None
#undef Bool
#undef Status
#undef Unsorted
#undef CursorShape
#undef FontChange
