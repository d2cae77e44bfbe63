#pragma once
// A synthetic map written as a map file with a test's keys and opened, for the suites that
// draw or bind what it holds.

#include "core/Rc5Crypter.h"
#include "map/MapDb.h"
#include "tools/MapDbSynth.h"
#include "tools/MapSynth.h"

#include <QString>

#include <gtest/gtest.h>

#include <memory>

// Writes map to path and opens it into pDb (edit mode nEdit); the failure names the step.
inline ::testing::AssertionResult WriteAndOpenSynthMap(const QString& path, const SynthMap& map,
                                                       const CRc5Crypter& crypter, std::unique_ptr<CMapDb>& pDb,
                                                       int nEdit = 0)
{
    QString error;
    if (!WriteSynthMapDbFile(path, BuildSynthMapDb(map), crypter, nullptr, &error))
        return ::testing::AssertionFailure() << "cannot write " << path.toStdString() << ": " << error.toStdString();
    pDb = std::make_unique<CMapDb>(crypter);
    if (!pDb->Open(path, nEdit))
        return ::testing::AssertionFailure() << "cannot open " << path.toStdString();
    return ::testing::AssertionSuccess();
}
