#pragma once
// A vehicle group: a top-level node of the tracking tree holding vehicles.

#include "history/GpsNode.h"
#include "history/GpsRoverInfo.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGpsFirmInfo : public CGpsNode
{
public:
    static constexpr uint32_t c_dwSchema = 3;

    CGpsFirmInfo();
    ~CGpsFirmInfo() override;
    CGpsFirmInfo(const CGpsFirmInfo&) = delete;
    // Kind, parent, check state, id, name and owner; the vehicles are not copied.
    CGpsFirmInfo& operator=(const CGpsFirmInfo& other);
    void Copy(const CGpsFirmInfo& other) { *this = other; }
    // Empties the name, sets the id to 0 and deletes every vehicle.
    void Clear();

    // The first vehicle with that id; else a new one appended with its data file opened.
    CGpsRoverInfo* GetRover(uint32_t nId);
    // Removes a vehicle from the group and hands it over; null when it is not listed.
    std::unique_ptr<CGpsRoverInfo> TakeRover(CGpsRoverInfo* pRover);

    QString GetName() const override { return m_strName; }
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    int Merge(CGpsNode* pCopy, IGpsNodeDb* pDb) override;
    int GetChildCount() const override { return int(m_aRovers.size()); }
    CGpsNode* GetChild(int nIndex) const override;
    // Deletes the vehicle through the database (which also removes its map object).
    void RemoveChild(int nIndex, IGpsNodeDb* pDb) override;
    // Clones the source vehicle with its queries.
    void AddChild(CGpsNode* pSource, IGpsNodeDb* pDb) override;
    bool IsSame(const CGpsNode* pOther) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    uint32_t m_nID = 0;
    QString m_strName;
    IGpsNodeDb* m_pDb = nullptr;  // the owning database, not owned
    std::vector<std::unique_ptr<CGpsRoverInfo>> m_aRovers;

protected:
    // The group record with the given schema and member factory.
    void SerializeGroup(CQelArchive& ar, IProgress* pProgress, bool bNoFiles, uint32_t dwSchema,
                        const std::function<std::unique_ptr<CGpsRoverInfo>()>& newMember);
    // Removes a member (the observer told first), deleting it through deleteInDb when there is
    // a database.
    void RemoveMember(int nIndex, IGpsNodeDb* pDb,
                      const std::function<void(IGpsNodeDb*, CGpsRoverInfo*)>& deleteInDb);
    // The first member with that id, else a new one from newMember.
    CGpsRoverInfo* GetMember(uint32_t nId, const std::function<std::unique_ptr<CGpsRoverInfo>()>& newMember);
};
