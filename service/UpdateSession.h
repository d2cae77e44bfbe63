#pragma once
// How the update check and the tile downloads get at the tracking database's connection: a copy
// of its session taken under the database's lock, which is held for nothing else. The tracking
// database's owner implements it.

#include "WebMethod.h"

class IUpdateSessionSource
{
public:
    virtual ~IUpdateSessionSource() = default;
    // A copy of the database's session; false when there is no database or it has no session.
    virtual bool GetSession(CWebSession& session) = 0;
};
