/*
 * Answers the automation calls on the vehicle database, from the D-Bus or from inside the process,
 * by looking things up in the host's open database. Most work goes through Serve, which may put a
 * bus call on hold, charges its time to the client and turns errors into replies; exchanges with
 * the account service go through ServeTransfer, which splits a call into preparation, transfer and
 * finish. Detection calls leave their visits, segments and route points in this object, and the
 * index-based getters read them, so a Detect call has to come before its getters. Richer results
 * are built as further objects, registered with the server and returned as object paths. Changes
 * to control points are applied in memory, saved, and then announced to the map and the windows.
 */
#include "GisDatabase.h"

#include "GisAutomation.h"
#include "GisRecords.h"

#include "account/ControlCommands.h"
#include "account/AccountDbCopy.h"
#include "account/GpsDbAccount.h"
#include "alarms/BaseRoverInfo.h"
#include "core/Log.h"
#include "core/Time32.h"
#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "service/GisAccountFrame.h"
#include "shell/GpsDlg.h"
#include "shell/AppServices.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {

// The value a call gives when it has nothing to return: zero, false or an empty string by
// value-initialisation. Serve and ServeTransfer return it for held and failed calls alike.
template <class R> R Empty()
{
    return R();
}
template <> QDBusObjectPath Empty<QDBusObjectPath>()
{
    // D-Bus does not accept an empty object path, so the root path stands for "no object" wherever
    // a method returns a path.
    return QDBusObjectPath(QStringLiteral("/"));
}

// Day first and a two-digit year: 5 March 2024, 14:07:09 reads "05.03.24 14:07:09".
QString TimeText(CTime32 t)
{
    return t.Format("%d.%m.%y %H:%M:%S");
}

// A query of the period between two dates.
CGpsCondition PeriodQuery(double tFrom, double tUpTo)
{
    // The result has no vehicle yet: GetRoverRun and GetFuels set m_pParent themselves before they
    // pass it on.
    CGpsCondition q;
    q.bRelative = 0;
    q.tFrom = OleDateTimeToTime32(tFrom);
    q.tTo = OleDateTimeToTime32(tUpTo);
    return q;
}

// Unlike PeriodQuery, which keeps both ends, this gives a start and a length in seconds: dates one
// hour apart make a length of 3600.
CTimeInterval Period(double tFrom, double tUpTo)
{
    const CTime32 t0 = OleDateTimeToTime32(tFrom);
    const CTime32 t1 = OleDateTimeToTime32(tUpTo);
    // The first operand is widened so the subtraction is done in 64 bits: dates given in the wrong
    // order make a negative length, not a huge wrapped one.
    return CTimeInterval(t0, int64_t(t1.GetTime()) - t0.GetTime());
}

// Finds a set by its id, not by its position in the list. The pointer is borrowed from the
// database, and null means there is no such set.
CGpsCtrlPtSet* FindCtrlPtSet(const CGpsDb& db, int nId)
{
    for (const auto& p : db.GetCtrlPtSets())
        if (p->m_nID == nId)
            return p.get();
    return nullptr;
}

// Puts the vehicle's fuel settings back on every way out.
class CFuelSettingsGuard
{
public:
    // Takes the values at construction, so it has to be built before the first setting is changed.
    // It keeps a reference, so the vehicle must outlive the guard. A further setting that a
    // calculation overrides needs a field here and a line in the destructor.
    explicit CFuelSettingsGuard(CGpsRoverInfo& rover)
        : m_rover(rover), m_nTankVolume(rover.m_nTankVolume), m_bDetectFuelBreaks(rover.m_bDetectFuelBreaks),
          m_bTankVolumeAuto(rover.m_bTankVolumeAuto), m_bRoundFills(rover.m_bRoundFills)
    {
    }
    // Runs on a normal exit from the block as well as when an exception unwinds it.
    ~CFuelSettingsGuard()
    {
        m_rover.m_nTankVolume = m_nTankVolume;
        m_rover.m_bDetectFuelBreaks = m_bDetectFuelBreaks;
        m_rover.m_bTankVolumeAuto = m_bTankVolumeAuto;
        m_rover.m_bRoundFills = m_bRoundFills;
    }
    // A copy would write the saved values back a second time, perhaps over a later change, so
    // copying is ruled out.
    CFuelSettingsGuard(const CFuelSettingsGuard&) = delete;
    CFuelSettingsGuard& operator=(const CFuelSettingsGuard&) = delete;

private:
    CGpsRoverInfo& m_rover;
    int16_t m_nTankVolume;
    uint8_t m_bDetectFuelBreaks;
    uint8_t m_bTankVolumeAuto;
    uint8_t m_bRoundFills;
};

// The standard general D-Bus error, used for exceptions. The busy error below has a name of its
// own, so a client can tell a call worth repeating from one that failed.
const char* const c_szFailed = "org.freedesktop.DBus.Error.Failed";
const char* const c_szBusy = "org.qel.Orvo.Error.Busy";

// Runs fn; an exception it throws becomes the call's error: none leaves a bus call.
template <class F> void Guarded(CGisAutomation& server, const char* pszMember, F&& fn)
{
    try
    {
        fn();
    }
    catch (const std::exception& e)
    {
        LogMessage("CGisDatabase::%s() failed: %s\n", pszMember, e.what());
        // The call is not answered here: the error is left with the server, and Serve or
        // ServeTransfer picks it up with TakeCallError and replies. The exception text is taken to
        // be in the local encoding.
        server.SetCallError(QString::fromLatin1(c_szFailed), QString::fromLocal8Bit(e.what()));
    }
}

}  // namespace

// Splits off the time of day of an OLE date, a count of days whose fraction is the time. On false
// the three outputs are left unset, so the caller must not read them.
bool OleDateFields(double date, int& hour, int& minute, int& second)
{
    // The range of the automation date type.
    if (!std::isfinite(date) || date < -657434.0 || date >= 2958466.0)
        return false;
    int year, month, day;
    // The lower bound is 1 January 100 and the upper, itself excluded, is 1 January 10000. The
    // finite test is needed beside them because comparisons with NaN are false, so NaN would pass
    // both bounds.
    OleDateToFields(date, year, month, day, hour, minute, second);
    return true;
}

// Shared by CreateCtrlPt and UpdateCtrlPt, which call it before they write anything. The limits
// themselves are allowed: the poles, the 180 degree meridian and a radius of 0 pass. The colour
// must fit 24 bits, so a negative number cannot turn into a large COLORREF in the later cast.
bool IsValidCtrlPtPlace(double dLat, double dLon, double dRad, int lColor)
{
    return std::isfinite(dLat) && std::isfinite(dLon) && std::isfinite(dRad) && std::fabs(dLat) <= 90 &&
           std::fabs(dLon) <= 180 && dRad >= 0 && lColor >= 0 && lColor <= 0xFFFFFF;
}

CGisDatabase::CGisDatabase(CGisAutomation& server, const QString& strOwner) : CGisObject(server, strOwner)
{
}

CGisDatabase::~CGisDatabase() = default;

