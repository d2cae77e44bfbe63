/*
 * Holds the users of a shared account and answers what the current one may do. SetLogin brings the
 * credentials, Serialize the users, and SelectCurrentUser matches the two and sets the index of
 * the current user, which HasRight and IsReadOnly then consult. Reading and DeleteUsers leave no
 * current user, so a selection has to follow. While the account is not shared, the rights checks
 * pass without looking at a user.
 */
#include "trackdb/GpsShareLogInfo.h"

#include "trackdb/ConnectionSettings.h"
#include "core/Cp1251.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <algorithm>

namespace {

// Compares the Windows-1251 bytes of two texts in time that depends only on their lengths.
bool EqualConstantTime(const QString& a, const QString& b)
{
    const QByteArray x = Cp1251Encode(a);
    const QByteArray y = Cp1251Encode(b);
    const qsizetype n = std::max(x.size(), y.size());
    // The length difference is counted from the start: missing bytes are taken as 0, so a text and
    // the same text with a zero byte added would otherwise match. The loop only gathers differing
    // bits and has no early exit.
    unsigned diff = unsigned(x.size() != y.size());
    for (qsizetype i = 0; i < n; ++i)
    {
        const unsigned char cx = i < x.size() ? uint8_t(x[i]) : 0;
        const unsigned char cy = i < y.size() ? uint8_t(y[i]) : 0;
        diff |= unsigned(cx ^ cy);
    }
    return diff == 0;
}

}  // namespace

uint32_t CGpsShareUser::CGroupRights::HasRight(int nIndex) const
{
    if (nIndex < 0 || nIndex > 3)
        return 0;
    // The result is the bit itself, not 1: rights 5 give 4 for index 2 and 0 for index 1.
    return m_nRights & (1u << nIndex);
}

void CGpsShareUser::CGroupRights::SetRight(int nIndex, bool bOn)
{
    if (nIndex < 0 || nIndex > 3)
        return;
    // Only the one bit changes: rights 15 with index 3 switched off become 7.
    if (bOn)
        m_nRights |= 1u << nIndex;
    else
        m_nRights &= ~(1u << nIndex);
}

// Ids 0 and 1 have fixed names whatever m_strName holds. SelectCurrentUser compares with this
// text, so these users log on under it.
QString CGpsShareUser::GetDisplayName() const
{
    switch (m_nId)
    {
    case 0:
        return QStringLiteral("Анонимный пользователь");
    case 1:
        return QStringLiteral("Администратор");
    default:
        return m_strName;
    }
}

QString CGpsShareUser::GetPasswordText() const
{
    // The mask has a fixed length and so tells only whether a password is set.
    return m_strPassword.isEmpty() ? QString() : QStringLiteral("******");
}

void CGpsShareUser::SetGroupRights(uint32_t nGroupId, uint32_t nRights)
{
    for (CGroupRights& r : m_aRights)
    {
        if (r.m_nGroupId == nGroupId)
        {
            r.m_nRights = nRights;
            return;
        }
    }
    m_aRights.push_back({nGroupId, nRights});
}

void CGpsShareUser::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << c_dwSchema;
        CQelBlockWriter block;
        CQelArchive& b = block.Archive();
        b << m_nId << m_strName << m_strPassword << uint32_t(m_aRights.size());
        for (const CGroupRights& r : m_aRights)
            b << r.m_nGroupId << r.m_nRights;
        block.WriteTo(ar);
        return;
    }

    uint32_t dwSchema = 0;
    ar >> dwSchema;  // written, not tested: later schemas only append to the blob
    CQelBlockReader block(ar);
    CQelArchive& b = block.Archive();
    b >> m_nId >> m_strName >> m_strPassword;
    uint32_t nCount = 0;
    b >> nCount;
    b.CheckCount(nCount, 8);
    m_aRights.assign(nCount, {});
    for (CGroupRights& r : m_aRights)
        b >> r.m_nGroupId >> r.m_nRights;
}

CGpsShareLogInfo::CGpsShareLogInfo()
{
    // This puts the anonymous user at index 0, which the next line makes current.
    EnsureBuiltInUsers();
    m_nCurrentUser = 0;
}

CGpsShareLogInfo::~CGpsShareLogInfo() = default;

void CGpsShareLogInfo::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << c_dwSchema;
        CQelBlockWriter block;
        block.Archive() << m_strText;
        block.WriteTo(ar);
        ar << uint32_t(m_aUsers.size());
        for (const auto& pUser : m_aUsers)
            pUser->Serialize(ar);
        m_bModified = false;
        return;
    }

    uint32_t dwSchema = 0;
    ar >> dwSchema;
    // The text and the users are read into locals, because a read may raise an exception; the
    // members change only from DeleteUsers on.
    QString strText;
    {
        CQelBlockReader block(ar);
        block.Archive() >> strText;
    }
    uint32_t nCount = 0;
    ar >> nCount;
    ar.CheckCount(nCount, 8);  // a user record holds at least its schema and length
    std::vector<std::unique_ptr<CGpsShareUser>> aUsers;
    aUsers.reserve(nCount);
    for (uint32_t i = 0; i < nCount; ++i)
    {
        auto pUser = std::make_unique<CGpsShareUser>();
        pUser->Serialize(ar);
        aUsers.push_back(std::move(pUser));
    }

    DeleteUsers();
    m_strText = strText;
    m_aUsers = std::move(aUsers);
    EnsureBuiltInUsers();
}

