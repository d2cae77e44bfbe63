#pragma once
// One fake server shared by a whole test suite, of any kind that starts with Start(QString*):
// started from SetUpTestSuite (a fatal failure and a null pointer when it does not come up) and
// ended from TearDownTestSuite.

#include <QString>
#include <gtest/gtest.h>

#include <utility>

template <class TFake>
void StopSuiteFake(TFake*& pFake)
{
    delete pFake;
    pFake = nullptr;
}

template <class TFake, class... TArgs>
void StartSuiteFake(TFake*& pFake, TArgs&&... args)
{
    pFake = new TFake(std::forward<TArgs>(args)...);
    QString error;
    if (!pFake->Start(&error))
    {
        StopSuiteFake(pFake);
        FAIL() << error.toStdString();
    }
}