// Runs fn for one call on the calling thread. A bus call may be held instead, in which case fn
// does not run and the empty value is returned; otherwise fn runs under the running marker, its
// time is charged and an error it left is sent as the reply. Callers check Refused, and
// RefusedDates where they take dates, before they come here.
template <class R, class F> R CGisDatabase::Serve(const char* pszMember, F fn)
{
    if (!FromBus())
    {
        // No Guarded here: for a caller in the same process an exception goes straight up to it.
        R result = fn();
        // Done after fn, which may have set an error as DetectSegments does. There is no reply to
        // carry it, so the caller sees just the returned value.
        m_server.ClearCallError();
        return result;
    }
    // Asked before fn has touched anything, so a held call leaves no half-done work or changed
    // results behind.
    if (m_server.MustDefer(this, m_strOwner))
    {
        m_server.Hold(this, CallMessage(), CGisAutomation::EWait::Database, pszMember);
        return Empty<R>();
    }
    // Set beforehand because an exception in fn skips the assignment, and this value is then what
    // the method returns.
    R result = Empty<R>();
    {
        // The marker spans the work and its charge, and the inner block ends it before the error
        // reply goes out.
        const CGisAutomation::CRunning running(m_server, m_strOwner, true);
        m_server.ClearCallError();
        QElapsedTimer took;
        took.start();
        Guarded(m_server, pszMember, [&] { result = fn(); });
        // Reached after an exception too, since Guarded swallows it: a failed call costs the
        // client its time like a successful one.
        m_server.Charge(m_strOwner, took.nsecsElapsed());
    }
    QString strName, strText;
    if (m_server.TakeCallError(strName, strText))
        ReplyError(strName, strText);
    return result;
}

// Runs a call in three steps. prepare works on the database on this thread and returns a Transfer;
// the Transfer does the slow exchange with what it was given; the Finish it returns makes the
// result. An empty Transfer or an empty Finish means failure, and the caller gets the empty value.
template <class R> R CGisDatabase::ServeTransfer(const char* pszMember, std::function<Transfer<R>()> prepare)
{
    if (!FromBus())
    {
        // An in-process caller has no reply to wait for: all on this thread.
        const Transfer<R> transfer = prepare();
        // An empty std::function throws when called, so each step is tested before it is run.
        const Finish<R> finish = transfer ? transfer() : Finish<R>();
        const R result = finish ? finish() : Empty<R>();
        m_server.ClearCallError();
        return result;
    }
    if (m_server.MustDefer(this, m_strOwner))
    {
        m_server.Hold(this, CallMessage(), CGisAutomation::EWait::Database, pszMember);
        return Empty<R>();
    }
    // Asked before prepare, so a call that has to wait for a free transfer has not yet copied the
    // database. It waits under Transfer, not Database.
    if (!m_server.HasTransferRoom())
    {
        m_server.Hold(this, CallMessage(), CGisAutomation::EWait::Transfer, pszMember);
        return Empty<R>();
    }
    Transfer<R> transfer;
    {
        const CGisAutomation::CRunning running(m_server, m_strOwner, true);
        m_server.ClearCallError();
        // Just the preparation is guarded and marked as running. Its error, if it left one, is
        // sent below before a transfer is started.
        Guarded(m_server, pszMember, [&] { transfer = prepare(); });
    }
    QString strName, strText;
    if (m_server.TakeCallError(strName, strText))
    {
        ReplyError(strName, strText);
        return Empty<R>();
    }
    // prepare declined without setting an error, for example because the database is closed: the
    // empty value is the answer.
    if (!transfer)
        return Empty<R>();
    // The transfer must not hold the UI thread: the caller is answered when it has ended.
    QPointer<CGisDatabase> self(this);
    // Shared by the two functions below, both of which run after this method may have returned:
    // the first stores the Finish, the second calls it. The Finish may use this object, so it is
    // called only while self still points to one; if the object is gone, the answer is the empty
    // value.
    auto pFinish = std::make_shared<Finish<R>>();
    m_server.StartTransfer(
        CallMessage(), pszMember, [transfer, pFinish] { *pFinish = transfer(); },
        [self, pFinish]() -> QVariant { return QVariant::fromValue(self && *pFinish ? (*pFinish)() : Empty<R>()); },
        QVariant::fromValue(Empty<R>()));
    return Empty<R>();
}

// The common gate of the served methods: null means there is no database or its load failed, and
// the log then names the member that asked. Ask again in each call and do not keep the pointer
// between calls.
CGpsDb* CGisDatabase::OpenDb(const char* pszMember)
{
    CGpsDb* pDb = m_server.Host().GetGpsDb();
    if (!pDb || pDb->IsLoadFailed())
    {
        LogMessage("CGisDatabase::%s() called for closed database\n", pszMember);
        return nullptr;
    }
    return pDb;
}

// One number addresses two kinds of object: a positive id is a vehicle, zero or a negative one is
// a phone under the negated number. So 17 looks for vehicle 17 and -17 for phone 17. Null means
// not found. It does not test for a failed load, so callers go through OpenDb first.
CGpsRoverInfo* CGisDatabase::FindRoverOrPhone(int nRoverID) const
{
    CGpsDb* pDb = m_server.Host().GetGpsDb();
    if (!pDb)
        return nullptr;
    if (nRoverID > 0)
        return pDb->FindRover(uint32_t(nRoverID));
    // Widened before the sign is changed, because the smallest int has no positive counterpart:
    // -2147483648 becomes 2147483648, which fits the unsigned id.
    return pDb->FindPhone(uint32_t(-int64_t(nRoverID)));
}

// Turns a client's index into a visit of the last detection, or null when it is out of range. The
// next detection empties the list, so the pointer is for use within one call.
const CGpsRoverVisit* CGisDatabase::Visit(int n) const
{
    return n >= 0 && size_t(n) < m_aVisits.size() ? m_aVisits[size_t(n)].get() : nullptr;
}

// The same check for segments. The pointer goes into the vector itself and dies when
// DetectSegments refills it.
const CTrajSegment* CGisDatabase::Segment(int n) const
{
    return n >= 0 && size_t(n) < m_aSegments.size() ? &m_aSegments[size_t(n)] : nullptr;
}

// Registers a new object with the server, which takes it over, and returns the path the client
// will use. pszClass is the class name it is registered under.
QDBusObjectPath CGisDatabase::Hand(CGisObject* pObject, const char* pszClass)
{
    return m_server.Add(pObject, pszClass);
}

// Called after a control point was created, changed or deleted and the save was tried. The map
// window may not exist; the other windows are notified regardless.
void CGisDatabase::ControlsChanged()
{
    if (CGpsDlg* pDlg = m_server.Host().GetGpsDlg())
        pDlg->MapChanged(true);
    m_server.Host().PostToGpsWindows();
}

// Opening

bool CGisDatabase::IsOpen()
{
    // A plain look at the host's state, without Serve, so it is neither held nor logged and a
    // client can ask it repeatedly.
    if (Refused())
        return false;
    CGpsDb* pDb = m_server.Host().GetGpsDb();
    return pDb && !pDb->IsLoadFailed();
}

// Opens the workspace of a folder. False covers an empty path, a database that exists already, a
// path that is no folder and a folder without a workspace; all but the empty path are logged.
bool CGisDatabase::Open(const QString& szPath)
{
    if (Refused())
        return false;
    return Serve<bool>("Open", [this, szPath]() -> bool {
        IAutomationHost& host = m_server.Host();
        if (szPath.isEmpty())
            return false;
        // The test is for a database object, so one whose load failed blocks a second Open too,
        // while IsOpen gives false for it.
        if (host.GetGpsDb())
        {
            LogMessage("CGisDatabase::Open(): the workspace is open already\n");
            return false;
        }
        const QFileInfo dir(szPath);
        if (!dir.isDir())
        {
            LogMessage("CGisDatabase::Open(): %s is not a folder\n", qUtf8Printable(szPath));
            return false;
        }
        // The folder becomes the start directory only when its workspace opens.
        if (host.OpenWorkspaceIn(QDir::cleanPath(dir.absoluteFilePath())))
            return true;
        LogMessage("CGisDatabase::Open(): no workspace in %s\n", qUtf8Printable(szPath));
        return false;
    });
}

