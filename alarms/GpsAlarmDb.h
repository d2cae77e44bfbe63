#pragma once
// The alarm database: the self-contained extract of the tracking database that the service
// needs to watch the alarms — the alarm sets with their alarms and copies of the vehicles,
// personal trackers, control points and areas that the alarms name. It is built after every
// change of alarms or controls, written as "alarm.bin", uploaded zipped and destroyed again.
// It is also a tree node whose children are its alarm sets.
//
// "alarm.bin" (version 2): u32 version, name, 16-byte GUID, u32 N and N alarm set records,
// u32 V and V vehicle records, u32 C and C control records (u32 length L, then L bytes: u16
// node kind and the control's record), u32 P and P personal tracker records. Version 1 ends
// after the controls.

#include "alarms/GpsAlarmSet.h"
#include "core/QelTypes.h"
#include "history/GpsNode.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class IAlarmNodeFactory;
class IAlarmTrackingDb;

class CGpsAlarmDb : public CGpsNode
{
public:
    static constexpr uint32_t c_nVersion = 2;

    CGpsAlarmDb();
    CGpsAlarmDb(const CGpsAlarmDb&) = delete;
    CGpsAlarmDb& operator=(const CGpsAlarmDb&) = delete;
    ~CGpsAlarmDb() override;

    // The name; the GUID in braces when the name is empty.
    QString GetName() const override;
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb*, CGpsNode*) const override { return nullptr; }
    int GetChildCount() const override { return int(m_AlarmSets.size()); }
    // The alarm set at the index; std::invalid_argument outside 0 .. count - 1.
    CGpsNode* GetChild(int nIndex) const override;
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    bool IsSame(const CGpsNode*) const override { return false; }
    using CGpsNode::Serialize;

    // Fills the object from the tracking database: clones of its alarm sets and their alarms
    // and of every object the alarms name that the database holds, each once, in the order
    // the alarms first name them. Damaged alarms are left out. Never fails.
    void BuildFromDb(const IAlarmTrackingDb* pDb);
    void Clear();

    // Writes "alarm.bin" into a storing archive, or reads one; reading needs pFactory for the
    // vehicle, tracker and control nodes. Short or damaged data raises CArchiveException;
    // what was read before stays in the object.
    void Serialize(CQelArchive& ar, IAlarmNodeFactory* pFactory = nullptr);

    // Appends a clone of the vehicle (tracker, control) with that id from pDb, unless one of
    // that id is already here or pDb holds none.
    void AddReferencedRover(uint32_t nId, const IAlarmTrackingDb* pDb);
    void AddReferencedPhone(uint32_t nId, const IAlarmTrackingDb* pDb);
    void AddReferencedControl(uint32_t nId, const IAlarmTrackingDb* pDb);

    QString m_strName;
    GUID m_guid;
    std::vector<std::unique_ptr<CGpsAlarmSet>> m_AlarmSets;
    std::vector<std::unique_ptr<CGpsNode>> m_Rovers;
    std::vector<std::unique_ptr<CGpsNode>> m_Phones;
    std::vector<std::unique_ptr<CGpsNode>> m_Controls;

private:
    // The ids of the clones above, in the same order; kept while the object is built.
    std::vector<uint32_t> m_aRoverIds;
    std::vector<uint32_t> m_aPhoneIds;
    std::vector<uint32_t> m_aControlIds;
};
