#pragma once
// What the alarm code needs of the tracking database: its name and identifier, its alarm
// sets and the vehicles, trackers and controls that alarms name. The tracking database
// implements it; tests give the alarm code a small fake.

#include "core/QelTypes.h"

#include <QString>
#include <cstdint>
#include <memory>

class CGpsAlarmSet;
class CGpsNode;
class IGpsNodeDb;

class IAlarmTrackingDb
{
public:
    virtual ~IAlarmTrackingDb() = default;

    virtual QString GetDbName() const = 0;
    virtual GUID GetDbGuid() const = 0;
    virtual int GetAlarmSetCount() const = 0;
    virtual CGpsAlarmSet* GetAlarmSet(int nIndex) const = 0;
    // The vehicle with that id from all vehicle groups, searched group by group; null when none.
    virtual CGpsNode* FindRover(uint32_t nId) const = 0;
    // The personal tracker with that id from all tracker groups; null when none.
    virtual CGpsNode* FindPhone(uint32_t nId) const = 0;
    // The control point or area with that id from all control-point sets; null when none.
    virtual CGpsNode* FindControl(uint32_t nId) const = 0;
    // The owner that clones of the database's nodes are made with.
    virtual IGpsNodeDb* GetNodeDb() const = 0;
};

// Makes the empty nodes that a reader of the alarm database loads.
class IAlarmNodeFactory
{
public:
    virtual ~IAlarmNodeFactory() = default;
    virtual std::unique_ptr<CGpsNode> CreateRover() = 0;
    virtual std::unique_ptr<CGpsNode> CreatePhone() = 0;
    // A control point for kind 5, a control area for kind 7, null for any other kind.
    virtual std::unique_ptr<CGpsNode> CreateControl(uint16_t nKind) = 0;
};