// Groups and vehicles

int CGisDatabase::GetGroupsCount()
{
    if (Refused())
        return 0;
    return Serve<int>("GetGroupsCount", [this]() -> int {
        CGpsDb* pDb = OpenDb("GetGroupsCount");
        // Valid group indexes run from 0 to this count less one. 0 also stands for a closed
        // database, which IsOpen tells apart.
        return pDb ? int(pDb->GetFirms().size()) : 0;
    });
}

// nGroup is a position in the list of groups, not an id, and may shift when groups change.
int CGisDatabase::GetRoversCount(int nGroup)
{
    if (Refused())
        return 0;
    return Serve<int>("GetRoversCount", [this, nGroup]() -> int {
        CGpsDb* pDb = OpenDb("GetRoversCount");
        if (!pDb)
            return 0;
        if (nGroup < 0 || size_t(nGroup) >= pDb->GetFirms().size())
        {
            LogMessage("CGisDatabase::GetRoversCount(): invalid group index %i\n", nGroup);
            return 0;
        }
        return int(pDb->GetFirms()[size_t(nGroup)]->m_aRovers.size());
    });
}

// Turns a group and vehicle position into the id that the methods taking nRoverID expect. 0 means
// a bad index or a closed database.
int CGisDatabase::GetRoverID(int nGroup, int nRover)
{
    if (Refused())
        return 0;
    return Serve<int>("GetRoverID", [this, nGroup, nRover]() -> int {
        CGpsDb* pDb = OpenDb("GetRoverID");
        if (!pDb)
            return 0;
        if (nGroup < 0 || size_t(nGroup) >= pDb->GetFirms().size())
        {
            LogMessage("CGisDatabase::GetRoverID(): invalid group index %i\n", nGroup);
            return 0;
        }
        const auto& aRovers = pDb->GetFirms()[size_t(nGroup)]->m_aRovers;
        if (nRover < 0 || size_t(nRover) >= aRovers.size())
        {
            LogMessage("CGisDatabase::GetRoverID(): invalid rover index %i\n", nRover);
            return 0;
        }
        return int(aRovers[size_t(nRover)]->m_nID);
    });
}

QString CGisDatabase::GetGroupName(int nGroup)
{
    if (Refused())
        return {};
    return Serve<QString>("GetGroupName", [this, nGroup]() -> QString {
        CGpsDb* pDb = OpenDb("GetGroupName");
        if (!pDb)
            return {};
        if (nGroup < 0 || size_t(nGroup) >= pDb->GetFirms().size())
        {
            LogMessage("CGisDatabase::GetGroupName(): invalid group index %i\n", nGroup);
            return {};
        }
        return pDb->GetFirms()[size_t(nGroup)]->m_strName;
    });
}

QString CGisDatabase::GetRoverName(int nRoverID)
{
    if (Refused())
        return {};
    return Serve<QString>("GetRoverName", [this, nRoverID]() -> QString {
        if (!OpenDb("GetRoverName"))
            return {};
        const CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetRoverName() can't find rover for ID %i\n", nRoverID);
            return {};
        }
        if (!pRover->m_strName.isEmpty())
            return pRover->m_strName;
        // An unnamed vehicle still gets a readable label made from its id: id 17 gives "ТС 17".
        return QString::asprintf("ТС %lu", static_cast<unsigned long>(pRover->m_nID));
    });
}

// The run of a vehicle over a period. 0.0 also stands for an unknown vehicle, a refused call or
// refused dates, so it does not prove that the vehicle stood still.
double CGisDatabase::GetRoverRun(int nRoverID, double tFrom, double tUpTo)
{
    if (Refused())
        return 0.0;
    if (RefusedDates({tFrom, tUpTo}))
        return 0.0;
    return Serve<double>("GetRoverRun", [this, nRoverID, tFrom, tUpTo]() -> double {
        if (!OpenDb("GetRoverRun"))
            return 0.0;
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetRoverRun() can't find rover for ID %i\n", nRoverID);
            return 0.0;
        }
        CGpsCondition q = PeriodQuery(tFrom, tUpTo);
        q.m_pParent = pRover;
        int nCount = 0;
        // GetRun leaves its result in the query, which is why dRun is read from q afterwards.
        // Divided by 1000, a stored 12500 is returned as 12.5.
        pRover->GetRun(q, nullptr, nullptr, &nCount);
        return q.dRun / 1000.0;
    });
}

// Visits

int CGisDatabase::DetectVisits(int nRoverID, int nCtrlPtID, double tFrom, double tUpTo, int nMinVisitTime)
{
    if (Refused())
        return 0;
    if (RefusedDates({tFrom, tUpTo}))
        return 0;
    // The method reports itself to the server and the log as DetectCtrlPtVisits, not by its own
    // name.
    return Serve<int>("DetectCtrlPtVisits", [=, this]() -> int {
        // Cleared before the checks, so a failed lookup leaves no visits of an earlier vehicle to
        // be read. DetectRouteVisits fills the same list: the later of the two calls replaces the
        // result of the earlier. A call turned away before Serve leaves the old list in place.
        m_aVisits.clear();
        CGpsDb* pDb = OpenDb("DetectCtrlPtVisits");
        if (!pDb)
            return 0;
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::DetectCtrlPtVisits() can't find rover for ID %i\n", nRoverID);
            return 0;
        }
        const CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(nCtrlPtID));
        if (!pControl)
        {
            LogMessage("CGisDatabase::DetectCtrlPtVisits() can't find control point for ID %i\n", nCtrlPtID);
            return 0;
        }
        pRover->DetectCtrlPtVisits(*pControl, Period(tFrom, tUpTo), m_aVisits);
        // The span is in seconds, the minimum in minutes, and a visit must exceed it. With a
        // minimum of 10, a visit of 600 seconds gives 10 and is dropped, one of 660 gives 11 and
        // stays. The indexes of the getters count the visits left after this.
        m_aVisits.erase(std::remove_if(m_aVisits.begin(), m_aVisits.end(),
                                       [nMinVisitTime](const std::unique_ptr<CGpsRoverVisit>& v) {
                                           return v->interval.span / 60 <= nMinVisitTime;
                                       }),
                        m_aVisits.end());
        return int(m_aVisits.size());
    });
}

// Collects the visits to the points gathered with AddRoutePoint. With an empty route the result is
// 0 visits.
int CGisDatabase::DetectRouteVisits(int nRoverID, double tFrom, double tUpTo, int nMinVisitTime)
{
    if (Refused())
        return 0;
    if (RefusedDates({tFrom, tUpTo}))
        return 0;
    (void)nMinVisitTime;  // route visits are not filtered by it
    return Serve<int>("DetectRouteVisits", [=, this]() -> int {
        m_aVisits.clear();
        CGpsDb* pDb = OpenDb("DetectRouteVisits");
        if (!pDb)
            return 0;
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::DetectRouteVisits() can't find rover %i\n", nRoverID);
            return 0;
        }
        const CTimeInterval period = Period(tFrom, tUpTo);
        // Visits to one point after another gather in the same list. A point deleted since it was
        // added to the route is passed over.
        for (int32_t nId : m_aRoutePoints)
            if (const CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(nId)))
                pRover->DetectCtrlPtVisits(*pControl, period, m_aVisits);
        // The list is grouped by point up to here; sorting puts it in the order of travel. Equal
        // start times keep the route's order because the sort is stable. For points A and B
        // visited at 9:00 and 11:00, and at 10:00, the result is A, B, A.
        std::stable_sort(m_aVisits.begin(), m_aVisits.end(),
                         [](const std::unique_ptr<CGpsRoverVisit>& a, const std::unique_ptr<CGpsRoverVisit>& b) {
                             return a->interval.tStart < b->interval.tStart;
                         });
        return int(m_aVisits.size());
    });
}