bool CGpsShareLogInfo::HasRight(uint32_t nGroupId, uint32_t nBit) const
{
    if (!m_bShared)
        return true;
    const CGpsShareUser* pUser = GetCurrentUser();
    if (!pUser)
        return false;
    // One matching entry is enough, and an entry of group 0 applies to each group. With entries
    // {0, 1} and {7, 2}, group 7 can be read and written, group 8 only read.
    for (const CGpsShareUser::CGroupRights& r : pUser->m_aRights)
        if ((r.m_nGroupId == nGroupId || r.m_nGroupId == 0) && (r.m_nRights & nBit))
            return true;
    return false;
}

bool CGpsShareLogInfo::IsReadOnly() const
{
    if (!m_bShared)
        return false;
    const CGpsShareUser* pUser = GetCurrentUser();
    if (!pUser)
        return true;
    // Both rights must stand in the same entry: rights 3 make the account writable, while one
    // entry with 1 and another with 2 leave it read-only. The group plays no part.
    for (const CGpsShareUser::CGroupRights& r : pUser->m_aRights)
    {
        if (!(r.m_nRights & SHARE_RIGHT_READ))
            continue;
        if (r.m_nRights & (SHARE_RIGHT_WRITE | SHARE_RIGHT_CREATE | SHARE_RIGHT_DELETE))
            return false;
    }
    return true;
}

CGpsShareUser* CGpsShareLogInfo::GetCurrentUser() const
{
    if (m_nCurrentUser < 0 || size_t(m_nCurrentUser) >= m_aUsers.size())
        return nullptr;
    return m_aUsers[size_t(m_nCurrentUser)].get();
}

CGpsShareUser* CGpsShareLogInfo::GetAdministrator() const
{
    for (const auto& pUser : m_aUsers)
        if (pUser->m_nId == 1)
            return pUser.get();
    return nullptr;
}

bool CGpsShareLogInfo::SelectCurrentUser()
{
    m_bLogOnFailed = false;
    m_nCurrentUser = 0;
    if (!m_bLogOnAsUser)
        return true;

    // Names compare as their stored bytes, exactly.
    const QByteArray name = Cp1251Encode(m_strUserName);
    for (size_t i = 0; i < m_aUsers.size(); ++i)
    {
        if (Cp1251Encode(m_aUsers[i]->GetDisplayName()) != name)
            continue;
        if (EqualConstantTime(m_aUsers[i]->m_strPassword, m_strUserPassword))
        {
            m_nCurrentUser = int(i);
            return true;
        }
        // The first user with the name decides; a later one of the same name is not tried.
        break;
    }
    // With -1, GetCurrentUser returns null, so on a shared account each right is refused and
    // IsReadOnly is true.
    m_nCurrentUser = -1;
    m_bLogOnFailed = true;
    LogMessage("Log-on as user \"%s\" failed\n", m_strUserName.toUtf8().constData());
    return false;
}

void CGpsShareLogInfo::CopyFrom(const CGpsShareLogInfo& other)
{
    // The id and name are copied out now, because DeleteUsers destroys the user object pCurrent
    // points to.
    const CGpsShareUser* pCurrent = GetCurrentUser();
    const bool bHadUser = pCurrent != nullptr;
    const uint32_t nId = pCurrent ? pCurrent->m_nId : 0;
    const QString strName = pCurrent ? pCurrent->m_strName : QString();

    DeleteUsers();
    m_aUsers.reserve(other.m_aUsers.size());
    for (const auto& pUser : other.m_aUsers)
        m_aUsers.push_back(std::make_unique<CGpsShareUser>(*pUser));

    // A program that acts as no user (a failed log-on) stays without one.
    m_nCurrentUser = (m_aUsers.empty() || !bHadUser) ? -1 : 0;
    if (bHadUser)
    {
        for (size_t i = 0; i < m_aUsers.size(); ++i)
        {
            // The built-in users made here have an empty name, so for them the id decides.
            const bool bMatch = strName.isEmpty() ? m_aUsers[i]->m_nId == nId : m_aUsers[i]->m_strName == strName;
            if (bMatch)
                m_nCurrentUser = int(i);
        }
    }
    m_bModified = true;
}

void CGpsShareLogInfo::EnsureBuiltInUsers()
{
    auto hasId = [this](uint32_t nId) {
        return std::any_of(m_aUsers.begin(), m_aUsers.end(), [nId](const auto& p) { return p->m_nId == nId; });
    };
    auto makeBuiltIn = [](uint32_t nId) {
        auto p = std::make_unique<CGpsShareUser>(nId);
        p->m_aRights.push_back({0, SHARE_RIGHTS_ALL});
        return p;
    };
    // The anonymous user goes in first, so that the administrator can then take index 1. Inserting
    // shifts the users behind, so an index held from before may name another user; the callers
    // here set theirs afterwards or hold -1.
    if (!hasId(0))
        m_aUsers.insert(m_aUsers.begin(), makeBuiltIn(0));
    if (!hasId(1))
        m_aUsers.insert(m_aUsers.begin() + std::min<size_t>(1, m_aUsers.size()), makeBuiltIn(1));
}

void CGpsShareLogInfo::DeleteUsers()
{
    m_aUsers.clear();
    m_nCurrentUser = -1;
}

// Only copies the settings; the current user does not change until SelectCurrentUser runs.
void CGpsShareLogInfo::SetLogin(const CSharingSettings& sharing)
{
    m_bShared = sharing.bSharedAccount;
    m_strAccount = sharing.strOrgAccount;
    m_strAccountPassword = sharing.strOrgPassword;
    m_bLogOnAsUser = sharing.bAuthUser;
    m_strUserName = sharing.strUserLogin;
    m_strUserPassword = sharing.strUserPassword;
}
