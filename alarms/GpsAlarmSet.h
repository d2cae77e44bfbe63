#pragma once
// A named group of alarms: a top-level node of the tracking database and of the tracking tree.
// It owns its alarms.

#include "alarms/GpsAbstractAlarm.h"
#include "history/GpsNode.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGpsAlarmSet : public CGpsNode
{
public:
    static constexpr uint32_t c_nSchema = 1;
    static constexpr int c_nImage = 19;  // the alarm set icon of the tree's image list

    CGpsAlarmSet();
    CGpsAlarmSet(const CGpsAlarmSet&) = delete;
    CGpsAlarmSet& operator=(const CGpsAlarmSet&) = delete;
    ~CGpsAlarmSet() override;

    QString GetName() const override { return m_strName; }
    // A new, empty set with this set's kind, check state, id and name, owner pDb and parent
    // pParent; the alarms are not copied.
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    int GetChildCount() const override { return int(m_aAlarms.size()); }
    // Throws std::invalid_argument for an index outside 0 .. count - 1.
    CGpsNode* GetChild(int nIndex) const override;
    // Deletes the alarm at nIndex with its tree item below item and marks the set.
    void RemoveChild(int nIndex, IGpsNodeDb* pDb) override;
    // Appends a clone of the alarm pSource, marked as added, with its tree item below item.
    // A node that is no alarm is ignored.
    void AddChild(CGpsNode* pSource, IGpsNodeDb* pDb) override;
    // Another alarm set with the same id.
    bool IsSame(const CGpsNode* pOther) const override;
    // The set record with its alarms. Errors in the set's own level go to the caller.
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    // Copies the leading members shared with the other sets: kind, parent, check state, id,
    // owner and name.
    void CopyFrom(const CGpsAlarmSet& other);
    void DeleteAlarms();
    CGpsAbstractAlarm* GetAlarm(int nIndex) const { return static_cast<CGpsAbstractAlarm*>(GetChild(nIndex)); }

    uint32_t m_nID = 0;
    IGpsNodeDb* m_pOwner = nullptr;  // the tracking database; not stored
    QString m_strName;
    std::vector<std::unique_ptr<CGpsAbstractAlarm>> m_aAlarms;
};
