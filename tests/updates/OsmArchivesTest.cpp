// Offline tile archives against the fake tile server: one archive per run with its marker, the
// order of loading, the free-space limit, a stop in the middle of a transfer, hostile archives.

#include "UpdateTestSupport.h"
#include "service/OsmDataRun.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>

#include <thread>

using nlohmann::json;

class OsmArchivesTest : public FakeFilesTest
{
protected:
    COsmConfig Config(uint32_t nFreeMB = 5000)
    {
        COsmConfig c;
        c.strStartDir = Dir();
        c.strTileServer = s_fake->Server();
        c.fnFreeSpaceMB = [nFreeMB](const QString&, uint32_t* pTotal) {
            if (pTotal)
                *pTotal = 20000;
            return nFreeMB;
        };
        return c;
    }
    void PutAllArchives()
    {
        for (int i = 0; i < c_nOsmArchives; i++)
        {
            const std::string n = GetOsmArchiveName(i).toStdString();
            s_fake->PutZip("/osmData/Mapnik/" + n + ".zip", {{n + "/0/0.png", "tile " + n}});
        }
    }
    QString Mapnik(const QString& name) const { return Path(QStringLiteral("osmData/Mapnik/") + name); }
    // Everything below the start directory but the log.
    QStringList Tree()
    {
        QStringList l;
        QDirIterator it(Dir(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            l << QDir(Dir()).relativeFilePath(it.next());
        l.removeAll(QStringLiteral("Orvo.log"));
        l.sort();
        return l;
    }
};

TEST_F(OsmArchivesTest, ThirteenArchivesLoadOnePerRunInOrderWithMarkers)
{
    PutAllArchives();
    COsmDataRun run(Config(), &m_sessions);
    EXPECT_EQ(GetOsmProgress(Dir()), QStringLiteral("?/- ").repeated(13));
    for (int i = 0; i < c_nOsmArchives; i++)
    {
        const QString n = GetOsmArchiveName(i);
        run.osmData();
        EXPECT_EQ(ReadFileBytes(Mapnik(n + QStringLiteral(".don"))), "done") << i;
        EXPECT_EQ(ReadFileBytes(Mapnik(n + QStringLiteral("/0/0.png"))), "tile " + n.toUtf8()) << i;
        EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("osmData/tmp.zip")))) << i;
        EXPECT_FALSE(run.IsDone()) << i;
        EXPECT_EQ(s_fake->Requests().size(), size_t(i + 1));
        EXPECT_EQ(s_fake->Requests().back(), "/osmData/Mapnik/" + n.toStdString() + ".zip");
        if (i == 1)
        {
            EXPECT_EQ(GetOsmProgress(Dir()), QStringLiteral("?/+ ").repeated(2) + QStringLiteral("?/- ").repeated(11));
        }
    }
    EXPECT_TRUE(IsOsmComplete(Dir()));
    EXPECT_TRUE(Log().contains(QStringLiteral("osmData: http://%1/osmData/Mapnik/17.zip loaded").arg(s_fake->Server())));

    // All done: the next run sets the flag without a request, and no run starts any more.
    run.osmData();
    EXPECT_TRUE(run.IsDone());
    EXPECT_EQ(s_fake->Requests().size(), 13u);
    EXPECT_FALSE(run.StartOsmThread());

    // A marker deleted by hand: that level only is loaded again.
    QFile::remove(Mapnik(QStringLiteral("7.don")));
    COsmDataRun again(Config(), &m_sessions);
    again.osmData();
    again.osmData();
    EXPECT_TRUE(again.IsDone());
    EXPECT_EQ(s_fake->Requests().size(), 14u);
    EXPECT_EQ(s_fake->Requests().back(), "/osmData/Mapnik/7.zip");
}

TEST_F(OsmArchivesTest, RunsOnItsOwnThreadOneAtATime)
{
    PutAllArchives();
    COsmDataRun run(Config(), &m_sessions);
    ASSERT_TRUE(run.StartOsmThread());
    run.Stop();
    EXPECT_FALSE(run.IsRunning());
    EXPECT_FALSE(run.StartOsmThread());  // the stop stays set
}

TEST_F(OsmArchivesTest, FullDiskSkipsTheRun)
{
    PutAllArchives();
    COsmDataRun run(Config(999), &m_sessions);
    run.osmData();
    EXPECT_FALSE(run.IsDone());
    EXPECT_EQ(s_fake->Requests(), json::array());
    EXPECT_EQ(Tree(), QStringList());
    EXPECT_TRUE(Log().contains(QStringLiteral("osmData: Not enough space on disk : 999 of 20000")));

    COsmDataRun enough(Config(1000), &m_sessions);
    enough.osmData();
    EXPECT_EQ(s_fake->Requests().size(), 1u);
}

TEST_F(OsmArchivesTest, StopInTheMiddleOfATransferEndsAtOnceAndLeavesNoPartialFile)
{
    s_fake->Control({{"op", "put_stall"}, {"path", "/osmData/Mapnik/0-1-2-3-4-5.zip"}, {"size", 1 << 20}, {"after", 4096}});
    COsmDataRun run(Config(), &m_sessions);
    ASSERT_TRUE(run.StartOsmThread());
    ASSERT_TRUE(s_fake->Control({{"op", "wait_stalled"}, {"timeout", 20}}).get<bool>());
    run.Stop();
    // The fake holds the stalled reply until it is released: a stop that waited for the
    // transfer would not have come back while the reply is still held.
    EXPECT_EQ(s_fake->Control({{"op", "held"}}).get<int>(), 1);
    s_fake->Control({{"op", "release"}});
    EXPECT_TRUE(Log().contains(QStringLiteral("data downloading interrupted"))) << Log().toStdString();
    EXPECT_EQ(Tree(), QStringList({QStringLiteral("osmData"), QStringLiteral("osmData/Mapnik")}));
}

TEST_F(OsmArchivesTest, ArchiveEntriesStayBelowMapnik)
{
    s_fake->PutZip("/osmData/Mapnik/0-1-2-3-4-5.zip", {{"0/0/0.png", "ok"}, {"../../evil.txt", "no"}});
    COsmDataRun run(Config(), &m_sessions);
    run.osmData();
    EXPECT_FALSE(QFileInfo::exists(Mapnik(QStringLiteral("0-1-2-3-4-5.don"))));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("evil.txt"))));
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("../evil.txt"))));
    // The refused download stays for the next run to replace.
    EXPECT_TRUE(QFileInfo::exists(Path(QStringLiteral("osmData/tmp.zip"))));
}

TEST_F(OsmArchivesTest, MissingArchiveOrSessionEndsTheRunWithoutMarker)
{
    COsmDataRun run(Config(), &m_sessions);
    run.osmData();
    EXPECT_TRUE(Log().contains(QStringLiteral("Cannot download http://%1/osmData/Mapnik/0-1-2-3-4-5.zip").arg(s_fake->Server())));
    EXPECT_EQ(Tree(), QStringList({QStringLiteral("osmData"), QStringLiteral("osmData/Mapnik")}));
    m_sessions.m_bHasSession = false;
    PutAllArchives();
    run.osmData();
    EXPECT_EQ(s_fake->Requests().size(), 1u);
}