// Bit 1 of nState says the entry was seen, bit 2 the exit. Without the bit the time is 0.0, which
// is itself a date, so HasVisitIn is the way to tell. Like the other visit getters this reads the
// kept list without Serve.
double CGisDatabase::GetVisitIn(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    return p && (p->nState & 1) ? Time32ToOleDateTime(p->interval.tStart) : 0.0;
}

// The interval stores a start and a span, so the exit is worked out by GetEnd. It counts only when
// bit 2 is set.
double CGisDatabase::GetVisitOut(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    return p && (p->nState & 2) ? Time32ToOleDateTime(p->interval.GetEnd()) : 0.0;
}

bool CGisDatabase::HasVisitIn(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    return p && (p->nState & 1);
}

bool CGisDatabase::HasVisitOut(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    return p && (p->nState & 2);
}

// An entry that was not seen gives an empty string, not a formatted zero time.
QString CGisDatabase::GetVisitInStr(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    return p && (p->nState & 1) ? TimeText(p->interval.tStart) : QString();
}

QString CGisDatabase::GetVisitOutStr(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    return p && (p->nState & 2) ? TimeText(p->interval.GetEnd()) : QString();
}

QString CGisDatabase::GetVisitName(int nVisit)
{
    const CGpsRoverVisit* p = Refused() ? nullptr : Visit(nVisit);
    if (!p)
        return {};
    // The visit keeps the control's id: a control deleted meanwhile has no name.
    CGpsDb* pDb = m_server.Host().GetGpsDb();
    // This getter looks into the live database, so it tests for one itself, and the name is the
    // present one, not that at the time of detection.
    const CGpsAbstractControl* pControl = pDb ? pDb->FindControl(uint32_t(p->nControlId)) : nullptr;
    return pControl ? pControl->GetName() : QString();
}

// Segments

int CGisDatabase::DetectSegments(int nRoverID, double tFrom, double tUpTo)
{
    if (Refused())
        return 0;
    if (RefusedDates({tFrom, tUpTo}))
        return 0;
    return Serve<int>("DetectSegments", [=, this]() -> int {
        m_aSegments.clear();
        if (!OpenDb("DetectSegments"))
            return 0;
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::DetectSegments() can't find rover for ID %i\n", nRoverID);
            return 0;
        }
        if (!pRover->GetFile() || !pRover->GetTrack())
        {
            LogMessage("CGisDatabase::DetectSegments() rover %i has no connected file\n", nRoverID);
            return 0;
        }
        // The report pane reads the vehicle's loaded history for its export and print: the
        // period is not loaded over it while the pane shows the vehicle.
        if (pRover == m_server.Host().GetReportedRover())
        {
            LogMessage("CGisDatabase::DetectSegments() rover %i is busy in the report pane\n", nRoverID);
            // Serve sends this as the reply to a bus call, so the client sees an error and not an
            // empty result. A caller in the same process gets just the 0.
            m_server.SetCallError(QString::fromLatin1(c_szBusy),
                                  QStringLiteral("The vehicle %1 is busy in the report pane; try again when it shows another one").arg(nRoverID));
            return 0;
        }
        CGpsCondition q = PeriodQuery(tFrom, tUpTo);
        // The track is asked for again after the load, not kept from the check above. Its segments
        // are copied, so a later load of another period leaves the indexes of this client as they
        // are.
        pRover->LoadCondition(&q, true, nullptr);
        if (CRoverTrack* pTrack = pRover->GetTrack())
            m_aSegments = pTrack->m_aSegments;
        // The vehicle's map object shows that period now.
        if (CGpsDlg* pDlg = m_server.Host().GetGpsDlg())
            pDlg->MapChanged(false);
        return int(m_aSegments.size());
    });
}

double CGisDatabase::GetSegmentIn(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? Time32ToOleDateTime(p->tTime0) : 0.0;
}

double CGisDatabase::GetSegmentOut(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? Time32ToOleDateTime(p->tTime1) : 0.0;
}

int CGisDatabase::GetSegmentType(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? int(p->eType) : 0;
}

// Taken from the segment as detected: no lookup is made here, and an invalid index gives an empty
// string.
QString CGisDatabase::GetSegmentLocation(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? p->strGeoName : QString();
}

// The stored value is passed on unchanged, without the division by 1000 that GetRoverRun makes.
double CGisDatabase::GetSegmentRun(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? p->dTotRun : 0.0;
}

QString CGisDatabase::GetSegmentInStr(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? TimeText(p->tTime0) : QString();
}

QString CGisDatabase::GetSegmentOutStr(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? TimeText(p->tTime1) : QString();
}

// -1 means no fuel value, either because the index is invalid or because the segment stores -1
// itself. 0 is a real reading.
int CGisDatabase::GetSegmentFuelIn(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? p->nFuel0 : -1;
}

int CGisDatabase::GetSegmentFuelOut(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    return p ? p->nFuel1 : -1;
}

bool CGisDatabase::HasSegmentFuel(int nSegment)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    // One known end is enough, so a client still has to test both values for -1.
    return p && (p->nFuel0 != -1 || p->nFuel1 != -1);
}

double CGisDatabase::GetSegmentLat(int nSegment, int nPoint)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    if (!p)
        return 0.0;
    // 0 picks the start, 1 the end and 2 the middle, the plain average: ends at 50.0 and 50.5 give
    // 50.25. Another number gives 0.0, as an invalid segment does.
    switch (nPoint)
    {
    case 0: return p->lat0;
    case 1: return p->lat1;
    case 2: return (p->lat0 + p->lat1) / 2;
    default: return 0.0;
    }
}

double CGisDatabase::GetSegmentLon(int nSegment, int nPoint)
{
    const CTrajSegment* p = Refused() ? nullptr : Segment(nSegment);
    if (!p)
        return 0.0;
    // The same choice of point as in GetSegmentLat; pass both methods the same nPoint to get one
    // position.
    switch (nPoint)
    {
    case 0: return p->lon0;
    case 1: return p->lon1;
    case 2: return (p->lon0 + p->lon1) / 2;
    default: return 0.0;
    }
}

// Names the route point at which a parking took place. It needs both a filled route and a
// DetectSegments result; 0 means no match, a segment of another type or an invalid index.
int CGisDatabase::GetCloseCtrlPoint(int nSegment)
{
    if (Refused())
        return 0;
    return Serve<int>("GetCloseCtrlPoint", [this, nSegment]() -> int {
        CGpsDb* pDb = OpenDb("GetCloseCtrlPoint");
        const CTrajSegment* p = Segment(nSegment);
        if (!pDb || !p || p->eType != CTrajSegment::TS_PARKING)
            return 0;
        // The start of the parking is tested against the points in the order they were added, so
        // where two overlap the earlier one wins.
        for (int32_t nId : m_aRoutePoints)
            if (const CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(nId)); pControl && pControl->ContainsMap(p->ptMap0))
                return nId;
        return 0;
    });
}

