#pragma once
// One application object per test binary, made on first use: painting needs a QGuiApplication,
// widgets a QApplication. The name stands as the program's argv[0].

#include <QCoreApplication>

#include <string>

template <class TApp>
inline void EnsureTestApp(const char* name)
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    new TApp(argc, argv);
}
