#pragma once
// The widget tests of this folder share one QApplication, made on first use.

#include <QApplication>

inline QApplication* EnsureWidgetApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    static int argc = 1;
    static char name[] = "test_ui";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