// Route points

void CGisDatabase::ClearRoute()
{
    if (!Refused())
        m_aRoutePoints.clear();
}

int CGisDatabase::GetRoutePointsCount()
{
    return Refused() ? 0 : int(m_aRoutePoints.size());
}

// Adds a point to the route kept in this object. False means a closed database, an unknown point
// or one already on the route; the last is not logged.
bool CGisDatabase::AddRoutePoint(int nPointID)
{
    if (Refused())
        return false;
    return Serve<bool>("AddRoutePoint", [this, nPointID]() -> bool {
        CGpsDb* pDb = OpenDb("AddRoutePoint");
        if (!pDb)
            return false;
        if (!pDb->FindControl(uint32_t(nPointID)))
        {
            LogMessage("CGisDatabase::AddRoutePoint(): can't find control point %i\n", nPointID);
            return false;
        }
        // A point listed twice would have its visits detected twice by DetectRouteVisits.
        if (std::find(m_aRoutePoints.begin(), m_aRoutePoints.end(), nPointID) != m_aRoutePoints.end())
            return false;
        // The id is kept, not a pointer, so deleting the point later leaves nothing dangling: the
        // users of the route look it up again and skip a miss.
        m_aRoutePoints.push_back(nPointID);
        return true;
    });
}

QString CGisDatabase::GetCtrlPtName(int nCtrlPtID)
{
    if (Refused())
        return {};
    return Serve<QString>("GetCtrlPtName", [this, nCtrlPtID]() -> QString {
        CGpsDb* pDb = OpenDb("GetCtrlPtName");
        if (!pDb)
            return {};
        const CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(nCtrlPtID));
        if (!pControl)
        {
            LogMessage("CGisDatabase::GetCtrlPtName(): can't find control point %i\n", nCtrlPtID);
            return {};
        }
        return pControl->GetName();
    });
}

// Stored records

QDBusObjectPath CGisDatabase::GetLastRoverLoc(int nRoverID)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    return Serve<QDBusObjectPath>("GetLastRoverLoc", [this, nRoverID]() -> QDBusObjectPath {
        if (!OpenDb("GetLastRoverLoc"))
            return Empty<QDBusObjectPath>();
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetLastRoverLoc() can't find rover for ID %i\n", nRoverID);
            return Empty<QDBusObjectPath>();
        }
        CEpochFullData epoch;
        // The record is filled by the call and holds nothing of use when it returns false, so the
        // object is created after this test.
        if (!pRover->GetLastRoverLoc(epoch))
        {
            LogMessage("CGisDatabase::GetLastRoverLoc() can't get last epoch full data ID %i\n", nRoverID);
            return Empty<QDBusObjectPath>();
        }
        auto* p = new CGisEpoch(m_server, m_strOwner);
        p->SetFromEpoch(epoch, true);
        return Hand(p, "GisEpoch");
    });
}

// The number of stored records of one day, which bounds the nEpoch of GetEpoch. 0 stands for an
// empty day as well as for a vehicle that is unknown or has no file.
int CGisDatabase::GetEpochCount(int nRoverID, double tDate)
{
    if (Refused())
        return 0;
    if (RefusedDates({tDate}))
        return 0;
    return Serve<int>("GetEpochCount", [this, nRoverID, tDate]() -> int {
        if (!OpenDb("GetEpochCount"))
            return 0;
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetEpochCount() rover %li not found\n", long(nRoverID));
            return 0;
        }
        CGpsRoverFile* pFile = pRover->GetFile();
        if (!pFile)
        {
            LogMessage("CGisDatabase::GetEpochCount() rover %li has no connected file\n", long(nRoverID));
            return 0;
        }
        // The cached data is dropped first, so the count is made on a block fetched anew. GetEpoch
        // does not do this and goes by what is cached.
        pFile->ReleaseCache();
        // Blocks are looked up by local midnight, so the time in tDate does not matter: 8:00 and
        // 20:00 of one day give the same block.
        const CGpsRoverFile::CCachedData* pBlock = pFile->GetCachedData(LocalMidnight(OleDateTimeToTime32(tDate)));
        return pBlock ? int(pBlock->aEpochs.size()) : 0;
    });
}

QDBusObjectPath CGisDatabase::GetEpoch(int nRoverID, double tDate, int nEpoch)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    if (RefusedDates({tDate}))
        return Empty<QDBusObjectPath>();
    return Serve<QDBusObjectPath>("GetEpoch", [this, nRoverID, tDate, nEpoch]() -> QDBusObjectPath {
        if (!OpenDb("GetEpoch"))
            return Empty<QDBusObjectPath>();
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetEpoch() rover %li not found\n", long(nRoverID));
            return Empty<QDBusObjectPath>();
        }
        CGpsRoverFile* pFile = pRover->GetFile();
        if (!pFile)
        {
            LogMessage("CGisDatabase::GetEpoch() rover %li has no connected file\n", long(nRoverID));
            return Empty<QDBusObjectPath>();
        }
        const CGpsRoverFile::CCachedData* pBlock = pFile->GetCachedData(LocalMidnight(OleDateTimeToTime32(tDate)));
        // With 3 records, 0 to 2 are valid. A bad index is answered with the empty path and not
        // logged.
        if (!pBlock || nEpoch < 0 || size_t(nEpoch) >= pBlock->aEpochs.size())
            return Empty<QDBusObjectPath>();
        auto* p = new CGisEpoch(m_server, m_strOwner);
        // The record is handed to the new object here, while the block is at hand; pBlock belongs
        // to the file's cache and is not kept.
        p->SetFromEpoch(pBlock->aEpochs[size_t(nEpoch)], false);
        return Hand(p, "GisEpoch");
    });
}

// Fuel and vehicle settings

QDBusObjectPath CGisDatabase::GetFuels(int nRoverID, int nSensor, double tSince, double tUpTo)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    if (RefusedDates({tSince, tUpTo}))
        return Empty<QDBusObjectPath>();
    return Serve<QDBusObjectPath>("GetFuels", [=, this]() -> QDBusObjectPath {
        if (!OpenDb("GetFuels"))
            return Empty<QDBusObjectPath>();
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetFuels() rover %li not found\n", long(nRoverID));
            return Empty<QDBusObjectPath>();
        }
        if (!pRover->GetFile())
        {
            LogMessage("CGisDatabase::GetFuels() rover %li has no connected file\n", long(nRoverID));
            return Empty<QDBusObjectPath>();
        }
        CGpsCondition q = PeriodQuery(tSince, tUpTo);
        q.m_pParent = pRover;
        auto* p = new CGisRoverFuel(m_server, m_strOwner, nRoverID, nSensor);
        {
            // The calculation reads its options from the vehicle, so they are changed on the live
            // vehicle for its duration: break detection and automatic tank volume on, rounding of
            // fills off. The inner block ends the guard, so the user's settings are back before
            // the result is handed out.
            CFuelSettingsGuard keep(*pRover);
            pRover->m_bDetectFuelBreaks = 1;
            pRover->m_bTankVolumeAuto = 1;
            pRover->m_bRoundFills = 0;
            pRover->GetEpochs(q, nSensor, p->m_aBreaks, &p->m_aFuels);
        }
        return Hand(p, "GisRoverFuel");
    });
}

