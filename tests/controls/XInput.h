#pragma once
// The X server's pointer, buttons and keys through the XTest extension, on a connection of its
// own, and the waits that go with real input: each step waits until the widget saw the event.

#include <QGuiApplication>
#include <QPoint>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

#include <functional>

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
    // 1 left, 3 right.
    void Button(unsigned nButton, bool bDown)
    {
        XTestFakeButtonEvent(m_pDisplay, nButton, bDown ? True : False, CurrentTime);
        XFlush(m_pDisplay);
    }
    void Key(KeySym sym, bool bDown)
    {
        XTestFakeKeyEvent(m_pDisplay, XKeysymToKeycode(m_pDisplay, sym), bDown ? True : False, CurrentTime);
        XFlush(m_pDisplay);
    }
    void Tap(KeySym sym)
    {
        Key(sym, true);
        Key(sym, false);
    }

private:
    Display* m_pDisplay;
};

constexpr int c_nInputWaitMs = 20000;  // generous: a loaded machine only makes the test slower

inline bool WaitFor(const std::function<bool()>& fn, int nMs = c_nInputWaitMs)
{
    return QTest::qWaitFor(fn, nMs);
}

inline bool IsXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
