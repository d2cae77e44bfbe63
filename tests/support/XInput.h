#pragma once
// The X server's pointer, buttons and keys through the XTest extension, on a connection of its
// own: input goes in as a person gives it, through the window manager and the keymap. Header
// only: a test executable that uses it links X11 and Xtst.

#include <QPoint>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

class CXInput
{
public:
    CXInput() : m_pDisplay(XOpenDisplay(nullptr))
    {
        int a, b, c, d;
        if (m_pDisplay && !XTestQueryExtension(m_pDisplay, &a, &b, &c, &d))
        {
            XCloseDisplay(m_pDisplay);
            m_pDisplay = nullptr;
        }
    }
    ~CXInput()
    {
        if (m_pDisplay)
            XCloseDisplay(m_pDisplay);
    }
    CXInput(const CXInput&) = delete;
    CXInput& operator=(const CXInput&) = delete;
    bool IsValid() const { return m_pDisplay != nullptr; }
    Display* GetDisplay() const { return m_pDisplay; }

    void MoveTo(QPoint ptScreen)
    {
        XTestFakeMotionEvent(m_pDisplay, -1, ptScreen.x(), ptScreen.y(), CurrentTime);
        XFlush(m_pDisplay);
    }
    // 1 left, 3 right, 4 and 5 the wheel's two directions.
    void Button(unsigned nButton, bool bDown)
    {
        XTestFakeButtonEvent(m_pDisplay, nButton, bDown ? True : False, CurrentTime);
        XFlush(m_pDisplay);
    }
    // Presses and releases the button where the pointer is.
    void Click(unsigned nButton = 1)
    {
        Button(nButton, true);
        Button(nButton, false);
    }
    void Click(QPoint ptScreen, unsigned nButton = 1)
    {
        MoveTo(ptScreen);
        Click(nButton);
    }
    void Key(KeySym sym, bool bDown)
    {
        XTestFakeKeyEvent(m_pDisplay, XKeysymToKeycode(m_pDisplay, sym), bDown ? True : False, CurrentTime);
        XFlush(m_pDisplay);
    }
    // Presses and releases the key.
    void Key(KeySym sym)
    {
        Key(sym, true);
        Key(sym, false);
    }
    void Tap(KeySym sym) { Key(sym); }

private:
    Display* m_pDisplay;
};

// Names of Qt's that Xlib takes as macros.
#undef KeyPress
#undef KeyRelease
#undef ButtonPress
#undef ButtonRelease
#undef FocusIn
#undef FocusOut
#undef Expose
#undef None
#undef Status
#undef CursorShape
#undef Unsorted
