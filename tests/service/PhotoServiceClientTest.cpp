// The building-photo client against the fake photo service: what the request carries, where
// the files of a reply go, and replies that are damaged, hostile or cut.

#include "core/Log.h"
#include "service/PhotoServiceClient.h"
#include "support/FakeGisProcess.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QCoreApplication>
#include <QTest>
#include <QThread>

#include <memory>

using nlohmann::json;

namespace {

const QString c_namespace = QStringLiteral("http://orvo.test/photo/");

// Gives four bytes, low byte first, whatever the host's order. Negative values go through too: -1
// becomes ff ff ff ff, which is how the damaged replies get their negative counts and sizes.
QByteArray Le32(int32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// The reply archive: value 1, value 2, the counts, then (size, bytes) per file.
QByteArray Reply(const QList<QByteArray>& group1, const QList<QByteArray>& group2)
{
    QByteArray out = Le32(7) + Le32(8) + Le32(int32_t(group1.size())) + Le32(int32_t(group2.size()));
    // All files of group 1 come before those of group 2 with nothing between them; a reader can
    // tell the groups apart by the two counts alone.
    for (const QByteArray& f : group1 + group2)
        out += Le32(int32_t(f.size())) + f;
    return out;
}

std::string Hex(const QByteArray& b)
{
    return b.toHex().toStdString();
}

// Each 97th byte, from 0 on, is overwritten with the low byte of its offset, so content that is
// shifted or cut shows in a comparison. Offset 0 becomes a zero byte: Bytes('b', 1) is a single
// zero whatever the fill, and the files hold bytes that text handling could trip over.
QByteArray Bytes(char fill, int n)
{
    QByteArray b(n, fill);
    for (int i = 0; i < n; i += 97)
        b[i] = char(i);
    return b;
}

}  // namespace

// The fake runs once for the suite, while each test gets a reset fake, a temporary folder and a
// config of its own. Tests change m_config before they build a client from it.
class PhotoServiceClientTest : public FakeGisSuite<TempDirTest>
{
protected:
    static void SetUpTestSuite()
    {
        FakeGisProcess::Options options;
        options.strNamespace = c_namespace;
        StartSuiteFake(s_fake, options);
    }

    void SetUp() override
    {
        TempDirTest::SetUp();
        // A fatal failure here keeps the test body from running; TearDown still runs and then
        // finds m_pTmp null, which reset() accepts.
        ASSERT_NE(s_fake, nullptr);
        s_fake->Control({{"op", "reset"}});
        // The client's temporary files go to a folder of this test, so leftovers show.
        m_pTmp = std::make_unique<ScopedTempFolder>(Path("tmp"));
        m_config.session.strNamespace = c_namespace;
        m_config.strServer = s_fake->Server();
    }
    void TearDown() override
    {
        // The folder lies inside the base class's directory, so its object goes first. Left to the
        // member's destructor, it would outlast TearDown.
        m_pTmp.reset();
        TempDirTest::TearDown();
    }

    // Registers the photos of one building at the fake. The first list is group 2, which the
    // client returns from GetPhotoFiles(); the optional one is group 1, returned from
    // GetSecondFiles(). The bytes travel as hex because a JSON string cannot carry arbitrary
    // bytes.
    void AddPhotos(int street, const QList<QByteArray>& photos, const QList<QByteArray>& group1 = {})
    {
        json g2 = json::array(), g1 = json::array();
        for (const QByteArray& p : photos)
            g2.push_back(Hex(p));
        for (const QByteArray& p : group1)
            g1.push_back(Hex(p));
        s_fake->Control({{"op", "add_photos"}, {"street_id", street}, {"group2_hex", g2}, {"group1_hex", g1}, {"encipher", false}});
    }
    // Sorted by name like the result of Names(), so that comparing the two proves the folder holds
    // exactly the listed files: none missing, none left over.
    QStringList TempFiles() const { return QDir(Path("tmp")).entryList(QDir::Files, QDir::Name); }
    static QStringList Names(const QStringList& paths)
    {
        QStringList names;
        for (const QString& p : paths)
            names.append(QFileInfo(p).fileName());
        names.sort();
        return names;
    }
    QList<QByteArray> Contents(const QStringList& paths)
    {
        QList<QByteArray> out;
        for (const QString& p : paths)
            out.append(ReadFileBytes(p));
        return out;
    }
    // Needs at least one request to have reached the fake; back() has nothing to return before
    // that.
    json LastSummary() { return s_fake->Received().back()["summary"]; }

