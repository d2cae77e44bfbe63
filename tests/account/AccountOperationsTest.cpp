// The account operations against the fake service. The fake decodes every request on its own
// (frame fields, zip entries, record lists), so these tests check what the client sends as well
// as what it makes of the answers.

#include "support/AccountTestSupport.h"
#include "alarms/AlarmChannel.h"
#include "alarms/BaseRoverInfo.h"
#include "alarms/GpsAlarmDb.h"
#include "core/Log.h"
#include "account/AccountOperations.h"
#include "service/GisAccountFrame.h"

#include <QCoreApplication>
#include <QDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <gtest/gtest.h>

using namespace account_test;
using nlohmann::json;

namespace {

// Cyrillic, so every comparison with the name in a decoded request also checks how the client
// encodes text.
const QString c_account = QStringLiteral("Гараж");
// Expected in the check field of requests that go out with an account password; requests without
// one are expected to carry 0 there.
const uint32_t c_crcPw = 0xa0878f96;  // CRC-32 of "pw"
// Preset error text. A successful operation must leave the caller's string alone, and a non-empty
// start tells "untouched" apart from "cleared".
const QString c_keepError = QStringLiteral("left by the caller");

// A vehicle record of version 1 from its field table.
QByteArray RoverRecordV1(uint32_t nId)
{
    // The order is the record's layout. The tests rely on it: nId comes back as RoverID, "pw" as
    // Password, "note" as Comment, -2 as MinDelay and 0x0A0B0C0D as FirmID.
    CWire w;
    w.U32(nId).Str("pw").U32(1700000000).U32(1600000000).Str("note").U32(0x11111111).U32(0x22222222).I16(-2)
        .U32(0x0A0B0C0D);
    return w.Data();
}

// Puts a list header (1, record version, count) before the records. nCount is written as given and
// not taken from records.size(), so a test can announce more records than the list holds.
QByteArray RoverList(uint32_t nVersion, const QList<QByteArray>& records, uint32_t nCount)
{
    CWire w;
    w.U32(1).U32(nVersion).U32(nCount);
    for (const QByteArray& r : records)
        w.Bytes(r);
    return w.Data();
}

// The fake takes and reports binary content as lower-case hex inside its JSON, so both sides of a
// comparison go through here.
std::string Hex(const QByteArray& b)
{
    return b.toHex().toStdString();
}

// The values 0 to 255 three times over, 768 bytes. Content that is cut at a zero byte or sent
// through a text conversion on its way would no longer compare equal.
QByteArray AllByteValues()
{
    QByteArray b;
    for (int i = 0; i < 3; i++)
        for (int v = 0; v < 256; v++)
            b.append(char(v));
    return b;
}

}  // namespace

// m_db plays the local database and s_fake the service. The two helpers talk to the fake directly
// and not through the account operations, so a test can prepare and inspect the service's side
// independently of the code it checks.
class AccountOperationsTest : public FakeServiceTest
{
protected:
    // Asks the fake for its state on every call, so the result shows the account at that moment;
    // read it again after an operation that changes it.
    json Account(const QString& name = c_account) { return s_fake->State()["accounts"][name.toStdString()]; }
    void AddAccount(const json& extra = json::object())
    {
        // Defaults that extra can add to or replace, since update() overwrites equal keys. The
        // stamp 1234567 is the figure the load and version tests expect back.
        json request = {{"op", "add_account"}, {"name", c_account.toStdString()}, {"password", "pw"}, {"stamp", 1234567}};
        request.update(extra);
        s_fake->Control(request);
    }
};

// ---------------------------------------------------------------------------------------------
// The account itself

TEST_F(AccountOperationsTest, CreateNewAccountSendsThePasswordAndTheZippedFirmsFile)
{
    // The stored content is compared with these plain bytes further down, so the file has to
    // survive zipping by the client and unzipping by the fake.
    const QByteArray firms = AllByteValues();
    WriteFileBytes(Path("Firms.gps"), firms);
    m_db.m_strFirmsPath = Path("Firms.gps");

    QString error = c_keepError;
    ASSERT_TRUE(CreateNewAccount(error, false, c_account, QStringLiteral("pw"), &m_db)) << error.toStdString();
    EXPECT_EQ(error, c_keepError);
    const json r = LastRequest();
    EXPECT_EQ(r["method"], "GisPipeAccount");
    const json s = r["summary"];
    EXPECT_EQ(s["command"], 1);
    EXPECT_EQ(s["account"], "Гараж");
    EXPECT_EQ(s["second_text"], "pw");
    // Creating an account sends the password itself as second_text and its CRC-32 as well; the
    // other account requests are checked for the CRC alone.
    EXPECT_EQ(s["check"], c_crcPw);
    // No bytes may be left over once the fake has decoded the frame, so a field too many shows up
    // here even if all the others are right.
    EXPECT_EQ(s["trailing"], 0);
    EXPECT_TRUE(s["zip_ok"].get<bool>());
    EXPECT_EQ(Account()["firms_gps_hex"], Hex(firms));
    // The client takes over the stamp the service gave the new account, so the local database and
    // the service agree on the version from the start.
    EXPECT_EQ(m_db.m_stamp.GetTime(), Account()["stamp"].get<int32_t>());
    EXPECT_TRUE(m_boxes.isEmpty());

    // The second time the service refuses: the message is the error and the box.
    EXPECT_FALSE(CreateNewAccount(error, false, c_account, QStringLiteral("pw"), &m_db));
    EXPECT_EQ(error, QStringLiteral("Учетная запись уже существует"));
    EXPECT_EQ(m_boxes, QStringList{error});
}

// An empty path and a path to a file that does not exist are both accepted: the account is
// created, only without content.
TEST_F(AccountOperationsTest, CreateNewAccountWithoutAFirmsFileSendsNoBlob)
{
    for (const QString& path : {QString(), Path("missing.gps")})
    {
        // The account made in the first round has to go, or the second round would be refused
        // because the name already exists.
        s_fake->Control({{"op", "reset"}});
        m_db.m_strFirmsPath = path;
        QString error;
        EXPECT_TRUE(CreateNewAccount(error, false, c_account, QStringLiteral("pw"), &m_db)) << error.toStdString();
        EXPECT_EQ(LastRequest()["summary"]["blob_length"], 0);
        EXPECT_TRUE(Account()["firms_gps_hex"].is_null());
    }
    EXPECT_TRUE(m_boxes.isEmpty());
}

