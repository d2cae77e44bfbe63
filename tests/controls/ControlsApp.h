#pragma once
// The widget tests of this folder share one QApplication, made on first use.

#include "support/TestApp.h"

#include <QApplication>

inline void EnsureControlsApp()
{
    EnsureTestApp<QApplication>("test_controls");
}