QDBusObjectPath CGisDatabase::GetGisRover(int nRoverID)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    return Serve<QDBusObjectPath>("GetGisRover", [this, nRoverID]() -> QDBusObjectPath {
        if (!OpenDb("GetGisRover"))
            return Empty<QDBusObjectPath>();
        CGpsRoverInfo* pRover = FindRoverOrPhone(nRoverID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::GetGisRover() rover %li not found\n", long(nRoverID));
            return Empty<QDBusObjectPath>();
        }
        if (!pRover->GetFile())
        {
            LogMessage("CGisDatabase::GetGisRover() rover %li has no connected file\n", long(nRoverID));
            return Empty<QDBusObjectPath>();
        }
        // The client gets the settings as an object and passes that object's path to SetGisRover
        // to have them applied.
        return Hand(new CGisRover(m_server, m_strOwner, *pRover), "GisRover");
    });
}

// Applies the settings of a GisRover object to the vehicle or tracker it stands for. False means a
// closed database, a path that names no such object of this client, or a vehicle that is gone by
// now.
bool CGisDatabase::SetGisRover(const QDBusObjectPath& pIRover)
{
    if (Refused())
        return false;
    return Serve<bool>("SetGisRover", [this, pIRover]() -> bool {
        CGpsDb* pDb = OpenDb("SetGisRover");
        if (!pDb)
            return false;
        // The search is by type and owner as well as path, so an object of another class or client
        // is not found.
        const CGisRover* pObject = m_server.Find<CGisRover>(pIRover, m_strOwner);
        if (!pObject)
            return false;
        const CGpsRoverInfo& from = pObject->Rover();
        // A tracker's settings go back to that tracker, never to a vehicle of the same number.
        CGpsRoverInfo* pRover = pObject->IsPhone() ? pDb->FindPhone(from.m_nID) : pDb->FindRover(from.m_nID);
        if (!pRover)
        {
            LogMessage("CGisDatabase::SetGisRover() rover %li not found\n", long(from.m_nID));
            return false;
        }
        // The fields are copied one by one, so those not listed here, the id among them, keep the
        // vehicle's values. A new editable setting has to be added to this list to take effect.
        pRover->m_strName = from.m_strName;
        pRover->m_strPassword = from.m_strPassword;
        pRover->m_strComment = from.m_strComment;
        pRover->m_crColor = from.m_crColor;
        pRover->m_dMaxSpeed = from.m_dMaxSpeed;
        pRover->m_wMinFilPerc = from.m_wMinFilPerc;
        pRover->m_wMinDisPerc = from.m_wMinDisPerc;
        pRover->m_nTankVolume = from.m_nTankVolume;
        pRover->m_bDetectFuelBreaks = from.m_bDetectFuelBreaks;
        pRover->m_bDetectDisOnStop = from.m_bDetectDisOnStop;
        pRover->m_bRoundFills = from.m_bRoundFills;
        pRover->m_wRoundFillsUpTo = from.m_wRoundFillsUpTo;
        // The password is copied above but kept out of the log; leave it so. The two percentages
        // are printed as signed 16-bit numbers, so 0xFFFF shows as -1.
        LogMessage("SetGisRover: Name=%s, Comment=%s, Color=%06lx, MaxSpeed=%g, MinFilPerc=%i, MinDisPerc=%i, TankVolume=%i\n",
                   qUtf8Printable(from.m_strName), qUtf8Printable(from.m_strComment), static_cast<unsigned long>(from.m_crColor),
                   from.m_dMaxSpeed, int(int16_t(from.m_wMinFilPerc)), int(int16_t(from.m_wMinDisPerc)), int(from.m_nTankVolume));
        LogMessage("SetGisRover: DetectFuelBreaks=%i, DetectDisOnStop=%i, RoundFills=%i, RoundFillsUpTo=%i\n",
                   int(from.m_bDetectFuelBreaks), int(from.m_bDetectDisOnStop), int(from.m_bRoundFills),
                   int(from.m_wRoundFillsUpTo));
        return true;
    });
}

// The service's lists

// The two lists the service keeps per account, loaded into and saved from objects of the client:
// what differs between them.
struct CGisDatabase::CRoverParamsList
{
    using Object = CGisRoverParams;
    using Record = CBaseRoverInfo;
    // LoadList, CreateList and SaveList use a list through five names: Object, Record, c_szClass,
    // Load and Save. A further kind of list has to supply them all.
    static constexpr const char* c_szClass = "GisRoverParams";
    static bool Load(QString& error, const QString& str, CRoverInfoList& list, IAccountDb* pDb)
    {
        // The leading :: is needed: inside this nested struct the plain name would find the member
        // LoadRoverParams of the enclosing class and not the global function.
        return ::LoadRoverParams(error, true, str, list, pDb);
    }
    static bool Save(QString& error, const QString& str, const CRoverInfoList& list, IAccountDb* pDb, CResultList& results)
    {
        return ::SetRoverInfo(error, true, str, list, pDb, results);
    }
};

struct CGisDatabase::CClientsList
{
    using Object = CGisClients;
    using Record = CBaseClientInfo;
    static constexpr const char* c_szClass = "GisClients";
    static bool Load(QString& error, const QString& str, CClientInfoList& list, IAccountDb* pDb)
    {
        return ::LoadClientInfo(error, true, str, list, pDb);
    }
    static bool Save(QString& error, const QString& str, const CClientInfoList& list, IAccountDb* pDb, CResultList& results)
    {
        return ::SetClientInfo(error, true, str, list, pDb, results);
    }
};

// Fetches a list from the service and hands it to the client as a new object. The work is split so
// that the transfer touches just its own copy of the account data, and this object and the server
// are used in the first and last steps.
template <class L> QDBusObjectPath CGisDatabase::LoadList(const char* pszMember, const QString& str)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    // Captured by value because the transfer may run after this method has returned, when its
    // arguments are gone.
    return ServeTransfer<QDBusObjectPath>(pszMember, [this, pszMember, str]() -> Transfer<QDBusObjectPath> {
        CGpsDb* pDb = OpenDb(pszMember);
        if (!pDb)
            return {};
        // A client at its limit of objects gets the limit's error before anything is sent.
        if (!m_server.HasRoom(m_strOwner))
            return {};
        // Made while the call has the database to itself. The transfer then works on the copy, so
        // the live database may change meanwhile.
        const std::shared_ptr<CAccountDbCopy> pCopy = CopyAccountDb(*pDb);
        // this is merely passed through the transfer to the Finish. Do not use it in between: the
        // object may be gone by then, and ServeTransfer checks that before the Finish, not before
        // the transfer.
        return [this, str, pCopy]() -> Finish<QDBusObjectPath> {
            using List = decltype(L::Object::m_list);
            auto pList = std::make_shared<List>();
            QString error;
            if (!L::Load(error, str, *pList, pCopy.get()))
                return {};
            return [this, pList]() -> QDBusObjectPath {
                // Built in the last step, once the list has arrived, so a failed load leaves no
                // object behind. The unique_ptr owns it until the server takes it over. The list
                // is moved out, so this step can give its result only once.
                auto p = std::make_unique<typename L::Object>(m_server, m_strOwner);
                p->m_list = std::move(*pList);
                return Hand(p.release(), L::c_szClass);
            };
        };
    });
}