// Unlike a missing file, one that exists but cannot be read stops the call before any request is
// sent.
TEST_F(AccountOperationsTest, CreateNewAccountRefusesAFirmsFileThatCannotBeRead)
{
    // A folder where the file should be: it is there, but reading it fails.
    ASSERT_TRUE(QDir(Dir()).mkdir(QStringLiteral("Firms.gps")));
    m_db.m_strFirmsPath = Path("Firms.gps");
    QString error;
    EXPECT_FALSE(CreateNewAccount(error, false, c_account, QStringLiteral("pw"), &m_db));
    EXPECT_EQ(error, QStringLiteral("Не удалось прочитать файл %1").arg(Path("Firms.gps")));
    EXPECT_EQ(m_boxes, QStringList{error});
    EXPECT_EQ(RequestCount(), 0u);  // no account is created empty
}

// LoadAccount takes the database to fill and the database that supplies the connection. Passing
// m_db twice is a reload in place; passing another object first loads a second copy, which is then
// marked by m_bLastFlag.
TEST_F(AccountOperationsTest, LoadAccountFillsTheTargetWithTheFlagOnlyForASecondCopy)
{
    AddAccount({{"firms_gps_hex", Hex(FakeAccountDb::Image("shared content"))}});
    QString error = c_keepError;
    ASSERT_TRUE(LoadAccount(error, false, c_account, QStringLiteral("pw"), &m_db, &m_db)) << error.toStdString();
    EXPECT_EQ(error, c_keepError);
    EXPECT_EQ(m_db.m_content, QByteArray("shared content"));
    EXPECT_EQ(m_db.m_stamp.GetTime(), 1234567);
    EXPECT_FALSE(m_db.m_bLastFlag);
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 2);
    EXPECT_EQ(s["account"], "Гараж");
    EXPECT_EQ(s["check"], c_crcPw);
    EXPECT_EQ(s["blob_length"], 0);

    FakeAccountDb copy;
    // A value the service never sends: if loading the copy also wrote to the database that only
    // lends its connection, the 5 would be gone.
    m_db.m_stamp = 5;
    ASSERT_TRUE(LoadAccount(error, true, c_account, QStringLiteral("pw"), &copy, &m_db));
    EXPECT_EQ(copy.m_content, QByteArray("shared content"));
    EXPECT_EQ(copy.m_stamp.GetTime(), 1234567);
    EXPECT_TRUE(copy.m_bLastFlag);
    EXPECT_EQ(m_db.m_stamp.GetTime(), 5);
}

// The account exists but has no content. The failure is reported in error only, although the call
// is not silent, and the target is never asked to load, so the local data stays.
TEST_F(AccountOperationsTest, LoadAccountOfAnEmptyAccountFailsWithoutABox)
{
    AddAccount();
    m_db.m_content = "local";
    QString error;
    EXPECT_FALSE(LoadAccount(error, false, c_account, QStringLiteral("pw"), &m_db, &m_db));
    EXPECT_EQ(error, QStringLiteral("Учетная запись пуста"));
    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_EQ(m_db.m_nLoads, 0);
    EXPECT_EQ(m_db.m_content, QByteArray("local"));
}

TEST_F(AccountOperationsTest, LoadAccountOfABlobThatIsNoZipLogsItsSize)
{
    // The text is nine bytes long, which is the size the log line must give. The caller learns of
    // this failure from the return value alone, as error stays untouched.
    s_fake->Fault("payload", {{"payload_hex", Hex(AnswerFrame(2, 1, "", 99, "not a zip"))}});
    QString error = c_keepError;
    EXPECT_FALSE(LoadAccount(error, false, c_account, QStringLiteral("pw"), &m_db, &m_db));
    EXPECT_EQ(error, c_keepError);
    EXPECT_EQ(m_db.m_nLoads, 0);
    EXPECT_EQ(m_db.m_stamp.GetTime(), 0);
    EXPECT_TRUE(ReadFileBytes(Path("Orvo.log")).contains("Failed to unzip shared profile. Zip size is 9\r\n"));
}

// Here the zip opens and only reading the content inside it fails, so the failure surfaces as an
// archive exception and, the call not being silent, in a box too.
TEST_F(AccountOperationsTest, LoadAccountOfDamagedContentLeavesTheTargetAsItWas)
{
    // The image announces 255 bytes and holds 2.
    AddAccount({{"firms_gps_hex", "ff0000000102"}});
    // Content and stamp are both given values of their own, so a target that was cleared or half
    // filled before the failure would be noticed.
    m_db.m_content = "local";
    m_db.m_stamp = 77;
    QString error;
    EXPECT_FALSE(LoadAccount(error, false, c_account, QStringLiteral("pw"), &m_db, &m_db));
    EXPECT_EQ(error, QStringLiteral("LoadAccount: ArchiveException caught."));
    EXPECT_EQ(m_boxes, QStringList{error});
    EXPECT_EQ(m_db.m_content, QByteArray("local"));
    EXPECT_EQ(m_db.m_stamp.GetTime(), 77);
}

// The save is checked twice: against the image the fake has stored, and by loading it into a
// second database through the client's own reading code.
TEST_F(AccountOperationsTest, SavedAccountLoadsBackByteForByte)
{
    AddAccount();
    m_db.m_content = AllByteValues();
    QString error = c_keepError;
    ASSERT_TRUE(SaveAccount(error, false, c_account, QStringLiteral("pw"), &m_db)) << error.toStdString();
    EXPECT_EQ(error, c_keepError);
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 3);
    EXPECT_EQ(s["check"], c_crcPw);
    EXPECT_TRUE(s["zip_ok"].get<bool>());
    EXPECT_EQ(Account()["firms_gps_hex"], Hex(FakeAccountDb::Image(AllByteValues())));
    EXPECT_EQ(m_db.m_stamp.GetTime(), Account()["stamp"].get<int32_t>());
    // The stamp has to move past the 1234567 set by AddAccount, as a save gives the account a new
    // version.
    EXPECT_GT(m_db.m_stamp.GetTime(), 1234567);

    FakeAccountDb other;
    // The load below uses other both as the target and as the source of the connection, so it
    // needs m_db's connection settings.
    other.m_conn = m_db.m_conn;
    ASSERT_TRUE(LoadAccount(error, true, c_account, QStringLiteral("pw"), &other, &other));
    EXPECT_EQ(other.m_content, AllByteValues());
    EXPECT_EQ(other.m_stamp, m_db.m_stamp);
}

