#pragma once
// Sharing of an account: the users that open the same tracking database on the service, their
// rights per vehicle group, and the sharing settings the load, the save, the engine and the
// settings dialog exchange.
//
// The users with their rights (and one text) are stored inside the database; the shared flag
// and the credentials come from the program's settings and are never stored there. Passwords
// are kept as entered, because the service and the other clients compare them; they never go
// to the log.

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CQelArchive;
struct CSharingSettings;

// Rights bits; the dialogs address them by index 0..3.
enum : uint32_t {
    SHARE_RIGHT_READ = 1,
    SHARE_RIGHT_WRITE = 2,
    SHARE_RIGHT_CREATE = 4,
    SHARE_RIGHT_DELETE = 8,
    SHARE_RIGHTS_ALL = 15,
};

class CGpsShareUser
{
public:
    struct CGroupRights
    {
        uint32_t m_nGroupId = 0;  // 0: every group
        uint32_t m_nRights = 0;

        // The rights masked with the bit of index 0..3; 0 for any other index.
        uint32_t HasRight(int nIndex) const;
        // Any index outside 0..3 changes nothing.
        void SetRight(int nIndex, bool bOn);
    };

    static constexpr uint32_t c_dwSchema = 1;

    explicit CGpsShareUser(uint32_t nId = 0) : m_nId(nId) {}

    QString GetDisplayName() const;
    // What the dialogs show in place of the password.
    QString GetPasswordText() const;
    // Sets the rights of the entry of that group, or appends one.
    void SetGroupRights(uint32_t nGroupId, uint32_t nRights);
    // Raises CArchiveException on a record shorter than its fields.
    void Serialize(CQelArchive& ar);

    uint32_t m_nId;  // 0 the anonymous user, 1 the administrator
    QString m_strName;
    QString m_strPassword;
    std::vector<CGroupRights> m_aRights;  // in order of creation
};

class CGpsShareLogInfo
{
public:
    static constexpr uint32_t c_dwSchema = 1;

    CGpsShareLogInfo();
    virtual ~CGpsShareLogInfo();
    CGpsShareLogInfo(const CGpsShareLogInfo&) = delete;
    CGpsShareLogInfo& operator=(const CGpsShareLogInfo&) = delete;

    // Writes or reads the sharing record. Writing clears m_bModified. A read replaces the users
    // only when the whole record was read (a damaged record raises CArchiveException and leaves
    // them as they were), then recreates missing built-in users; no user is current until the
    // next SelectCurrentUser.
    virtual void Serialize(CQelArchive& ar);

    bool CanRead(uint32_t nGroupId) const { return HasRight(nGroupId, SHARE_RIGHT_READ); }
    bool CanWrite(uint32_t nGroupId) const { return HasRight(nGroupId, SHARE_RIGHT_WRITE); }
    bool CanCreate(uint32_t nGroupId) const { return HasRight(nGroupId, SHARE_RIGHT_CREATE); }
    bool CanDelete(uint32_t nGroupId) const { return HasRight(nGroupId, SHARE_RIGHT_DELETE); }
    // A shared account is read-only unless some entry of the current user joins read with
    // another right; with no current user it is read-only.
    bool IsReadOnly() const;

    // Null when the current index lies outside the list.
    CGpsShareUser* GetCurrentUser() const;
    CGpsShareUser* GetAdministrator() const;
    // Chooses the user this program acts as, after every load and merge. Without log-on as a
    // user it is the one at index 0. With it, the first user whose display name is the
    // settings' user name, when the password matches too; a failed log-on selects no user
    // (every right refused) and returns false, so that the caller can tell the user.
    bool SelectCurrentUser();
    // Takes the other's users (after the rights dialog and in a merge) and keeps acting as the
    // same user, found by name, else by id. Settings, marks and the text stay.
    void CopyFrom(const CGpsShareLogInfo& other);
    // Inserts the anonymous user at index 0 and the administrator at index 1 when missing.
    void EnsureBuiltInUsers();
    void DeleteUsers();
    // Takes the shared flag and the credentials of the settings.
    void SetLogin(const CSharingSettings& sharing);

    // From the settings, never stored in the database.
    bool m_bShared = false;
    QString m_strAccount;
    QString m_strAccountPassword;
    bool m_bLogOnAsUser = false;
    QString m_strUserName;
    QString m_strUserPassword;

    uint32_t m_nRevision = 0;       // the account's revision at the last load or save
    bool m_bAccountChanged = false;  // the engine's copy: groups changed in the last merge
    bool m_bEditing = false;         // the settings dialog is open
    bool m_bModified = false;        // users or rights changed and not stored yet
    bool m_bLoadFailed = false;      // the last shared load failed; saving is refused
    bool m_bLogOnFailed = false;     // the last SelectCurrentUser found no matching user
    QString m_strText;               // stored with the users

    int m_nCurrentUser = 0;  // index into m_aUsers, -1 for none
    std::vector<std::unique_ptr<CGpsShareUser>> m_aUsers;

private:
    bool HasRight(uint32_t nGroupId, uint32_t nBit) const;
};
