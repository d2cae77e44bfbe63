/*
 * Checks who may do what in a shared account, how the acting user is chosen, and how the user list
 * is stored and copied. A rights check first looks at m_bShared, and on a shared account it goes
 * by the user at m_nCurrentUser; an index outside the list means no user and no rights.
 * SelectCurrentUser sets that index from the log-on fields, Load leaves it at -1 until
 * SelectCurrentUser is called, and CopyFrom finds the same user again in the new list. Helpers
 * build accounts and record bytes for these paths.
 */
#include "trackdb/GpsShareLogInfo.h"

#include "support/TrackdbTestSupport.h"

#include <gtest/gtest.h>

namespace {

using Rights = std::vector<CGpsShareUser::CGroupRights>;

// A shared account with a third user "Иван" (id 5, password "secret") holding the rights
// given, logged on as that user.
std::unique_ptr<CGpsShareLogInfo> SharedAs(const Rights& rights, bool bShared = true, const char* password = "secret")
{
    // A new account already holds the anonymous user and the administrator, so the user added here
    // gets index 2.
    auto info = std::make_unique<CGpsShareLogInfo>();
    auto user = std::make_unique<CGpsShareUser>(5);
    user->m_strName = QStringLiteral("Иван");
    user->m_strPassword = QStringLiteral("secret");
    user->m_aRights = rights;
    info->m_aUsers.push_back(std::move(user));
    info->m_bShared = bShared;
    info->m_bLogOnAsUser = true;
    info->m_strUserName = QStringLiteral("Иван");
    // This is the password typed at log-on, separate from the stored one, so passing another value
    // produces a failed log-on.
    info->m_strUserPassword = QString::fromUtf8(password);
    // Must come last, because it compares the name and password set above with the list of users.
    info->SelectCurrentUser();
    return info;
}

// One stored user record: schema, length, blob.
CBytes UserRecord(uint32_t id, const QByteArray& name, const QByteArray& password, const Rights& rights,
                  const QByteArray& extra = QByteArray())
{
    CBytes blob;
    blob.U32(id).Str(name).Str(password).U32(uint32_t(rights.size()));
    for (const auto& r : rights)
        blob.U32(r.m_nGroupId).U32(r.m_nRights);
    // Extra bytes go inside the blob and are covered by its length, as fields of a later schema
    // would be.
    blob.Bytes(extra);
    CBytes rec;
    rec.U32(1).Block(blob);
    return rec;
}

// The text has a block of its own; the user count and the user records follow outside it.
CBytes SharingRecord(const QByteArray& text, const std::vector<CBytes>& users)
{
    CBytes settings;
    settings.Str(text);
    CBytes rec;
    rec.U32(1).Block(settings).U32(uint32_t(users.size()));
    for (const CBytes& u : users)
        rec.Bytes(u.Data());
    return rec;
}

}  // namespace