// SaveAccount puts its own introduction before the service's refusals and before connection
// errors; after it the connection text goes on with a small letter, while the other operations
// start theirs with a capital.
TEST_F(AccountOperationsTest, SaveAccountFailuresCarryTheSaveWording)
{
    AddAccount();
    QString error;
    EXPECT_FALSE(SaveAccount(error, false, c_account, QStringLiteral("bad"), &m_db));
    EXPECT_EQ(error, QStringLiteral("Ошибка при сохранении базы данных слежения: Неверное имя учетной записи или пароль"));
    EXPECT_EQ(m_boxes, QStringList{error});

    m_db.m_conn.strServer = DeadServer();
    EXPECT_FALSE(SaveAccount(error, true, c_account, QStringLiteral("pw"), &m_db));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Ошибка при сохранении базы данных слежения: не удалось подключиться к серверу: ")))
        << error.toStdString();
    // Still the one box from the wrong password: the second call is silent and reports through
    // error only.
    EXPECT_EQ(m_boxes.size(), 1);
}

// The call has neither name and password nor a silent flag: it takes the account from
// m_strOrgAccount and m_strOrgPassword. A return of 0 means failure, with the reason in error.
TEST_F(AccountOperationsTest, GetAccountVersionAsksForTheOrganisationAccountAndNeverShowsABox)
{
    AddAccount();
    m_db.m_strOrgAccount = c_account;
    m_db.m_strOrgPassword = QStringLiteral("pw");
    QString error = c_keepError;
    EXPECT_EQ(GetAccountVersion(error, &m_db), 1234567u);
    EXPECT_EQ(error, c_keepError);
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 5);
    EXPECT_EQ(s["account"], "Гараж");
    EXPECT_EQ(s["check"], c_crcPw);

    m_db.m_strOrgPassword = QStringLiteral("bad");
    EXPECT_EQ(GetAccountVersion(error, &m_db), 0u);
    EXPECT_EQ(error, QStringLiteral("Неверное имя учетной записи или пароль"));
    m_db.m_conn.strServer = DeadServer();
    EXPECT_EQ(GetAccountVersion(error, &m_db), 0u);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось подключиться к серверу: "))) << error.toStdString();
    EXPECT_TRUE(m_boxes.isEmpty());
}

// ---------------------------------------------------------------------------------------------
// Vehicle and client records

TEST_F(AccountOperationsTest, LoadRoverParamsAppendsRecordsReadWithTheListVersion)
{
    // The records are of version 1 although the client itself writes version 7, so they read
    // correctly only if the version in the list header decides the layout.
    AddAccount({{"rovers_hex", Hex(RoverList(1, {RoverRecordV1(7), RoverRecordV1(8)}, 2))}});
    CRoverInfoList list;
    // An entry the caller already has. The loaded records must follow it, giving the ids 5, 7, 8,
    // and must not replace it.
    list.push_back(std::make_unique<CBaseRoverInfo>());
    list[0]->RoverID = 5;
    QString error = c_keepError;
    ASSERT_TRUE(LoadRoverParams(error, false, c_account, list, &m_db)) << error.toStdString();
    EXPECT_EQ(error, c_keepError);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->RoverID, 5u);
    EXPECT_EQ(list[1]->RoverID, 7u);
    EXPECT_EQ(list[2]->RoverID, 8u);
    EXPECT_EQ(list[2]->Password, QStringLiteral("pw"));
    EXPECT_EQ(list[2]->Comment, QStringLiteral("note"));
    // Checks that the 16-bit field is read as signed; as an unsigned number the same bytes would
    // give 65534.
    EXPECT_EQ(list[2]->MinDelay, -2);
    EXPECT_EQ(list[2]->FirmID, 0x0A0B0C0Du);
    const json r = LastRequest();
    EXPECT_EQ(r["summary"]["command"], 6);
    EXPECT_EQ(r["summary"]["account"], "Гараж");
}

TEST_F(AccountOperationsTest, LoadRoverParamsKeepsTheRecordsReadBeforeADamagedOne)
{
    // Ten bytes hold the whole id 8 but not the rest of the record. The id alone must not produce
    // an entry, while record 7, read before it, stays in the list although the call fails.
    const QByteArray cut = RoverRecordV1(8).left(10);
    AddAccount({{"rovers_hex", Hex(RoverList(1, {RoverRecordV1(7), cut}, 2))}});
    CRoverInfoList list;
    QString error;
    EXPECT_FALSE(LoadRoverParams(error, true, c_account, list, &m_db));
    EXPECT_EQ(error, QStringLiteral("LoadRoverParams: ArchiveException caught."));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->RoverID, 7u);

    // A count far beyond the bytes is refused before anything is read.
    s_fake->Control({{"op", "reset"}});
    // The header announces 1,073,741,824 records and one follows. That one is complete, yet it is
    // not taken either, because the count is checked against the bytes present before the first
    // record is read.
    AddAccount({{"rovers_hex", Hex(RoverList(1, {RoverRecordV1(7)}, 0x40000000))}});
    list.clear();
    EXPECT_FALSE(LoadRoverParams(error, true, c_account, list, &m_db));
    EXPECT_TRUE(list.empty());
}

