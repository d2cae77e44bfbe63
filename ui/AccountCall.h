#pragma once
// An account operation of the tracking database waited for behind the progress window (see
// ServiceWait.h): the operation gets a copy of what it needs of the database, so the database
// may change while the wait pumps events.

#include "ServiceWait.h"

#include "account/AccountOperations.h"
#include "account/GpsDbAccount.h"
#include "account/TrackerLogin.h"

// op(IAccountDb*) returns the operation's success; nothing after Cancel. op must capture its
// outputs by shared pointer and its inputs by value.
template <class F> std::optional<bool> RunAccountCall(CGpsDb& db, F op, const CServiceWaitOptions& options = {})
{
    const std::shared_ptr<CAccountDbCopy> pCopy = CopyAccountDb(db);
    return RunServiceCall<bool>([pCopy, op] { return bool(op(pCopy.get())); }, options);
}

// The same for an operation that changes what the service keeps (see RunServiceWrite).
template <class F> EServiceWrite RunAccountWrite(CGpsDb& db, F op, const CServiceWaitOptions& options = {})
{
    const std::shared_ptr<CAccountDbCopy> pCopy = CopyAccountDb(db);
    return RunServiceWrite([pCopy, op] { return bool(op(pCopy.get())); }, options);
}