// Makes an empty object for the client to fill and pass to SaveList. Nothing is exchanged with the
// service, so Serve is enough, but an open database is still required.
template <class L> QDBusObjectPath CGisDatabase::CreateList(const char* pszMember)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    return Serve<QDBusObjectPath>(pszMember, [this, pszMember]() -> QDBusObjectPath {
        if (!OpenDb(pszMember))
            return Empty<QDBusObjectPath>();
        return Hand(new typename L::Object(m_server, m_strOwner), L::c_szClass);
    });
}

// Sends the list in a client's object to the service. The path must name an object of the matching
// class that belongs to this client; otherwise nothing is sent and the answer is false.
template <class L> bool CGisDatabase::SaveList(const char* pszMember, const QString& str, const QDBusObjectPath& path)
{
    if (Refused())
        return false;
    return ServeTransfer<bool>(pszMember, [this, pszMember, str, path]() -> Transfer<bool> {
        CGpsDb* pDb = OpenDb(pszMember);
        if (!pDb)
            return {};
        const auto* pObject = m_server.Find<typename L::Object>(path, m_strOwner);
        if (!pObject)
            return {};
        // The list as it is now: the caller may change or release the object meanwhile.
        using List = decltype(L::Object::m_list);
        auto pList = std::make_shared<List>();
        // Each record is copied, not just the pointer to it, so the transfer shares nothing with
        // the client's object. The elements are dereferenced, so the list must hold no null ones.
        for (const auto& p : pObject->m_list)
            pList->push_back(std::make_unique<typename L::Record>(*p));
        const std::shared_ptr<CAccountDbCopy> pCopy = CopyAccountDb(*pDb);
        return [str, pList, pCopy]() -> Finish<bool> {
            QString error;
            CResultList results;
            const bool bDone = L::Save(error, str, *pList, pCopy.get(), results);
            // The outcome is kept by value in the Finish, since the locals of the transfer are
            // gone when it is called.
            return [bDone] { return bDone; };
        };
    });
}

QDBusObjectPath CGisDatabase::LoadRoverParams(const QString& str)
{
    return LoadList<CRoverParamsList>("LoadRoverParams", str);
}

QDBusObjectPath CGisDatabase::CreateRoverParams()
{
    return CreateList<CRoverParamsList>("CreateRoverParams");
}

bool CGisDatabase::SaveRoverParams(const QString& str, const QDBusObjectPath& pIRoverParams)
{
    // The server and the log know this call as SetRoverInfo, not as SaveRoverParams.
    return SaveList<CRoverParamsList>("SetRoverInfo", str, pIRoverParams);
}

QDBusObjectPath CGisDatabase::LoadClients(const QString& str)
{
    return LoadList<CClientsList>("LoadClients", str);
}

QDBusObjectPath CGisDatabase::CreateClients()
{
    return CreateList<CClientsList>("CreateClients");
}

bool CGisDatabase::SaveClients(const QString& str, const QDBusObjectPath& pIClients)
{
    return SaveList<CClientsList>("SaveClients", str, pIClients);
}

// Control-point sets and points

int CGisDatabase::GetCtrlPtGroupsCount()
{
    if (Refused())
        return 0;
    return Serve<int>("GetCtrlPtGroupsCount", [this]() -> int {
        CGpsDb* pDb = OpenDb("GetCtrlPtGroupsCount");
        return pDb ? int(pDb->GetCtrlPtSets().size()) : 0;
    });
}

// Takes a position and returns an id. 0 marks a bad position; CreateCtrlPtGroup gives out ids from
// 1 up, so its sets do not clash with that.
int CGisDatabase::GetCtrlPtGroupId(int nGroup)
{
    if (Refused())
        return 0;
    return Serve<int>("GetCtrlPtGroupId", [this, nGroup]() -> int {
        CGpsDb* pDb = OpenDb("GetCtrlPtGroupId");
        if (!pDb || nGroup < 0 || size_t(nGroup) >= pDb->GetCtrlPtSets().size())
            return 0;
        return pDb->GetCtrlPtSets()[size_t(nGroup)]->m_nID;
    });
}

// Takes the set's id, not its position: passing the index of GetCtrlPtGroupId here finds another
// set or none.
int CGisDatabase::GetCtrlPtCount(int lGroupId)
{
    if (Refused())
        return 0;
    return Serve<int>("GetCtrlPtCount", [this, lGroupId]() -> int {
        CGpsDb* pDb = OpenDb("GetCtrlPtCount");
        if (!pDb)
            return 0;
        const CGpsCtrlPtSet* pSet = FindCtrlPtSet(*pDb, lGroupId);
        if (!pSet)
        {
            LogMessage("CGisDatabase::GetCtrlPtCount() can't find CtrlPtSet %li\n", long(lGroupId));
            return 0;
        }
        return pSet->GetChildCount();
    });
}

// Mixed arguments: the set goes by id, the point by its position within that set.
int CGisDatabase::GetCtrlPtId(int lGroupId, int nPoint)
{
    if (Refused())
        return 0;
    return Serve<int>("GetCtrlPtId", [this, lGroupId, nPoint]() -> int {
        CGpsDb* pDb = OpenDb("GetCtrlPtId");
        if (!pDb)
            return 0;
        const CGpsCtrlPtSet* pSet = FindCtrlPtSet(*pDb, lGroupId);
        if (!pSet)
        {
            LogMessage("CGisDatabase::GetCtrlPtId() can't find CtrlPtSet %li\n", long(lGroupId));
            return 0;
        }
        if (nPoint < 0 || nPoint >= pSet->GetChildCount())
            return 0;
        return pSet->GetItem(nPoint)->m_nID;
    });
}

// Returns the point's centre in the same kind of object as a stored record, so clients read lat
// and lon the same way for both.
QDBusObjectPath CGisDatabase::GetCtrlPtPos(int lCtrlPtId)
{
    if (Refused())
        return Empty<QDBusObjectPath>();
    return Serve<QDBusObjectPath>("GetCtrlPtPos", [this, lCtrlPtId]() -> QDBusObjectPath {
        CGpsDb* pDb = OpenDb("GetCtrlPtPos");
        if (!pDb)
            return Empty<QDBusObjectPath>();
        const CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(lCtrlPtId));
        if (!pControl)
        {
            LogMessage("CGisDatabase::GetCtrlPtPos() can't find control point %li\n", long(lCtrlPtId));
            return Empty<QDBusObjectPath>();
        }
        auto* p = new CGisEpoch(m_server, m_strOwner);
        const CF2DPointF centre = pControl->GetCentre();
        // A point has no time of its own, so the time of this call is filled in. In the centre y
        // is the latitude and x the longitude.
        p->t = Time32ToOleDateTime(CTime32::GetCurrentTime());
        p->lat = centre.y;
        p->lon = centre.x;
        p->vel = 0;
        p->flag = 1;
        return Hand(p, "GisEpoch");
    });
}