TEST_F(AccountOperationsTest, EmptyAnswersFailWithTheirTextsAndNoBox)
{
    // One row for each operation that needs data in the answer. run fixes the other arguments, so
    // the loop can treat all of them alike.
    struct Case
    {
        const char* name;
        uint32_t nCommand;
        QString text;
        std::function<bool(QString&)> run;
    };
    CRoverInfoList rovers;
    CClientInfoList clients;
    CResultList results;
    CBaseRoverInfo info;
    // The expected texts follow the client word for word: SetRoverInfo shares its text with
    // LoadRoverParams and LoadFirmwareInfo, and the one for SetClientInfo begins with a small
    // letter.
    const Case cases[] = {
        {"LoadAccount", 2, QStringLiteral("Учетная запись пуста"),
         [&](QString& e) { return LoadAccount(e, false, c_account, QStringLiteral("pw"), &m_db, &m_db); }},
        {"LoadRoverParams", 6, QStringLiteral("Список роверов пуст"),
         [&](QString& e) { return LoadRoverParams(e, false, c_account, rovers, &m_db); }},
        {"SetRoverInfo", 14, QStringLiteral("Список роверов пуст"),
         [&](QString& e) { return SetRoverInfo(e, false, c_account, rovers, &m_db, results); }},
        {"LoadClientInfo", 15, QStringLiteral("Список клиентов пуст"),
         [&](QString& e) { return LoadClientInfo(e, false, c_account, clients, &m_db); }},
        {"SetClientInfo", 16, QStringLiteral("список результатов пуст"),
         [&](QString& e) { return SetClientInfo(e, false, c_account, clients, &m_db, results); }},
        {"LoadFirmwareInfo", 17, QStringLiteral("Список роверов пуст"),
         [&](QString& e) { return LoadFirmwareInfo(e, false, 1001, QStringLiteral("pw"), info, &m_db); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A well-formed frame for the case's command, but with no data in it. This is not the same
        // as a list with count 0, which does have a header.
        s_fake->Fault("payload", {{"payload_hex", Hex(AnswerFrame(c.nCommand, 1, "", 0, QByteArray()))}});
        QString error;
        EXPECT_FALSE(c.run(error));
        EXPECT_EQ(error, c.text);
    }
    // No box may appear even though every call above passes false for silent; an empty answer is
    // reported through error alone.
    EXPECT_TRUE(m_boxes.isEmpty());
    EXPECT_TRUE(rovers.empty());
    EXPECT_TRUE(clients.empty());
}

TEST_F(AccountOperationsTest, SetRoverInfoSendsVersion7RecordsAndFillsTheResults)
{
    CRoverInfoList list;
    for (uint32_t id : {11u, 12u})
    {
        list.push_back(std::make_unique<CBaseRoverInfo>());
        list.back()->RoverID = id;
        list.back()->Password = QStringLiteral("p%1").arg(id);
    }
    // A leftover entry: the results of the call must replace it, giving {1, 1} for the two records
    // and not {9, 1, 1}.
    CResultList results{9};
    QString error;
    ASSERT_TRUE(SetRoverInfo(error, false, c_account, list, &m_db, results)) << error.toStdString();
    EXPECT_EQ(results, (CResultList{1, 1}));
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 14);
    EXPECT_EQ(s["account"], "Гараж");
    EXPECT_EQ(s["list_format"], 1);
    // Version 7 is what the client writes; the fake hands the list back under the version it was
    // sent with, so the check below also covers reading version 7.
    EXPECT_EQ(s["record_version"], 7);
    EXPECT_EQ(s["count"], 2);

    // The stored list reads back as the records that were sent.
    CRoverInfoList back;
    ASSERT_TRUE(LoadRoverParams(error, false, c_account, back, &m_db));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->RoverID, 12u);
    EXPECT_EQ(back[1]->Password, QStringLiteral("p12"));

    list.clear();
    // Sending an empty list is a valid call: the count goes out as 0, the answer brings an empty
    // result list, and the results of the earlier call are cleared.
    ASSERT_TRUE(SetRoverInfo(error, false, c_account, list, &m_db, results));
    EXPECT_EQ(LastRequest()["summary"]["count"], 0);
    EXPECT_TRUE(results.empty());
}

TEST_F(AccountOperationsTest, ResultsOfADamagedAnswerKeepTheirNewSize)
{
    CWire blob;
    // A header of 1 and the count 3, then one 16-bit result each. The number of results comes from
    // the answer and not from the records sent: the list sent here is empty, yet three results
    // arrive.
    blob.U32(1).U32(3).U16(7).U16(8).U16(9);
    s_fake->Fault("payload", {{"payload_hex", Hex(AnswerFrame(16, 1, "", 0, blob.Data()))}});
    CResultList results;
    QString error;
    EXPECT_TRUE(SetClientInfo(error, false, c_account, CClientInfoList(), &m_db, results));
    EXPECT_EQ(results, (CResultList{7, 8, 9}));

    CWire cut;
    // Three results would need six bytes, but only three bytes follow the count.
    cut.U32(1).U32(3).U16(7).U8(0);
    s_fake->Fault("payload", {{"payload_hex", Hex(AnswerFrame(16, 1, "", 0, cut.Data()))}});
    // 3 announced, 2 and a half there: refused before the list is sized.
    EXPECT_FALSE(SetClientInfo(error, true, c_account, CClientInfoList(), &m_db, results));
    EXPECT_EQ(error, QStringLiteral("SetClientInfo: ArchiveException caught."));
}

TEST_F(AccountOperationsTest, ClientRecordsRoundTrip)
{
    // Each client is id, flags, name, comment and message, in that order. The second one has empty
    // texts, so empty strings are read as well.
    AddAccount({{"clients", {{1, 2, "Иванов", "комментарий", "сообщение"}, {3, 4, "", "", ""}}}});
    CClientInfoList list;
    QString error;
    ASSERT_TRUE(LoadClientInfo(error, false, c_account, list, &m_db)) << error.toStdString();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->m_dwId, 1u);
    EXPECT_EQ(list[0]->m_dwFlags, 2u);
    EXPECT_EQ(list[0]->m_strName, QStringLiteral("Иванов"));
    EXPECT_EQ(list[0]->m_strComment, QStringLiteral("комментарий"));
    EXPECT_EQ(list[0]->m_strMessage, QStringLiteral("сообщение"));
    EXPECT_EQ(LastRequest()["summary"]["command"], 15);

    // Changing one name between loading and saving proves that the final load returns what was
    // sent and not the data the fake started with.
    list[1]->m_strName = QStringLiteral("Петров");
    CResultList results;
    ASSERT_TRUE(SetClientInfo(error, false, c_account, list, &m_db, results));
    EXPECT_EQ(results.size(), 2u);
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 16);
    EXPECT_EQ(s["record_version"], 2);

    CClientInfoList back;
    ASSERT_TRUE(LoadClientInfo(error, false, c_account, back, &m_db));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1]->m_strName, QStringLiteral("Петров"));
}

// ---------------------------------------------------------------------------------------------
// Trackers

