#pragma once
// The waits that go with real input (the input itself: support/XInput.h): each step waits until
// the widget saw the event.

#include <QGuiApplication>
#include <QPoint>
#include <QTest>

#include "support/XInput.h"

#include <functional>

constexpr int c_nInputWaitMs = 20000;  // generous: a loaded machine only makes the test slower

inline bool WaitFor(const std::function<bool()>& fn, int nMs = c_nInputWaitMs)
{
    return QTest::qWaitFor(fn, nMs);
}

inline bool IsXcb()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