int CGisDatabase::CreateCtrlPtGroup(const QString& strName)
{
    if (Refused())
        return 0;
    return Serve<int>("CreateCtrlPtGroup", [this, strName]() -> int {
        CGpsDb* pDb = OpenDb("CreateCtrlPtGroup");
        if (!pDb)
            return 0;
        // The new id is one above the highest in use: sets 2, 5 and 3 give 6, no sets give 1. Gaps
        // are not filled, but the number of a deleted last set can come round again.
        int32_t nId = 0;
        for (const auto& p : pDb->GetCtrlPtSets())
            nId = std::max(nId, p->m_nID);
        ++nId;
        // The engine pauses cooperatively around the change and the save.
        const bool bConnected = pDb->IsConnected();
        // The state is read before the stop and decides about the restart, so an engine that was
        // off stays off. Do not return between the two, or the engine would stay stopped.
        if (bConnected)
            pDb->StopHttpEngine(true);
        auto pSet = std::make_unique<CGpsCtrlPtSet>();
        pSet->m_nID = nId;
        pSet->m_strName = strName;
        // The set is given away here, so the code below goes by the returned pointer and by nId,
        // not by pSet. Null means the set was not added.
        CGpsCtrlPtSet* pAdded = AddCtrlPtSet(*pDb, std::move(pSet));
        // A failed save is logged but does not undo the change: the set exists in memory and its
        // id is returned.
        if (pAdded && !pDb->SaveDb(true))
            LogMessage("CGisDatabase::CreateCtrlPtGroup(): the database was not saved\n");
        if (bConnected)
            pDb->StartHttpEngine();
        return pAdded ? nId : 0;
    });
}

// Adds a round point to a set and returns its id, or 0 when the set is unknown or the values are
// out of range. These tests come before the point is made, so a rejected call changes nothing.
int CGisDatabase::CreateCtrlPt(int lGroupId, const QString& strName, double dLat, double dLon, double dRad, int lColor)
{
    if (Refused())
        return 0;
    return Serve<int>("CreateCtrlPt", [=, this]() -> int {
        CGpsDb* pDb = OpenDb("CreateCtrlPt");
        if (!pDb)
            return 0;
        CGpsCtrlPtSet* pSet = FindCtrlPtSet(*pDb, lGroupId);
        if (!pSet)
        {
            LogMessage("CGisDatabase::CreateCtrlPt() can't find CtrlPtSet %li\n", long(lGroupId));
            return 0;
        }
        if (!IsValidCtrlPtPlace(dLat, dLon, dRad, lColor))
        {
            LogMessage("CGisDatabase::CreateCtrlPt(): invalid place, radius or colour\n");
            return 0;
        }
        auto pPoint = std::make_unique<CGpsCtrlPt>();
        // The highest id is asked of the whole database, not of this set, because FindControl
        // looks a point up by id alone.
        pPoint->m_nID = pDb->GetMaxControlId() + 1;
        pPoint->m_strName = strName;
        pPoint->m_crColor = COLORREF(lColor);
        pPoint->m_nCheck = 1;
        SetCtrlPtPlace(*pPoint, pDb->GetGeoMapping(), dLat, dLon, dRad);
        // Read before the point is moved into the set, after which pPoint is empty.
        const int nId = pPoint->m_nID;
        AddControlToSet(*pDb, *pSet, std::move(pPoint));
        if (!pDb->SaveDb(true))
            LogMessage("CGisDatabase::CreateCtrlPt(): the database was not saved\n");
        ControlsChanged();
        return nId;
    });
}

// Replaces the name, colour, place and radius of a point together; there is no way to leave one of
// them out. The id and the set stay.
bool CGisDatabase::UpdateCtrlPt(int lCtrlPtId, const QString& strName, double dLat, double dLon, double dRad, int lColor)
{
    if (Refused())
        return false;
    return Serve<bool>("UpdateCtrlPt", [=, this]() -> bool {
        CGpsDb* pDb = OpenDb("UpdateCtrlPt");
        if (!pDb)
            return false;
        CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(lCtrlPtId));
        if (!pControl)
        {
            LogMessage("CGisDatabase::UpdateCtrlPt(): can't find CtrlPt %li\n", long(lCtrlPtId));
            return false;
        }
        auto* pPoint = dynamic_cast<CGpsCtrlPt*>(pControl);
        // Both tests count: the cast makes sure the fields written below exist, and the kind turns
        // away an object that passes the cast but is not a plain control point.
        if (!pPoint || pControl->m_nKind != GPSNODE_CTRLPT)
        {
            LogMessage("CGisDatabase::UpdateCtrlPt(): Abstract control is not a CtrlPt %li\n", long(lCtrlPtId));
            return false;
        }
        // The last test before the first write, so a rejected call leaves the point as it was.
        if (!IsValidCtrlPtPlace(dLat, dLon, dRad, lColor))
        {
            LogMessage("CGisDatabase::UpdateCtrlPt(): invalid place, radius or colour\n");
            return false;
        }
        pPoint->m_strName = strName;
        pPoint->m_crColor = COLORREF(lColor);
        pPoint->m_nCheck = 1;
        SetCtrlPtPlace(*pPoint, pDb->GetGeoMapping(), dLat, dLon, dRad);
        // Called after all the fields are set and before the save, so the database hears of the
        // finished change.
        ControlChanged(*pDb, *pPoint);
        if (!pDb->SaveDb(true))
            LogMessage("CGisDatabase::UpdateCtrlPt(): the database was not saved\n");
        // The service's alarms follow a point an alarm watches.
        QString error;
        // Like a failed save, a failed upload is only logged: true means the point was changed
        // here, not that the service has it.
        if (!UploadAlarmDbIfUsed(error, true, pDb, pPoint))
            LogMessage("CGisDatabase::UpdateCtrlPt(): the alarms were not sent: %s\n", qUtf8Printable(error));
        ControlsChanged();
        return true;
    });
}

// Deletes a point unless the database objects. The ids kept in routes and visits are not touched;
// their users look the point up again and cope with a miss.
bool CGisDatabase::DeleteCtrlPt(int lCtrlPtId)
{
    if (Refused())
        return false;
    return Serve<bool>("DeleteCtrlPt", [this, lCtrlPtId]() -> bool {
        CGpsDb* pDb = OpenDb("DeleteCtrlPt");
        if (!pDb)
            return false;
        CGpsAbstractControl* pControl = pDb->FindControl(uint32_t(lCtrlPtId));
        if (!pControl)
        {
            LogMessage("CGisDatabase::DeleteCtrlPt(): can't find CtrlPt %li\n", long(lCtrlPtId));
            return false;
        }
        QString strReason;
        // The reason goes to the log; the client gets a plain false, the same as for an unknown
        // id.
        if (!pDb->CanDeleteControl(pControl, strReason))
        {
            LogMessage("CGisDatabase::DeleteCtrlPt: Can't delete CtrlPt: %s\n", qUtf8Printable(strReason));
            return false;
        }
        // pControl is not used after this line.
        RemoveControl(*pDb, pControl);
        if (!pDb->SaveDb(true))
            LogMessage("CGisDatabase::DeleteCtrlPt(): the database was not saved\n");
        ControlsChanged();
        return true;
    });
}

// Dates

int CGisDatabase::GetHour(double tTime)
{
    int h, m, s;
    if (Refused() || RefusedDates({tTime}, true) || !OleDateFields(tTime, h, m, s))
        return -1;
    return h;
}

int CGisDatabase::GetMinute(double tTime)
{
    // The tests run from left to right and stop at the first that fails, so the fields are read
    // only after OleDateFields has set them. 45000.5625 is 13:30 and gives 30.
    int h, m, s;
    if (Refused() || RefusedDates({tTime}, true) || !OleDateFields(tTime, h, m, s))
        return -1;
    return m;
}

int CGisDatabase::GetSecond(double tTime)
{
    // A second is 1/86400 of a day, so the result depends on how OleDateToFields rounds the
    // fraction. Errors give -1 as in GetHour and GetMinute.
    int h, m, s;
    if (Refused() || RefusedDates({tTime}, true) || !OleDateFields(tTime, h, m, s))
        return -1;
    return s;
}
