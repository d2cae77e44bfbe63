#pragma once
// What controls and routes need of the tracking database: its control-point sets. The database
// implements it; tests give the nodes a fake.

#include <cstdint>

class CGpsCtrlPt;
class CGpsCtrlPtSet;

class IGpsControlDb
{
public:
    virtual ~IGpsControlDb() = default;
    virtual int GetCtrlPtSetCount() const = 0;
    virtual CGpsCtrlPtSet* GetCtrlPtSet(int nIndex) const = 0;
    // The control point (never an area) with that id in any set; null when none.
    virtual CGpsCtrlPt* FindCtrlPt(int32_t nId) const = 0;
};