TEST_F(AccountOperationsTest, LoadFirmwareInfoSendsIdAndPasswordAndReadsTheServiceRecord)
{
    // A tracker is looked up by its id and its own password, without an account; that is why the
    // account in the request is expected to be empty.
    s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "pw"}});
    s_fake->Control({{"op", "set_tracker_info"}, {"id", 1001}, {"version", 1}, {"record_hex", Hex(RoverRecordV1(1001))}});
    CBaseRoverInfo info;
    QString error;
    ASSERT_TRUE(LoadFirmwareInfo(error, false, 1001, QStringLiteral("pw"), info, &m_db)) << error.toStdString();
    EXPECT_EQ(info.RoverID, 1001u);
    EXPECT_EQ(info.Comment, QStringLiteral("note"));
    EXPECT_EQ(info.FirmID, 0x0A0B0C0Du);
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 17);
    EXPECT_EQ(s["account"], "");
    EXPECT_EQ(s["tracker_id"], 1001);
    // The request names version 7 while the stored record is of version 1. The answer carries its
    // own version, and the record is read by that one.
    EXPECT_EQ(s["record_version"], 7);

    // A wrong password: the service's refusal; the record stays as it was.
    CBaseRoverInfo untouched;
    untouched.Comment = QStringLiteral("mine");
    EXPECT_FALSE(LoadFirmwareInfo(error, false, 1001, QStringLiteral("bad"), untouched, &m_db));
    EXPECT_EQ(error, QStringLiteral("Трекер не найден"));
    EXPECT_EQ(m_boxes, QStringList{error});
    EXPECT_EQ(untouched.Comment, QStringLiteral("mine"));

    // An answer cut inside the record changes nothing of the caller's record either.
    QByteArray blob = CWire().U32(1).U32(1).Bytes(RoverRecordV1(1001).left(12)).Data();
    // The twelve bytes contain the complete id 1001 and then break off.
    s_fake->Fault("payload", {{"payload_hex", Hex(AnswerFrame(17, 1, "", 0, blob))}});
    EXPECT_FALSE(LoadFirmwareInfo(error, true, 1001, QStringLiteral("pw"), untouched, &m_db));
    EXPECT_EQ(error, QStringLiteral("LoadFirmwareInfo: ArchiveException caught."));
    // The id could be read before the break, so a 0 here shows that the caller's record is changed
    // only once the whole record has been read.
    EXPECT_EQ(untouched.RoverID, 0u);
}

TEST_F(AccountOperationsTest, SendTrackerCommandPassesCodeAndArgumentThrough)
{
    QString error;
    ASSERT_TRUE(SendTrackerCommand(error, false, 1001, 4, 0, &m_db));
    // 0xDEADBEEF is 3735928559, more than a signed 32-bit number can hold, so the argument has to
    // stay unsigned all the way to the service.
    ASSERT_TRUE(SendTrackerCommand(error, false, 2002, 2, 0xDEADBEEF, &m_db));
    EXPECT_EQ(s_fake->State()["tracker_commands"],
              json::parse(R"([{"tracker_id":1001,"code":4,"argument":0},{"tracker_id":2002,"code":2,"argument":3735928559}])"));
    EXPECT_EQ(LastRequest()["summary"]["account"], "");
}

// ---------------------------------------------------------------------------------------------
// Alarms

TEST_F(AccountOperationsTest, SaveAlarmDbUploadsTheZippedAlarmFileUnderItsGuid)
{
    CGpsAlarmDb alarmDb;
    alarmDb.m_strName = QStringLiteral("Тревоги");
    const QByteArray guid = FromHex("00112233445566778899aabbccddeeff");
    // The GUID is filled as raw memory, and both the identifier in the request and the GUID in the
    // file must show the 16 bytes in this same order.
    memcpy(&alarmDb.m_guid, guid.constData(), 16);
    QString error;
    ASSERT_TRUE(SaveAlarmDb(error, false, alarmDb, &m_db)) << error.toStdString();
    const json s = LastRequest()["summary"];
    EXPECT_EQ(s["command"], 8);
    // Alarm uploads carry no account password, so there is no CRC to send.
    EXPECT_EQ(s["check"], 0);
    EXPECT_EQ(s["identifier"], Hex(guid));
    // An empty alarm database from its layout: version 2, name, GUID and three empty lists.
    CWire file;
    // The name goes into the file with one byte for each letter, so the seven letters of m_strName
    // take seven bytes.
    file.U32(2).Str(FromHex("d2f0e5e2eee3e8")).Bytes(guid).U32(0).U32(0).U32(0).U32(0);
    EXPECT_EQ(s_fake->State()["alarm_db"]["content_hex"], file.Hex());
}

