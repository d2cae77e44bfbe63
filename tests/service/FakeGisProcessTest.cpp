// The fake service as the tests get it, from the run's spawner or started directly: each fake is
// a test's own, with the keys it was asked for, and it is gone when its object is.

#include "support/FakeGisProcess.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

namespace {

bool Listens(int nPort)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(nPort));
    return socket.waitForConnected(2000);
}

}  // namespace

TEST(FakeGisProcessTest, TwoFakesKeepTheirOwnStateAndEndWithTheirObjects)
{
    FakeGisProcess::Options options;
    options.strProxyUser = QStringLiteral("someone");
    auto first = std::make_unique<FakeGisProcess>(options);
    FakeGisProcess second;
    QString error;
    ASSERT_TRUE(first->Start(&error)) << error.toStdString();
    ASSERT_TRUE(second.Start(&error)) << error.toStdString();
    EXPECT_NE(first->HttpPort(), second.HttpPort());

    first->Control({{"op", "add_tracker"}, {"id", 7}, {"password", "seven"}});
    EXPECT_TRUE(first->State()["trackers"].contains("7"));
    EXPECT_TRUE(second.State()["trackers"].empty());

    // A reset forgets what the previous test put there.
    first->Control({{"op", "reset"}});
    EXPECT_TRUE(first->State()["trackers"].empty());

    const int nPort = first->HttpPort();
    first.reset();
    EXPECT_FALSE(Listens(nPort));
    EXPECT_TRUE(Listens(second.HttpPort()));
}
