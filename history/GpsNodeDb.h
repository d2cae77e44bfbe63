#pragma once
// What the tree nodes need of the tracking database that owns them. The database implements
// it; tests give the nodes a fake.

#include "core/Time32.h"

#include <QString>
#include <memory>

class CGpsRoverInfo;
class CRoverRoundJournalRegistry;
class CEpochPool;
class CGeoDict;
class CGpsPhoneInfo;
class IMapLocator;
class IGpsNodeObserver;
class IMapTransform;

class IGpsNodeDb
{
public:
    virtual ~IGpsNodeDb() = default;
    // The folder of the vehicles' data files.
    virtual QString GetDataDir() const = 0;
    // The georeference that gives received records their map points; may be null.
    virtual IMapTransform* GetMapTransform() = 0;
    // Deletes a vehicle (tracker) of a group: removes its map object from the map model,
    // its entry from its group and deletes it (saving its data file first).
    virtual void DeleteRover(CGpsRoverInfo* pRover) = 0;
    virtual void DeletePhone(CGpsPhoneInfo* pPhone) = 0;
    // Opens or raises the alarm window of a vehicle or tracker for an alarm-button record.
    virtual void ShowAlarmWarning(CGpsRoverInfo* pRover, CTime32 tAlarm) = 0;
    // The map model and the names dictionary the database holds, for naming places; null
    // while there are none.
    virtual IMapLocator* GetVectorMap() { return nullptr; }
    virtual CGeoDict* GetGeoDict() { return nullptr; }
    // What shows the nodes, told of every change the node operations make; may be null.
    virtual IGpsNodeObserver* GetNodeObserver() { return nullptr; }
    // The registry the journals of its vehicles' data files share (CGpsRoverFile::SetJournals);
    // null: each file makes its own.
    virtual std::shared_ptr<CRoverRoundJournalRegistry> GetRoundJournals() { return nullptr; }
    // The pool its vehicles' data files make their blocks' memory in (CGpsRoverFile::SetEpochPool);
    // null: the heap.
    virtual std::shared_ptr<CEpochPool> GetEpochPool() { return nullptr; }
};
