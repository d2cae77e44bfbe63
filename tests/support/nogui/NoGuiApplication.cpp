// Linked into the tests of the layers below ui/: they run with a QCoreApplication at most, and
// the run fails when any test made a GUI application (the code under test must need none).

#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

namespace {

class CNoGuiApplication : public ::testing::Environment
{
public:
    void TearDown() override
    {
        EXPECT_EQ(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), nullptr)
            << "a test of a layer below ui/ made a GUI application";
    }
};

const auto* const s_pNoGui = ::testing::AddGlobalTestEnvironment(new CNoGuiApplication);

}  // namespace
