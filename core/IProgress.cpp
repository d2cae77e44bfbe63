/*
 * Keeps the shared stub, the window maker and the busy hook in function-local statics, which are
 * built on first use and so do not depend on static initialisation order.
 */
#include "IProgress.h"

namespace {

ProgressWindowMaker& WindowMaker()
{
    static ProgressWindowMaker maker;
    return maker;
}

std::function<void(bool)>& BusyHook()
{
    static std::function<void(bool)> hook;
    return hook;
}

}  // namespace

IProgress& theProgressStub()
{
    static CProgressStub stub;
    return stub;
}

void SetProgressWindowMaker(ProgressWindowMaker maker)
{
    WindowMaker() = std::move(maker);
}

std::unique_ptr<IProgress> OpenProgressWindow(const QString& title)
{
    // A missing maker and one that returns null both end in a new stub.
    if (const ProgressWindowMaker& maker = WindowMaker())
        if (std::unique_ptr<IProgress> p = maker(title))
            return p;
    return std::make_unique<CProgressStub>();
}

// Remembered so that a hook installed mid-scope gets no unmatched false.
CBusyScope::CBusyScope() : m_bHooked(static_cast<bool>(BusyHook()))
{
    if (m_bHooked)
        BusyHook()(true);
}

CBusyScope::~CBusyScope()
{
    // The hook that marked the start hears of the end, even if it was replaced meanwhile.
    if (m_bHooked && BusyHook())
        BusyHook()(false);
}

void CBusyScope::SetHook(std::function<void(bool bBusy)> hook)
{
    BusyHook() = std::move(hook);
}
