// The test executables' common headers: the program's, GoogleTest's and Qt Test's.
#pragma once

#include "Library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if __has_include(<QTest>)
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#endif