TEST(ShareLogInfoTest, RightsTable)
{
    // Rights are bits: 1 read, 2 write, 4 create, 8 delete, so 9 is read and delete. An entry for
    // group 0 applies to every group and adds to the group's own entry: with {5, 1} and {0, 2},
    // group 5 has 1 | 2 = 3, while group 6 has 2 and can be written but not read. IsReadOnly looks
    // at the account as a whole; in this table write alone leaves it true, while delete makes it
    // false.
    struct Case
    {
        const char* what;
        bool shared;
        Rights rights;
        const char* password;
        uint32_t group;
        bool read, write, create, del, readOnly;
    } cases[] = {
        {"not shared ignores the rights", false, {}, "secret", 5, true, true, true, true, false},
        {"not shared ignores a failed log-on", false, {}, "wrong", 5, true, true, true, true, false},
        {"group 0 read-only reads every group", true, {{0, 1}}, "secret", 9, true, false, false, false, true},
        {"read 5 and write all: reads 5", true, {{5, 1}, {0, 2}}, "secret", 5, true, true, false, false, true},
        {"read 5 and write all: not 6", true, {{5, 1}, {0, 2}}, "secret", 6, false, true, false, false, true},
        {"all rights on group 5", true, {{5, 15}}, "secret", 5, true, true, true, true, false},
        {"all rights on group 5: not 6", true, {{5, 15}}, "secret", 6, false, false, false, false, false},
        {"read and delete", true, {{3, 9}}, "secret", 3, true, false, false, true, false},
        {"no entries", true, {}, "secret", 1, false, false, false, false, true},
        {"failed log-on refuses everything", true, {{0, 15}}, "wrong", 1, false, false, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto info = SharedAs(c.rights, c.shared, c.password);
        EXPECT_EQ(info->CanRead(c.group), c.read);
        EXPECT_EQ(info->CanWrite(c.group), c.write);
        EXPECT_EQ(info->CanCreate(c.group), c.create);
        EXPECT_EQ(info->CanDelete(c.group), c.del);
        EXPECT_EQ(info->IsReadOnly(), c.readOnly);
    }
}

TEST(ShareLogInfoTest, NewInfoActsAsAnonymousWithAllRights)
{
    CGpsShareLogInfo info;
    ASSERT_EQ(info.m_aUsers.size(), 2u);
    EXPECT_EQ(info.m_aUsers[0]->m_nId, 0u);
    EXPECT_EQ(info.m_aUsers[1]->m_nId, 1u);
    for (const auto& user : info.m_aUsers)
    {
        ASSERT_EQ(user->m_aRights.size(), 1u);
        EXPECT_EQ(user->m_aRights[0].m_nGroupId, 0u);
        EXPECT_EQ(user->m_aRights[0].m_nRights, 15u);
    }
    // An account that is not shared allows everything, so the rights of the user are tested only
    // after this is set.
    info.m_bShared = true;
    EXPECT_EQ(info.GetCurrentUser(), info.m_aUsers[0].get());
    EXPECT_TRUE(info.CanDelete(42));
    EXPECT_FALSE(info.IsReadOnly());
    EXPECT_EQ(info.GetAdministrator(), info.m_aUsers[1].get());
}

TEST(ShareLogInfoTest, SelectCurrentUser)
{
    // The list built below is anonymous 0, administrator 1, Иван 2 and the twins 3 and 4. Name and
    // password must match exactly, including case. The search stops at the first user with the
    // name, so the second twin can't log on even with the right password.
    struct Case
    {
        const char* what;
        bool logOn;
        QString name;
        QString password;
        int expected;  // index, -1 for none
    } cases[] = {
        {"log-on off keeps the anonymous user", false, "nobody", "", 0},
        {"name and password", true, QStringLiteral("Иван"), "secret", 2},
        {"wrong password", true, QStringLiteral("Иван"), "secreT", -1},
        {"password prefix", true, QStringLiteral("Иван"), "secre", -1},
        {"unknown name", true, QStringLiteral("Пётр"), "secret", -1},
        {"name differs in case", true, QStringLiteral("иван"), "secret", -1},
        {"administrator by display name", true, QStringLiteral("Администратор"), "adm", 1},
        {"stored administrator name is not its display name", true, "root", "adm", -1},
        {"first user of that name decides", true, "Twin", "second", -1},
        {"first twin", true, "Twin", "first", 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CGpsShareLogInfo info;
        // The administrator logs on under the display name, and this stored name must have no
        // effect.
        info.m_aUsers[1]->m_strName = "root";
        info.m_aUsers[1]->m_strPassword = "adm";
        auto ivan = std::make_unique<CGpsShareUser>(5);
        ivan->m_strName = QStringLiteral("Иван");
        ivan->m_strPassword = "secret";
        info.m_aUsers.push_back(std::move(ivan));
        for (const char* pw : {"first", "second"})
        {
            // The ids become 13 and 14, clear of those already in the list.
            auto twin = std::make_unique<CGpsShareUser>(info.m_aUsers.size() + 10);
            twin->m_strName = "Twin";
            twin->m_strPassword = pw;
            info.m_aUsers.push_back(std::move(twin));
        }
        info.m_bShared = true;
        info.m_bLogOnAsUser = c.logOn;
        info.m_strUserName = c.name;
        info.m_strUserPassword = c.password;

        EXPECT_EQ(info.SelectCurrentUser(), c.expected >= 0);
        // A failed log-on has to leave both the flag and the index -1, so that no earlier user
        // stays in force.
        EXPECT_EQ(info.m_bLogOnFailed, c.expected < 0);
        EXPECT_EQ(info.m_nCurrentUser, c.expected);
        EXPECT_EQ(info.GetCurrentUser(), c.expected >= 0 ? info.m_aUsers[size_t(c.expected)].get() : nullptr);
    }
}

TEST(ShareLogInfoTest, CurrentIndexOutsideTheListGivesNoUser)
{
    CGpsShareLogInfo info;
    info.m_bShared = true;
    // The list has two users, which makes 2 the first index past its end.
    for (int index : {-1, 2, 100})
    {
        info.m_nCurrentUser = index;
        EXPECT_EQ(info.GetCurrentUser(), nullptr) << index;
        EXPECT_FALSE(info.CanRead(0));
        EXPECT_TRUE(info.IsReadOnly());
    }
}

TEST(ShareLogInfoTest, RecordRoundTripsWithCyrillicNames)
{
    const CBytes bytes = SharingRecord(QByteArray("\xD2\xE5\xEA\xF1\xF2"),  // "Текст"
                                       {UserRecord(0, "", "", {{0, 15}}), UserRecord(1, "admin", "", {{0, 15}}),
                                        UserRecord(7, Cp1251Ivan(), Cp1251Parol(), {{3, 1}, {0, 2}, {9, 12}})});
    // The names are stored as single-byte Cyrillic text in code page 1251 and must come back as
    // the same bytes. The order of the rights entries is kept as well.
    CGpsShareLogInfo info;
    Load(info, bytes.Data());

    EXPECT_EQ(info.m_strText, QStringLiteral("Текст"));
    ASSERT_EQ(info.m_aUsers.size(), 3u);
    const CGpsShareUser& ivan = *info.m_aUsers[2];
    EXPECT_EQ(ivan.m_nId, 7u);
    EXPECT_EQ(ivan.m_strName, QStringLiteral("Иван"));
    EXPECT_EQ(ivan.m_strPassword, QStringLiteral("пароль"));
    EXPECT_EQ(ivan.GetDisplayName(), QStringLiteral("Иван"));
    ASSERT_EQ(ivan.m_aRights.size(), 3u);
    EXPECT_EQ(ivan.m_aRights[2].m_nGroupId, 9u);
    EXPECT_EQ(ivan.m_aRights[2].m_nRights, 12u);
    EXPECT_EQ(info.m_nCurrentUser, -1);  // until SelectCurrentUser

    // Set by hand to show that storing the account clears it.
    info.m_bModified = true;
    EXPECT_EQ(Store(info), bytes.Data());
    EXPECT_FALSE(info.m_bModified);
}

TEST(ShareLogInfoTest, ReadRecreatesMissingBuiltInUsers)
{
    const CBytes bytes = SharingRecord("", {UserRecord(5, "a", "", {{2, 1}}), UserRecord(6, "b", "", {})});
    CGpsShareLogInfo info;
    Load(info, bytes.Data());
    // The two built-in users are put in front, which moves the loaded ones to indexes 2 and 3. An
    // index noted before the load is therefore no longer valid.
    ASSERT_EQ(info.m_aUsers.size(), 4u);
    EXPECT_EQ(info.m_aUsers[0]->m_nId, 0u);
    EXPECT_EQ(info.m_aUsers[1]->m_nId, 1u);
    EXPECT_EQ(info.m_aUsers[2]->m_nId, 5u);
    EXPECT_EQ(info.m_aUsers[3]->m_nId, 6u);
    for (int i : {0, 1})
    {
        ASSERT_EQ(info.m_aUsers[size_t(i)]->m_aRights.size(), 1u);
        EXPECT_EQ(info.m_aUsers[size_t(i)]->m_aRights[0].m_nRights, 15u);
    }

    // An administrator already present stays where it is; the anonymous user goes first.
    CGpsShareLogInfo other;
    Load(other, SharingRecord("", {UserRecord(5, "a", "", {}), UserRecord(1, "adm", "", {{0, 3}})}).Data());
    ASSERT_EQ(other.m_aUsers.size(), 3u);
    EXPECT_EQ(other.m_aUsers[0]->m_nId, 0u);
    EXPECT_EQ(other.m_aUsers[1]->m_nId, 5u);
    EXPECT_EQ(other.m_aUsers[2]->m_nId, 1u);
    // An administrator found in the record keeps the stored rights 3; the full 15 goes to a
    // recreated one.
    EXPECT_EQ(other.m_aUsers[2]->m_aRights[0].m_nRights, 3u);
}

TEST(ShareLogInfoTest, BytesALaterSchemaAppendsAreSkipped)
{
    CBytes settings;
    // The number after the text is an unknown field inside the settings block. The reader has to
    // skip to the end of the block, or it would take these bytes for the user count.
    settings.Text("t").U32(0xDEADBEEF);
    CBytes rec;
    rec.U32(2).Block(settings).U32(2);
    rec.Bytes(UserRecord(0, "", "", {{0, 15}}, QByteArray("\x01\x02\x03", 3)).Data());
    rec.Bytes(UserRecord(1, "", "", {{0, 7}}).Data());
    CGpsShareLogInfo info;
    Load(info, rec.Data());
    EXPECT_EQ(info.m_strText, "t");
    ASSERT_EQ(info.m_aUsers.size(), 2u);
    // The value 7 shows that the second user was read from the right place after the 3 extra bytes
    // of the first, and was not recreated with 15.
    EXPECT_EQ(info.m_aUsers[1]->m_aRights[0].m_nRights, 7u);
}

TEST(ShareLogInfoTest, DamagedRecordFailsAndKeepsTheUsers)
{
    CGpsShareLogInfo info;
    info.m_strText = "kept";
    info.m_aUsers[1]->m_strPassword = "adm";

    const QByteArray good = SharingRecord("new", {UserRecord(0, "", "", {}), UserRecord(1, "", "", {{0, 1}})}).Data();
    // The cut at 20 falls inside the block length of the first user: 9 bytes of schema and
    // settings, 4 of count and 4 of user schema come before it. The last two cases claim huge
    // numbers of users and of rights with no data behind them, which must be refused and not
    // allocated.
    const QByteArray cases[] = {
        good.left(good.size() - 3),                                      // last rights entry cut
        SharingRecord("", {UserRecord(0, "", "", {{0, 15}})}).Data().left(20),
        CBytes().U32(1).Block(CBytes().Text("")).U32(0x10000000).Data(),  // absurd user count
        CBytes().U32(1).Block(CBytes().Text("")).U32(1).U32(1).Block(CBytes().U32(0).Text("").Text("").U32(0x7FFFFFFF)).Data(),
    };
    for (const QByteArray& bytes : cases)
    {
        // The same account is used for each case, so a load that fails must leave it untouched.
        // The new text and users can't replace the old ones until the whole record has been read.
        EXPECT_THROW(Load(info, bytes), CArchiveException);
        EXPECT_EQ(info.m_strText, "kept");
        ASSERT_EQ(info.m_aUsers.size(), 2u);
        EXPECT_EQ(info.m_aUsers[1]->m_strPassword, "adm");
    }
}

TEST(ShareLogInfoTest, CopyFromKeepsActingAsTheSameUser)
{
    auto make = [](std::initializer_list<std::pair<uint32_t, const char*>> users) {
        auto info = std::make_unique<CGpsShareLogInfo>();
        // Removes the built-in users, so the list holds exactly those given and the indexes below
        // can be read off.
        info->DeleteUsers();
        for (const auto& [id, name] : users)
        {
            info->m_aUsers.push_back(std::make_unique<CGpsShareUser>(id));
            info->m_aUsers.back()->m_strName = name;
            // The right for group 0 is set to the id, which gives users with different ids
            // different rights.
            info->m_aUsers.back()->SetGroupRights(0, id);
        }
        return info;
    };

    // The current user's name occurs twice: the later one wins.
    auto live = make({{0, ""}, {1, ""}, {5, "Ivan"}});
    live->m_nCurrentUser = 2;
    live->m_strText = "own";
    live->m_bShared = true;
    auto edited = make({{0, ""}, {6, "Ivan"}, {1, ""}, {7, "Ivan"}});
    edited->m_strText = "theirs";
    // Ivan is at 1 and 3 in the new list, so the index becomes 3, and the id changes from 5 to 7
    // because the name decides. Only the users are taken over; the text and the shared setting
    // stay.
    live->CopyFrom(*edited);
    EXPECT_EQ(live->m_nCurrentUser, 3);
    EXPECT_EQ(live->GetCurrentUser()->m_nId, 7u);
    EXPECT_NE(live->GetCurrentUser(), edited->m_aUsers[3].get());  // a copy
    EXPECT_TRUE(live->m_bModified);
    EXPECT_EQ(live->m_strText, "own");
    EXPECT_TRUE(live->m_bShared);

    // A current user without a name is found by id.
    auto anon = make({{0, ""}, {1, ""}});
    anon->m_nCurrentUser = 1;
    // Both built-in users have empty names here, so a search by name would stop at index 0. The id
    // 1 leads to index 2.
    anon->CopyFrom(*make({{0, ""}, {9, "x"}, {1, ""}}));
    EXPECT_EQ(anon->m_nCurrentUser, 2);

    // No match: the first user.
    auto gone = make({{0, ""}, {1, ""}, {5, "Ivan"}});
    gone->m_nCurrentUser = 2;
    // Ivan no longer exists, so the account falls back to index 0.
    gone->CopyFrom(*make({{0, ""}, {1, ""}}));
    EXPECT_EQ(gone->m_nCurrentUser, 0);

    // An empty list leaves no current user.
    auto empty = make({{0, ""}});
    empty->m_nCurrentUser = 0;
    empty->CopyFrom(*make({}));
    EXPECT_EQ(empty->m_nCurrentUser, -1);
}

TEST(ShareLogInfoTest, CopyFromAfterAFailedLogOnStaysWithoutUser)
{
    auto info = SharedAs({{0, 15}}, true, "wrong");
    ASSERT_EQ(info->GetCurrentUser(), nullptr);
    CGpsShareLogInfo other;  // anonymous and administrator, both with every right
    // The fallback to the first user must not apply here: it would turn a failed log-on into an
    // anonymous user with every right.
    info->CopyFrom(other);
    EXPECT_EQ(info->GetCurrentUser(), nullptr);
    EXPECT_FALSE(info->CanRead(0));
    EXPECT_TRUE(info->IsReadOnly());
}

TEST(ShareLogInfoTest, UserHelpers)
{
    CGpsShareUser user(5);
    user.m_strName = "Ivan";
    EXPECT_EQ(user.GetPasswordText(), "");
    user.m_strPassword = "x";
    // The mask has six characters whatever the password, so it does not give away the length.
    EXPECT_EQ(user.GetPasswordText(), "******");
    EXPECT_EQ(CGpsShareUser(0).GetDisplayName(), QStringLiteral("Анонимный пользователь"));
    EXPECT_EQ(CGpsShareUser(1).GetDisplayName(), QStringLiteral("Администратор"));

    user.SetGroupRights(3, 1);
    user.SetGroupRights(4, 2);
    // A second call for the same group replaces the value and does not add to it: 1 becomes 8, not
    // 9, and no second entry appears.
    user.SetGroupRights(3, 8);
    ASSERT_EQ(user.m_aRights.size(), 2u);
    EXPECT_EQ(user.m_aRights[0].m_nRights, 8u);

    CGpsShareUser::CGroupRights r{0, 0};
    for (int i = 0; i < 4; ++i)
    {
        r.SetRight(i, true);
        // HasRight returns the bit itself and not 0 or 1, so index 3 gives 8. Compare it with
        // zero, not with true.
        EXPECT_EQ(r.HasRight(i), 1u << i);
    }
    EXPECT_EQ(r.m_nRights, 15u);
    // Indexes outside 0 to 3 must change nothing and read as 0; they must not reach the shift,
    // where a negative count is undefined.
    r.SetRight(4, false);
    r.SetRight(-1, false);
    EXPECT_EQ(r.m_nRights, 15u);
    EXPECT_EQ(r.HasRight(4), 0u);
    EXPECT_EQ(r.HasRight(-1), 0u);
    r.SetRight(1, false);
    // Clearing index 1 removes the bit with value 2, and 15 - 2 = 13.
    EXPECT_EQ(r.m_nRights, 13u);
    EXPECT_EQ(r.HasRight(1), 0u);
}