// These calls need nothing back from the service, so an empty answer counts as success here,
// whereas the loading and list operations treat it as a failure.
TEST_F(AccountOperationsTest, AlarmUploadsFailOnARefusalAndSucceedOnAnEmptyAnswer)
{
    CGpsAlarmDb alarmDb;
    CAlarmChannel channel;
    channel.m_strAddress = QStringLiteral("a@b.ru");
    struct Case
    {
        const char* name;
        std::function<bool(QString&)> run;
    };
    const Case cases[] = {
        {"SaveAlarmDb", [&](QString& e) { return SaveAlarmDb(e, false, alarmDb, &m_db); }},
        {"SaveAlarmAddress", [&](QString& e) { return SaveAlarmAddress(e, false, channel, 5, &m_db); }},
        {"DeleteAlarmAddress", [&](QString& e) { return DeleteAlarmAddress(e, false, channel, 5, &m_db); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The comparison below expects exactly one box, so the box of the previous case must not
        // remain.
        m_boxes.clear();
        s_fake->Fault("refuse", {{"message", "Нет прав"}});
        QString error;
        EXPECT_FALSE(c.run(error));
        EXPECT_EQ(error, QStringLiteral("Нет прав"));
        EXPECT_EQ(m_boxes, QStringList{error});

        s_fake->Fault("empty_result");
        // The refusal has just left its text in error; the preset is restored to show that the
        // successful call does not write to it.
        error = c_keepError;
        EXPECT_TRUE(c.run(error));
        EXPECT_EQ(error, c_keepError);
    }
}

TEST_F(AccountOperationsTest, NewAlarmAddressReturnsTheServiceIdAndZeroOnFailureWithoutABox)
{
    QString error;
    // Two calls giving 1 and then 2 show that the id comes from the service. An id is above 0,
    // which leaves 0 free to mean failure.
    EXPECT_EQ(NewAlarmAddress(error, &m_db), 1);
    EXPECT_EQ(NewAlarmAddress(error, &m_db), 2);
    EXPECT_EQ(LastRequest()["summary"]["command"], 10);

    s_fake->Fault("refuse", {{"message", "Нет"}});
    EXPECT_EQ(NewAlarmAddress(error, &m_db), 0);
    EXPECT_EQ(error, QStringLiteral("Нет"));
    m_db.m_conn.strServer = DeadServer();
    EXPECT_EQ(NewAlarmAddress(error, &m_db), 0);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось подключиться к серверу: ")));
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(AccountOperationsTest, AlarmAddressesAreRegisteredAndRemoved)
{
    CAlarmChannel channel;
    channel.m_strAddress = QStringLiteral("dispatch@example.ru");
    channel.m_nEnabled = 1;
    // The temporary from FromHex lives until the end of this statement, so its data pointer is
    // valid for the copy but must not be kept beyond it.
    memcpy(&channel.m_guid, FromHex("0102030405060708090a0b0c0d0e0f10").constData(), 16);
    QString error;
    ASSERT_TRUE(SaveAlarmAddress(error, false, channel, 42, &m_db)) << error.toStdString();
    EXPECT_EQ(LastRequest()["summary"]["command"], 11);
    // The fake files a channel under its alarm id, so the 42 passed to the call is both the key
    // here and the alarm_id inside the entry.
    const json ch = s_fake->State()["alarm_channels"]["42"];
    EXPECT_EQ(ch["version"], 1);
    EXPECT_EQ(ch["type"], 1);
    EXPECT_EQ(ch["alarm_id"], 42);
    EXPECT_EQ(ch["address"], "dispatch@example.ru");
    EXPECT_EQ(ch["enabled"], 1);
    EXPECT_EQ(ch["guid"], "0102030405060708090a0b0c0d0e0f10");

    ASSERT_TRUE(DeleteAlarmAddress(error, false, channel, 42, &m_db));
    EXPECT_EQ(LastRequest()["summary"]["command"], 12);
    EXPECT_TRUE(s_fake->State()["alarm_channels"].empty());
}

// ---------------------------------------------------------------------------------------------
// What every operation shares

namespace {

// One operation with the texts it is expected to report, so that a test can run the same failure
// through all of them. The texts are compared as the start of the error, not as the whole of it.
struct Operation
{
    const char* name;
    // The user agent expected when the database has no session and the call opens its own.
    const char* agent;
    // Set for the operations that have no silent flag; their run ignores its second argument and
    // no box may ever appear.
    bool bNeverBox;
    // Used when the server cannot be reached, when it answers with an HTTP error and when the
    // transfer times out.
    QString connPrefix;
    QString webText;      // with the exception's message
    QString archiveText;
    // Empty except for SaveAccount, which puts its introduction before a refusal too.
    QString refusalPrefix;
    // Takes the error string and the silent flag and returns success. It reaches the fixture
    // through this, so it must not be kept beyond the test.
    std::function<bool(QString&, bool)> run;
};

}  // namespace

class AccountOperationsCommonTest : public AccountOperationsTest
{
protected:
    void SetUp() override
    {
        AccountOperationsTest::SetUp();
        // Content, one vehicle, one client and a tracker: an empty answer counts as a failure for
        // the loading operations, so each needs something to find before it can succeed.
        AddAccount({{"firms_gps_hex", Hex(FakeAccountDb::Image("x"))},
                    {"rovers_hex", Hex(RoverList(1, {RoverRecordV1(7)}, 1))},
                    {"clients", {{1, 2, "a", "b", "c"}}}});
        s_fake->Control({{"op", "add_tracker"}, {"id", 1001}, {"password", "pw"}});
        s_fake->Control({{"op", "set_tracker_info"}, {"id", 1001}, {"version", 1}, {"record_hex", Hex(RoverRecordV1(1001))}});
        m_db.m_strOrgAccount = c_account;
        m_db.m_strOrgPassword = QStringLiteral("pw");
        m_channel.m_strAddress = QStringLiteral("a@b.ru");
    }

    // Builds the table afresh on each call. The order matters when it is run as a whole:
    // LoadRoverParams and LoadClientInfo fill the lists that the Set operations after them send
    // back.
    std::vector<Operation> Operations()
    {
        const QString conn = QStringLiteral("Не удалось подключиться к серверу: ");
        // Makes a row with the usual texts, which differ only by the operation's name.
        // CreateNewAccount and SaveAccount have their own wording and are written out in full.
        auto plain = [&](const char* name, const char* agent, std::function<bool(QString&, bool)> run, bool bNeverBox = false) {
            const QString n = QString::fromLatin1(name);
            return Operation{name, agent, bNeverBox, conn, n + QStringLiteral(": WebMethodException: "),
                             n + QStringLiteral(": ArchiveException caught."), QString(), std::move(run)};
        };
        // The functions that use this local capture it by value, because they run after
        // Operations() has returned; a reference would then be dangling.
        const QString pw = QStringLiteral("pw");
        std::vector<Operation> ops;
        // Uses a name of its own, since c_account already exists and would be refused. For the
        // same reason it succeeds only once until the fake is reset.
        ops.push_back({"CreateNewAccount", "CheckPswGis_2", false, QStringLiteral("CreateNewAccount: GisPipe2 failed: "),
                       QStringLiteral("CreateNewAccount: WebMethodException caught: "),
                       QStringLiteral("CreateNewAccount: ArchiveException caught."), QString(),
                       [=, this](QString& e, bool s) { return CreateNewAccount(e, s, QStringLiteral("Новый"), pw, &m_db); }});
        ops.push_back(plain("LoadAccount", "CheckPswGis_2",
                          [=, this](QString& e, bool s) { return LoadAccount(e, s, c_account, pw, &m_db, &m_db); }));
        const QString save = QStringLiteral("Ошибка при сохранении базы данных слежения");
        ops.push_back({"SaveAccount", "CheckPswGis_2", false, save + QStringLiteral(": не удалось подключиться к серверу: "),
                       save + QStringLiteral(" (web): "), save + QStringLiteral(": ArchiveException caught."), save + QStringLiteral(": "),
                       [=, this](QString& e, bool s) { return SaveAccount(e, s, c_account, pw, &m_db); }});
        // Turns the returned stamp into success or failure: 0 is the failure value.
        // NewAlarmAddress below is adapted in the same way from its id.
        ops.push_back(plain("GetAccountVersion", "CheckPswGis_2",
                          [this](QString& e, bool) { return GetAccountVersion(e, &m_db) != 0; }, true));
        ops.push_back(plain("LoadRoverParams", "LoadRoverParams_2",
                          [this](QString& e, bool s) { return LoadRoverParams(e, s, c_account, m_rovers, &m_db); }));
        ops.push_back(plain("SetRoverInfo", "LoadRoverParams_2",
                          [this](QString& e, bool s) { return SetRoverInfo(e, s, c_account, m_rovers, &m_db, m_results); }));
        ops.push_back(plain("LoadClientInfo", "LoadRoverParams_2",
                          [this](QString& e, bool s) { return LoadClientInfo(e, s, c_account, m_clients, &m_db); }));
        ops.push_back(plain("SetClientInfo", "LoadRoverParams_2",
                          [this](QString& e, bool s) { return SetClientInfo(e, s, c_account, m_clients, &m_db, m_results); }));
        ops.push_back(plain("LoadFirmwareInfo", "LoadRoverParams_2",
                          [this](QString& e, bool s) { return LoadFirmwareInfo(e, s, 1001, QStringLiteral("pw"), m_info, &m_db); }));
        ops.push_back(plain("SendTrackerCommand", "LoadRoverParams_2",
                          [this](QString& e, bool s) { return SendTrackerCommand(e, s, 1001, 4, 0, &m_db); }));
        ops.push_back(plain("SaveAlarmDb", "CheckPswGis_2", [this](QString& e, bool s) { return SaveAlarmDb(e, s, m_alarmDb, &m_db); }));
        ops.push_back(plain("NewAlarmAddress", "CheckPswGis_2", [this](QString& e, bool) { return NewAlarmAddress(e, &m_db) > 0; }, true));
        ops.push_back(plain("SaveAlarmAddress", "CheckPswGis_2",
                          [this](QString& e, bool s) { return SaveAlarmAddress(e, s, m_channel, 3, &m_db); }));
        ops.push_back(plain("DeleteAlarmAddress", "CheckPswGis_2",
                          [this](QString& e, bool s) { return DeleteAlarmAddress(e, s, m_channel, 3, &m_db); }));
        return ops;
    }

    // Runs op silently and not, expecting a failure whose error text starts with prefix.
    void ExpectFailure(const Operation& op, const std::function<void()>& arm, const QString& prefix)
    {
        for (bool bSilent : {true, false})
        {
            SCOPED_TRACE(bSilent ? "silent" : "not silent");
            m_boxes.clear();
            // Runs before each of the two calls, so the second one meets the same fault as the
            // first.
            arm();
            QString error = c_keepError;
            EXPECT_FALSE(op.run(error, bSilent));
            EXPECT_TRUE(error.startsWith(prefix)) << error.toStdString() << " / " << prefix.toStdString();
            // A silent call and an operation that never boxes must stay quiet; otherwise there is
            // exactly one box, and it shows the same text as error.
            if (bSilent || op.bNeverBox)
                EXPECT_TRUE(m_boxes.isEmpty());
            else
                EXPECT_EQ(m_boxes, QStringList{error});
        }
    }

    // Members and not locals, because the run functions use them after Operations() has returned.
    // LoadRoverParams appends to m_rovers, so what SetRoverInfo sends depends on what ran before
    // it.
    CRoverInfoList m_rovers;
    CClientInfoList m_clients;
    CResultList m_results;
    CBaseRoverInfo m_info;
    CGpsAlarmDb m_alarmDb;
    CAlarmChannel m_channel;
};

TEST_F(AccountOperationsCommonTest, EveryOperationSucceedsAgainstTheFake)
{
    for (const Operation& op : Operations())
    {
        QString error = c_keepError;
        EXPECT_TRUE(op.run(error, false)) << op.name << ": " << error.toStdString();
        EXPECT_EQ(error, c_keepError) << op.name;
        // Read inside the loop, as the next operation replaces the last request.
        const json r = LastRequest();
        EXPECT_EQ(r["method"], "GisPipeAccount") << op.name;
        EXPECT_EQ(r["path"], "/DurIvorure/Service.asmx") << op.name;
        // The fake lists here whatever it found wrong while decoding the request, so the array has
        // to be empty.
        EXPECT_EQ(r["problems"], json::array()) << op.name;
        EXPECT_EQ(r["summary"]["frame_version"], 2) << op.name;
        EXPECT_EQ(r["summary"]["trailing"], 0) << op.name;
        EXPECT_EQ(r["user_agent"], "OrvoTest") << op.name;  // the database's own session
    }
    EXPECT_TRUE(m_boxes.isEmpty());
}

TEST_F(AccountOperationsCommonTest, ConnectionFailures)
{
    for (const Operation& op : Operations())
    {
        SCOPED_TRACE(op.name);
        m_db.m_conn.strServer = DeadServer();
        ExpectFailure(op, [] {}, op.connPrefix);
        // The HTTP error has to come from the running fake, so the real address is put back first.
        // An error status is reported with the same text as a server that cannot be reached.
        m_db.m_conn.strServer = s_fake->Server();
        ExpectFailure(op, [] { s_fake->Fault("http500"); }, op.connPrefix);
    }
}

TEST_F(AccountOperationsCommonTest, AnswersWithoutAResultAndDamagedAnswers)
{
    for (const Operation& op : Operations())
    {
        SCOPED_TRACE(op.name);
        // The three faults go one layer deeper each time: no result in the answer, a result that
        // is not valid base64, and a decoded frame that is too short. The first two are web method
        // errors, the last is an archive error.
        ExpectFailure(op, [] { s_fake->Fault("no_result"); },
                      op.webText + QStringLiteral("Function GisPipeAccount returns no result"));
        ExpectFailure(op, [] { s_fake->Fault("bad_base64"); }, op.webText);
        ExpectFailure(op, [] { s_fake->Fault("short", {{"cut", 3}}); }, op.archiveText);
    }
}

TEST_F(AccountOperationsCommonTest, RefusalsWithoutAMessageStillSaySomething)
{
    for (const Operation& op : Operations())
    {
        SCOPED_TRACE(op.name);
        // With an empty message from the service the client supplies a text of its own, so neither
        // error nor the box is left without a reason.
        ExpectFailure(op, [] { s_fake->Fault("refuse", {{"message", ""}}); },
                      op.refusalPrefix + QStringLiteral("Сервер отказал в выполнении операции"));
    }
}

TEST_F(AccountOperationsCommonTest, AStalledServiceEndsAtTheTransferTimeOut)
{
    // The limit is 300 ms and the fake stalls for 20 seconds, so a call that returns within the 5
    // seconds allowed below can only have ended by the time-out.
    m_session.nTransferTimeoutMs = 300;
    // Requests the fake should have received so far. The wait at the end of each round expects the
    // running total, 1, 2 and then 3, not one for each round.
    int nStalled = 0;
    for (const Operation& op : Operations())
    {
        // One operation that never boxes, one with its own wording and one with the usual texts.
        // The name is a C string, so it is wrapped in std::string to compare the characters and
        // not the pointers.
        if (std::string(op.name) != "GetAccountVersion" && std::string(op.name) != "SaveAccount" &&
            std::string(op.name) != "SaveAlarmAddress")
            continue;
        SCOPED_TRACE(op.name);
        m_boxes.clear();
        s_fake->Fault("stall", {{"seconds", 20}});
        QString error;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(op.run(error, false));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(error.startsWith(op.connPrefix)) << error.toStdString();
        // The fake may take the request only after the client gave up; let it arrive here,
        // not in the next test.
        EXPECT_EQ(s_fake->Control({{"op", "wait_requests"}, {"count", ++nStalled}, {"timeout", 5}}), nStalled);
    }
}

TEST_F(AccountOperationsCommonTest, WithoutADatabaseSessionEachCallOpensOneWithItsGroupsAgent)
{
    // Without a session in the connection each call has to open its own, and only then does the
    // agent from the table apply in place of the database's.
    m_db.m_conn.pSession = nullptr;
    // Stored as a complete header line. The service must receive only the value, without the
    // header's name and the line end.
    m_db.m_conn.strCookie = "Cookie: ASP.NET_SessionId=abc; path=/\n";
    for (const Operation& op : Operations())
    {
        QString error;
        EXPECT_TRUE(op.run(error, true)) << op.name << ": " << error.toStdString();
        const json r = LastRequest();
        EXPECT_EQ(r["user_agent"], op.agent) << op.name;
        EXPECT_EQ(r["cookie"], "ASP.NET_SessionId=abc; path=/") << op.name;
        EXPECT_FALSE(r["via_proxy"].get<bool>()) << op.name;
    }
}

TEST_F(AccountOperationsCommonTest, ACallSessionGoesThroughTheDatabasesProxyWithTheStoredCredentials)
{
    // The proxy settings below are used when a call opens its own session, so the database's
    // session has to be taken away first.
    m_db.m_conn.pSession = nullptr;
    m_db.m_conn.bUseProxy = true;
    m_db.m_conn.strProxyHost = QStringLiteral("127.0.0.1");
    m_db.m_conn.nProxyPort = s_fake->ProxyPort();
    m_db.m_conn.context.strProxyUser = QStringLiteral("proxyuser");
    m_db.m_conn.context.strProxyPassword = QStringLiteral("proxypass");
    QString error = c_keepError;
    EXPECT_EQ(GetAccountVersion(error, &m_db), 1234567u) << error.toStdString();
    EXPECT_TRUE(LastRequest()["via_proxy"].get<bool>());
    const json log = s_fake->State()["proxy_log"];
    // An assertion that stops the test, because back() on an empty array is undefined.
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back()["authorized"].get<bool>());
    // The password is never written to the log.
    EXPECT_FALSE(ReadFileBytes(Path("Orvo.log")).contains("proxypass"));
}

TEST_F(AccountOperationsCommonTest, AServerWithItsSchemeKeepsIt)
{
    // Keeps the TLS attempt further down short, should the plain port simply not answer it.
    m_session.nTransferTimeoutMs = 1000;
    // The fake's address comes without a scheme, and the other tests use it that way; here one is
    // put in front and must be neither doubled nor replaced.
    m_db.m_conn.strServer = QStringLiteral("http://") + s_fake->Server();
    QString error;
    EXPECT_NE(GetAccountVersion(error, &m_db), 0u) << error.toStdString();
    // TLS against the plain port fails: the scheme was taken as given.
    m_db.m_conn.strServer = QStringLiteral("https://") + s_fake->Server();
    EXPECT_EQ(GetAccountVersion(error, &m_db), 0u);
    EXPECT_TRUE(error.startsWith(QStringLiteral("Не удалось подключиться к серверу: "))) << error.toStdString();
}

// Both threads use m_db at once: the loads take only the connection from it, while the saves also
// send its content and update its stamp. They work on different accounts, so neither can spoil the
// result the other expects.
TEST_F(AccountOperationsTest, AnEngineReloadAndAUiSaveRunAtTheSameTime)
{
    // 20 times 768 bytes, 15360 in all, against 7000 bytes on the saving side, so content that got
    // mixed up between the threads would differ in length as well.
    s_fake->Control({{"op", "add_account"}, {"name", "B"}, {"password", "pw"}, {"stamp", 1},
                     {"firms_gps_hex", Hex(FakeAccountDb::Image(AllByteValues().repeated(20)))}});
    AddAccount();
    m_db.m_content = QByteArray("ui side").repeated(1000);
    std::atomic<int> nLoaded{0};
    std::thread engine([&] {
        for (int i = 0; i < 15; i++)
        {
            // A new copy for every round, so content loaded earlier cannot make a failed load look
            // good.
            FakeAccountDb copy;
            QString error;
            if (LoadAccount(error, true, QStringLiteral("B"), QStringLiteral("pw"), &copy, &m_db) &&
                copy.m_content == AllByteValues().repeated(20))
                nLoaded++;
        }
    });
    int nSaved = 0;
    for (int i = 0; i < 15; i++)
    {
        QString error;
        nSaved += SaveAccount(error, true, c_account, QStringLiteral("pw"), &m_db) ? 1 : 0;
    }
    // Must come before the checks: nLoaded has its final value only when the thread has ended, and
    // the thread uses locals of this test by reference.
    engine.join();
    EXPECT_EQ(nSaved, 15);
    EXPECT_EQ(nLoaded.load(), 15);
    EXPECT_EQ(Account()["firms_gps_hex"], Hex(FakeAccountDb::Image(m_db.m_content)));
}

TEST_F(AccountOperationsTest, WithoutACallbackNoBoxIsOpenedOffTheUiThread)
{
    // The UI thread is known through the application object, and a process may have only one, so
    // it is created here only if no earlier test has done so.
    if (!QCoreApplication::instance())
    {
        // Static, because QCoreApplication keeps referring to argc and argv for as long as it
        // lives, which is longer than this test.
        static int argc = 1;
        static char name[] = "test_service";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // kept for the rest of the process
    }
    // With no callback set, the message goes the fallback way, which opens a box only on the UI
    // thread.
    SetServiceMessageBox(nullptr);
    QStringList shown;
    SetMessageBoxHook([&](const QString& text, const QString&) { shown << text; });
    std::thread worker([] { ShowServiceMessageBox(QStringLiteral("из потока")); });
    // Waiting here keeps the two calls in order, so shown is never touched by two threads at once.
    worker.join();
    ShowServiceMessageBox(QStringLiteral("из окна"));
    // The hook refers to the local list above, so it has to be removed before the test returns.
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(shown, QStringList{QStringLiteral("из окна")});
    EXPECT_TRUE(ReadFileBytes(Path("Orvo.log")).contains("Message not shown outside the UI thread"));
}
