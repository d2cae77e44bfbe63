#pragma once
// The GisDatabase object of the automation service: other programs of the user read through it
// the tracking data the running program holds (groups, vehicles, runs, trips and stops, visits,
// stored records, fuel) and change a few things (control-point sets and points, a vehicle's
// settings, the service's tracker and client lists). It owns no tracking data: every member
// works on the application's open tracking database; it keeps three result lists of its own
// (visits, segments, route points) between calls. A member that fails returns its empty result
// (0, 0.0, "", "/", false) and writes the cause to the log; bus errors answer only what the
// caller can act on: dates outside the range, no room for one more object, a vehicle busy in
// the report pane, a transfer the service did not answer in time or that could not start.
// Dates are OLE dates of the local time.

#include "GisObject.h"

#include "history/TrajRun.h"
#include "history/TrajSegment.h"

#include <QDBusObjectPath>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class CGpsDb;
class CGpsRoverInfo;

class CGisDatabase : public CGisObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.GisDatabase")

public:
    CGisDatabase(CGisAutomation& server, const QString& strOwner);
    ~CGisDatabase() override;

public slots:
    bool IsOpen();
    bool Open(const QString& szPath);
    int GetGroupsCount();
    int GetRoversCount(int nGroup);
    int GetRoverID(int nGroup, int nRover);
    QString GetGroupName(int nGroup);
    QString GetRoverName(int nRoverID);
    double GetRoverRun(int nRoverID, double tFrom, double tUpTo);
    int DetectVisits(int nRoverID, int nCtrlPtID, double tFrom, double tUpTo, int nMinVisitTime);
    double GetVisitIn(int nVisit);
    double GetVisitOut(int nVisit);
    int DetectSegments(int nRoverID, double tFrom, double tUpTo);
    double GetSegmentIn(int nSegment);
    double GetSegmentOut(int nSegment);
    int GetSegmentType(int nSegment);
    QString GetSegmentLocation(int nSegment);
    double GetSegmentRun(int nSegment);
    void ClearRoute();
    int GetRoutePointsCount();
    bool AddRoutePoint(int nPointID);
    int DetectRouteVisits(int nRoverID, double tFrom, double tUpTo, int nMinVisitTime);
    QString GetCtrlPtName(int nCtrlPtID);
    QString GetVisitName(int nVisit);
    bool HasVisitIn(int nVisit);
    bool HasVisitOut(int nVisit);
    QString GetSegmentInStr(int nSegment);
    QString GetSegmentOutStr(int nSegment);
    QString GetVisitInStr(int nVisit);
    QString GetVisitOutStr(int nVisit);
    int GetCloseCtrlPoint(int nSegment);
    int GetSegmentFuelIn(int nSegment);
    int GetSegmentFuelOut(int nSegment);
    bool HasSegmentFuel(int nSegment);
    double GetSegmentLat(int nSegment, int nPoint);
    double GetSegmentLon(int nSegment, int nPoint);
    QDBusObjectPath GetLastRoverLoc(int nRoverID);
    QDBusObjectPath LoadRoverParams(const QString& str);
    QDBusObjectPath CreateRoverParams();
    bool SaveRoverParams(const QString& str, const QDBusObjectPath& pIRoverParams);
    QDBusObjectPath LoadClients(const QString& str);
    QDBusObjectPath CreateClients();
    bool SaveClients(const QString& str, const QDBusObjectPath& pIClients);
    int GetCtrlPtGroupsCount();
    int GetCtrlPtGroupId(int nGroup);
    int GetCtrlPtCount(int lGroupId);
    int GetCtrlPtId(int lGroupId, int nPoint);
    QDBusObjectPath GetCtrlPtPos(int lCtrlPtId);
    int CreateCtrlPtGroup(const QString& strName);
    int CreateCtrlPt(int lGroupId, const QString& strName, double dLat, double dLon, double dRad, int lColor);
    bool DeleteCtrlPt(int lCtrlPtId);
    bool UpdateCtrlPt(int lCtrlPtId, const QString& strName, double dLat, double dLon, double dRad, int lColor);
    int GetEpochCount(int nRoverID, double tDate);
    QDBusObjectPath GetEpoch(int nRoverID, double tDate, int nEpoch);
    QDBusObjectPath GetFuels(int nRoverID, int nSensor, double tSince, double tUpTo);
    QDBusObjectPath GetGisRover(int nRoverID);
    bool SetGisRover(const QDBusObjectPath& pIRover);
    int GetHour(double tTime);
    int GetMinute(double tTime);
    int GetSecond(double tTime);

private:
    // Runs a member that touches the database now, or later in its client's turn when the
    // program is busy or the client has had its share of time (the caller then gets its reply
    // when it runs). An error the member met (no room for its object, a vehicle busy
    // elsewhere) is the reply instead.
    template <class R, class F> R Serve(const char* pszMember, F fn);
    // Members whose work is a transfer to the service. prepare runs as Serve runs a member (now,
    // or later in its turn) and gives the transfer, or nothing when the member fails at once;
    // the transfer runs on a service-call thread and gives what finishes the member back on the
    // UI thread. A bus caller gets its reply only then, and its later calls wait for it; the UI
    // thread never waits for the service.
    template <class R> using Finish = std::function<R()>;
    template <class R> using Transfer = std::function<Finish<R>()>;
    template <class R> R ServeTransfer(const char* pszMember, std::function<Transfer<R>()> prepare);
    // The open database, or null after the member's closed-database line.
    CGpsDb* OpenDb(const char* pszMember);
    // nRoverID > 0: the vehicle; otherwise the personal tracker of the absolute value.
    CGpsRoverInfo* FindRoverOrPhone(int nRoverID) const;
    const CGpsRoverVisit* Visit(int n) const;
    const CTrajSegment* Segment(int n) const;
    QDBusObjectPath Hand(CGisObject* pObject, const char* pszClass);
    // The service's lists of an account (the vehicles' parameters, the clients): L names the
    // object that holds one and the account operations that load and save it.
    struct CRoverParamsList;
    struct CClientsList;
    template <class L> QDBusObjectPath LoadList(const char* pszMember, const QString& str);
    template <class L> QDBusObjectPath CreateList(const char* pszMember);
    template <class L> bool SaveList(const char* pszMember, const QString& str, const QDBusObjectPath& path);
    // The tree, overlays and web maps after a control changed.
    void ControlsChanged();

    std::vector<std::unique_ptr<CGpsRoverVisit>> m_aVisits;
    std::vector<CTrajSegment> m_aSegments;
    std::vector<int32_t> m_aRoutePoints;
};

// The calendar fields of an OLE date (no time zone); false for a value that is no date.
bool OleDateFields(double date, int& hour, int& minute, int& second);
// A control point's place and colour as the members accept them: finite, |lat| <= 90,
// |lon| <= 180, a radius not below 0, a colour within 0..0xFFFFFF.
bool IsValidCtrlPtPlace(double dLat, double dLon, double dRad, int lColor);