    CPhotoServiceConfig m_config;
    std::unique_ptr<ScopedTempFolder> m_pTmp;
};

TEST_F(PhotoServiceClientTest, RequestCarriesTheBuildingAndAnEscapedAddress)
{
    // Text with characters XML reserves, text that looks escaped already, and a null string. Each
    // must come back from the fake as it was given: the typed &amp; stays five characters, and the
    // closing tag does not end the element.
    const QString addresses[] = {
        QStringLiteral("Ленина пр., 5"),
        QStringLiteral("A & B <корп. 2> \"Двор\" 'x'"),
        QStringLiteral("&amp; <![CDATA[ ]]> </strAddress>"),
        QString(),
    };
    CPhotoServiceClient client(m_config);
    int n = 0;
    for (const QString& address : addresses)
    {
        SCOPED_TRACE(address.toStdString());
        QString error;
        ASSERT_TRUE(client.GetPhoto(1200 + n, address, -5 - n, &error)) << error.toStdString();
        const json entry = s_fake->Received().back();
        EXPECT_EQ(entry["problems"], json::array());
        EXPECT_EQ(entry["method"], "GetFile2");
        EXPECT_EQ(entry["path"], "/PelorPhoto/Service.asmx");
        EXPECT_EQ(entry["user_agent"], "UlmoPhoto");
        EXPECT_EQ(entry["summary"]["address"], address.toStdString());
        EXPECT_EQ(entry["summary"]["street_id"], 1200 + n);
        EXPECT_EQ(entry["summary"]["excl_id"], -5 - n);
        EXPECT_EQ(entry["summary"]["pic_size_type"], 1);
        ++n;
    }
    m_config.nPicSizeType = 0;
    CPhotoServiceClient large(m_config);
    ASSERT_TRUE(large.GetPhoto(1, QStringLiteral("x"), 0));
    EXPECT_EQ(LastSummary()["pic_size_type"], 0);
}

TEST_F(PhotoServiceClientTest, RepliesReplaceTheListsAndTheirFiles)
{
    const QList<QByteArray> first = {Bytes('a', 700), Bytes('b', 1)};
    const QList<QByteArray> firstGroup1 = {Bytes('c', 50)};
    AddPhotos(10, first, firstGroup1);
    AddPhotos(11, {Bytes('d', 30000)});
    {
        CPhotoServiceClient client(m_config);
        ASSERT_TRUE(client.GetPhoto(10, QStringLiteral("Адрес"), 0));
        EXPECT_EQ(Contents(client.GetPhotoFiles()), first);
        EXPECT_EQ(Contents(client.GetSecondFiles()), firstGroup1);
        EXPECT_EQ(TempFiles(), Names(client.GetPhotoFiles() + client.GetSecondFiles()));
        // Photos are readable by their owner alone: neither the group nor the other read bit may
        // be set.
        for (const QString& f : client.GetPhotoFiles())
            EXPECT_EQ(QFile::permissions(f) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // The next building's reply deletes the files of the previous one.
        ASSERT_TRUE(client.GetPhoto(11, QStringLiteral("Адрес 2"), 0));
        EXPECT_EQ(Contents(client.GetPhotoFiles()), QList<QByteArray>{Bytes('d', 30000)});
        EXPECT_TRUE(client.GetSecondFiles().isEmpty());
        EXPECT_EQ(TempFiles(), Names(client.GetPhotoFiles()));

        // A building without photos: both counts 0, both lists empty, nothing left on disk.
        ASSERT_TRUE(client.GetPhoto(99, QStringLiteral("Нет фото"), 0));
        EXPECT_TRUE(client.GetPhotoFiles().isEmpty());
        EXPECT_TRUE(client.GetSecondFiles().isEmpty());
        EXPECT_TRUE(TempFiles().isEmpty());

        ASSERT_TRUE(client.GetPhoto(10, QStringLiteral("Адрес"), 0));
        EXPECT_EQ(TempFiles().size(), 3);
        EXPECT_FALSE(client.IsBusy());
    }
    // The client takes its files with it.
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(PhotoServiceClientTest, FileSizeLimit)
{
    // A file of exactly the limit is accepted; the reply below adds one byte to it and is refused.
    const QByteArray atLimit = Bytes('e', CWebGetHousePhoto::c_nMaxFileSize);
    AddPhotos(5, {atLimit});
    CPhotoServiceClient client(m_config);
    ASSERT_TRUE(client.GetPhoto(5, QStringLiteral("x"), 0));
    ASSERT_EQ(client.GetPhotoFiles().size(), 1);
    EXPECT_EQ(ReadFileBytes(client.GetPhotoFiles()[0]), atLimit);

    s_fake->Fault("payload", {{"method", "GetFile2"}, {"payload_hex", Hex(Reply({}, {atLimit + "z"}))}});
    EXPECT_FALSE(client.GetPhoto(5, QStringLiteral("x"), 0));
    EXPECT_EQ(client.GetPhotoFiles().size(), 1);
    EXPECT_EQ(ReadFileBytes(client.GetPhotoFiles()[0]), atLimit);
    EXPECT_TRUE(ReadFileBytes(Path("Orvo.log")).contains("Corrupted response from Photo server\r\n"));
}

TEST_F(PhotoServiceClientTest, DamagedRepliesFailAndKeepWhatWasThere)
{
    const QByteArray ok = Bytes('f', 300);
    const QByteArray good = Reply({Bytes('g', 10)}, {ok, ok});
    // Builds a header with counts that need not match the data after it, which Reply() cannot do.
    auto counts = [](int32_t c1, int32_t c2, const QByteArray& rest = QByteArray()) {
        return Le32(0) + Le32(0) + Le32(c1) + Le32(c2) + rest;
    };
    // Payloads that do not hold what they promise. Two counts of 0x40000000 add up to 0x80000000,
    // which overflows int32_t, and INT32_MIN has no positive counterpart in that type. In "second
    // file cut" the first file is whole but the second promises 8 bytes and has 3; in "group 2
    // missing" the counts promise three files and two follow. The 11-byte header ends inside the
    // first count.
    struct Case
    {
        const char* name;
        QByteArray payload;
    } cases[] = {
        {"negative count 1", counts(-1, 0)},
        {"negative count 2", counts(0, -2, Le32(1) + "x")},
        {"count past the data", counts(0x7FFFFFFF, 0, Le32(1) + "x")},
        {"both counts huge", counts(0x40000000, 0x40000000)},
        {"negative size", counts(0, 1, Le32(-5) + "abcde")},
        {"minimum size", counts(1, 0, Le32(INT32_MIN))},
        {"size past the end", counts(0, 1, Le32(100) + QByteArray(10, 'h'))},
        {"second file cut", counts(1, 1, Le32(4) + "abcd" + Le32(8) + "abc")},
        {"group 2 missing", counts(1, 2, Le32(1) + "a" + Le32(1) + "b")},
        {"header cut", good.left(11)},
        {"nothing", QByteArray()},
        {"last byte missing", good.left(good.size() - 1)},
    };
    AddPhotos(1, {Bytes('k', 90)});
    CPhotoServiceClient client(m_config);
    ASSERT_TRUE(client.GetPhoto(1, QStringLiteral("x"), 0));
    const QStringList kept = client.GetPhotoFiles();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_fake->Fault("payload", {{"method", "GetFile2"}, {"payload_hex", Hex(c.payload)}});
        // Only the log text from here on is searched; otherwise the lines of the first case would
        // satisfy all later ones.
        const qsizetype logged = ReadFileBytes(Path("Orvo.log")).size();
        EXPECT_FALSE(client.GetPhoto(2, QStringLiteral("y"), 0));
        EXPECT_EQ(client.GetPhotoFiles(), kept);
        EXPECT_EQ(Contents(kept), QList<QByteArray>{Bytes('k', 90)});
        // No partial result may stay on disk, not even a file that was complete before the damage
        // was met.
        EXPECT_EQ(TempFiles(), Names(kept));
        const QByteArray lines = ReadFileBytes(Path("Orvo.log")).mid(logged);
        EXPECT_TRUE(lines.contains("Corrupted response from Photo server\r\n"));
        EXPECT_TRUE(lines.contains("Get photo FAILED\r\n"));
    }
    // The fake's own cut of a good answer.
    AddPhotos(3, {ok, ok});
    s_fake->Fault("short", {{"method", "GetFile2"}, {"cut", 1}});
    EXPECT_FALSE(client.GetPhoto(3, QStringLiteral("z"), 0));
    EXPECT_EQ(TempFiles(), Names(kept));
    // Trailing bytes after the last file are not the client's concern.
    s_fake->Fault("payload", {{"method", "GetFile2"}, {"payload_hex", Hex(good + "tail")}});
    ASSERT_TRUE(client.GetPhoto(3, QStringLiteral("z"), 0));
    // The outer parentheses keep the macro from splitting its arguments at the comma between the
    // braces.
    EXPECT_EQ(Contents(client.GetPhotoFiles()), (QList<QByteArray>{ok, ok}));
}

TEST_F(PhotoServiceClientTest, BrokenAnswersFailCleanly)
{
    AddPhotos(1, {Bytes('m', 5000)});
    CPhotoServiceClient client(m_config);
    ASSERT_TRUE(client.GetPhoto(1, QStringLiteral("x"), 0));
    const QStringList kept = client.GetPhotoFiles();

    // Answers without a usable result element throw, the others return false.
    struct Case
    {
        const char* kind;
        bool bThrows;
    } cases[] = {
        {"no_end_tag", true}, {"no_result", true}, {"bad_base64", false}, {"http500", false},
        {"drop", false},      {"empty_result", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // A fault has to act on one request alone: each round sets its own, and the good answer
        // after the loop comes without a reset.
        s_fake->Fault(c.kind, {{"method", "GetFile2"}});
        QString error;
        if (c.bThrows)
            EXPECT_THROW(client.GetPhoto(1, QStringLiteral("x"), 0, &error), CWebMethodException);
        else
            EXPECT_FALSE(client.GetPhoto(1, QStringLiteral("x"), 0, &error));
        // Holds after a throw as well, so the busy state has to be given up on the exception's way
        // out too.
        EXPECT_FALSE(client.IsBusy());
        EXPECT_EQ(client.GetPhotoFiles(), kept);
        EXPECT_EQ(TempFiles(), Names(kept));
    }
    // A good answer after them goes through.
    ASSERT_TRUE(client.GetPhoto(1, QStringLiteral("x"), 0));
    EXPECT_EQ(Contents(client.GetPhotoFiles()), QList<QByteArray>{Bytes('m', 5000)});
}

TEST_F(PhotoServiceClientTest, NoServerOrNoServiceFails)
{
    CPhotoServiceConfig none = m_config;
    none.strServer.clear();
    CPhotoServiceClient client(none);
    QString error;
    EXPECT_FALSE(client.GetPhoto(1, QStringLiteral("x"), 0, &error));
    EXPECT_FALSE(error.isEmpty());

    // A closed port: the transport's error text.
    CPhotoServiceConfig closed = m_config;
    closed.strServer = QStringLiteral("127.0.0.1:1");
    CPhotoServiceClient client2(closed);
    // Otherwise the text of the first failure would satisfy the check below.
    error.clear();
    EXPECT_FALSE(client2.GetPhoto(1, QStringLiteral("x"), 0, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(PhotoServiceClientTest, ThroughTheProxyWithItsCredentials)
{
    AddPhotos(4, {Bytes('p', 64)});
    m_config.session.bUseProxy = true;
    m_config.session.strProxyAddress = QStringLiteral("127.0.0.1");
    m_config.session.nProxyPort = s_fake->ProxyPort();
    m_config.session.strProxyUser = QStringLiteral("proxyuser");
    m_config.session.strProxyPassword = QStringLiteral("proxypass");
    CPhotoServiceClient client(m_config);
    ASSERT_TRUE(client.GetPhoto(4, QStringLiteral("x"), 0));
    EXPECT_EQ(Contents(client.GetPhotoFiles()), QList<QByteArray>{Bytes('p', 64)});
    // The fake can also be reached directly, so the success alone would not show that the proxy
    // was used.
    EXPECT_EQ(s_fake->Received().back()["via_proxy"], true);
    EXPECT_FALSE(ReadFileBytes(Path("Orvo.log")).contains("proxypass"));
}

TEST_F(PhotoServiceClientTest, StopAbortsTheRequests)
{
    AddPhotos(4, {Bytes('q', 64)});
    CPhotoServiceClient client(m_config);
    // Stop() comes before the request, and the photo is there to be fetched: the failure is due to
    // the stop, which stays in force for later calls.
    client.Stop();
    EXPECT_FALSE(client.GetPhoto(4, QStringLiteral("x"), 0));
    EXPECT_TRUE(TempFiles().isEmpty());
}

// The worker mode: three requests answered in the background, each reported to the owner's
// thread after the lists took its files; then a stop while a reply is still streaming in.
TEST_F(PhotoServiceClientTest, WorkerFetchesInTheBackgroundAndStopsMidTransfer)
{
    const QList<QByteArray> photos[] = {{Bytes('a', 700)}, {Bytes('b', 40000), Bytes('c', 5)}, {Bytes('d', 123456)}};
    for (int i = 0; i < 3; ++i)
        AddPhotos(20 + i, photos[i], {Bytes('z', 10 + i)});
    // The owner's thread runs an event loop: the notes are posted to it.
    EnsureTestApp<QCoreApplication>("test_service");
    QObject owner;
    // Held by pointer so that the test can destroy the client before its own end and look at the
    // folder; the reference must not be used after that.
    auto pClient = std::make_unique<CPhotoServiceClient>(m_config);
    CPhotoServiceClient& client = *pClient;
    // Holds the file contents rather than the paths, since the next reply deletes the files.
    struct CNote
    {
        int nRequest;
        bool bOwnerThread;
        QList<QByteArray> photos;
    };
    QList<CNote> notes;
    ASSERT_TRUE(client.StartWorker(&owner, [&](int nRequest) {
        notes.append({nRequest, QThread::currentThread() == owner.thread(), Contents(client.GetPhotoFiles())});
    }));
    EXPECT_FALSE(client.StartWorker(&owner, [](int) {}));
    EXPECT_TRUE(client.IsRunning());
    for (int i = 0; i < 3; ++i)
    {
        client.RequestPhoto(20 + i, QStringLiteral("Дом %1").arg(i), 100 + i, 7 + i);
        // qWaitFor runs the event loop, without which the posted note would not be delivered. As
        // an ASSERT it also guards notes[i] below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return notes.size() == i + 1; }, 30000)) << i;
        EXPECT_EQ(notes[i].nRequest, 7 + i);
        EXPECT_TRUE(notes[i].bOwnerThread);
        EXPECT_EQ(notes[i].photos, photos[i]);
        EXPECT_EQ(LastSummary()["street_id"], 20 + i);
        EXPECT_EQ(LastSummary()["excl_id"], 100 + i);
        EXPECT_EQ(Contents(client.GetSecondFiles()), QList<QByteArray>{Bytes('z', 10 + i)});
        // The files of the earlier reply are gone with it.
        EXPECT_EQ(TempFiles(), Names(client.GetPhotoFiles() + client.GetSecondFiles()));
    }
    const QStringList kept = client.GetPhotoFiles() + client.GetSecondFiles();

    // A reply that does not end: the stop comes while its body streams in.
    s_fake->Fault("endless", {{"method", "GetFile2"}});
    // Waiting for one more received request and a busy client makes sure the stop falls into the
    // transfer, not before it.
    const size_t nBefore = s_fake->Received().size();
    client.RequestPhoto(21, QStringLiteral("x"), 0, 99);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s_fake->Received().size() > nBefore && client.IsBusy(); }, 30000));
    client.Stop();
    // No wait in between: by the time Stop() returns, the worker has ended.
    EXPECT_FALSE(client.IsRunning());
    EXPECT_FALSE(client.IsBusy());
    // Delivers a note that might still be queued, so that the count of three proves none was
    // posted for the stopped request.
    QCoreApplication::processEvents();
    EXPECT_EQ(notes.size(), 3);
    EXPECT_EQ(Names(client.GetPhotoFiles() + client.GetSecondFiles()), Names(kept));
    EXPECT_EQ(TempFiles(), Names(kept));
    // A stopped client takes no more work and deletes its files when it goes.
    EXPECT_FALSE(client.StartWorker(&owner, [](int) {}));
    pClient.reset();
    EXPECT_TRUE(TempFiles().isEmpty());
}
