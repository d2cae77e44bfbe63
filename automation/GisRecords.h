#pragma once
// The record objects the automation service hands out: a position, a vehicle's settings, the
// fuel samples with refuels and drains of a period, and the two lists kept on the service
// (tracker parameter records and client records). Each holds its own copy of the data; none
// touches the tracking database. Indexes are 0-based; outside a list the getters give an empty
// result and the setters do nothing.

#include "GisObject.h"

#include "account/AccountOperations.h"
#include "alarms/BaseRoverInfo.h"
#include "service/GisAccountFrame.h"
#include "history/FuelBreak.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverMapDataItem.h"

#include <QString>
#include <memory>
#include <vector>

struct CEpochFullData;

class CGisEpoch : public CGisObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.GisEpoch")
    Q_PROPERTY(double t MEMBER t)
    Q_PROPERTY(double lat MEMBER lat)
    Q_PROPERTY(double lon MEMBER lon)
    Q_PROPERTY(double vel MEMBER vel)
    Q_PROPERTY(uchar flag MEMBER flag)

public:
    using CGisObject::CGisObject;
    // A stored record: a position gives flag 1, a record without position its kind as the
    // day's records (bLast false) or the last record (bLast true) map it.
    void SetFromEpoch(const CEpochFullData& epoch, bool bLast);

    double t = 0;  // OLE date of the local time
    double lat = 0;
    double lon = 0;
    double vel = 0;  // km/h
    uchar flag = 0;
};

class CGisRover : public CGisObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.GisRover")

public:
    // A copy of the vehicle's or tracker's settings, every tank channel included.
    CGisRover(CGisAutomation& server, const QString& strOwner, const CGpsRoverInfo& rover);
    const CGpsRoverInfo& Rover() const { return m_rover; }
    // Came from a personal tracker: written back to trackers only.
    bool IsPhone() const { return m_bPhone; }

public slots:
    int GetID();
    QString GetName();
    void SetName(const QString& strName);
    QString GetPassword();
    void SetPassword(const QString& strPassword);
    int GetState();
    QString GetComment();
    void SetSomment(const QString& strComment);
    int GetColor();
    void SetColor(uchar red, uchar green, uchar blue);
    double GetMinFilPerc();
    void SetMinFilPerc(double dPerc);
    double GetMinDisPerc();
    void SetMinDisPerc(double dPerc);
    short GetTankVolume(int nChannel);
    void SetTankVolume(int nChannel, short nVolume);
    bool GetTankVolumeAuto(int nChannel);
    void SetTankVolumeAuto(int nChannel, bool bAuto);
    bool GetDetectFuelBreaks();
    void SetDetectFuelBreaks(bool b);
    bool GetDetectDisOnStop();
    void SetDetectDisOnStop(bool b);
    bool GetRoundFills();
    void SetRoundFills(bool b);
    short GetRoundFillsUpTo();
    void SetRoundFillsUpTop(short nUpTo);

private:
    CGpsRoverInfo m_rover;
    bool m_bPhone = false;
};

// A percentage as tenths, as the vehicle stores it: times 10, a hair added against the binary
// fraction (2.3 is 22.999...), truncated. False for a value that is not finite or outside 0..100.
bool PercentToTenths(double dPerc, uint16_t& wTenths);

class CGisRoverFuel : public CGisObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.GisRoverFuel")

public:
    CGisRoverFuel(CGisAutomation& server, const QString& strOwner, int nRoverId, int nSensor)
        : CGisObject(server, strOwner), m_nRoverId(nRoverId), m_nSensor(nSensor)
    {
    }

    int m_nRoverId = 0;
    int m_nSensor = 0;
    std::vector<CRoverFuelLevelItem> m_aFuels;  // in time order
    std::vector<CFuelBreak> m_aBreaks;

public slots:
    int GetFuelCount();
    int GetFuel(int n);
    double GetFuelTime(int n);
    QString GetFuelTime1C(int n);
    int GetBreaksCount();
    double GetBreakStart(int n);
    QString GetBreakStart1C(int n);
    double GetBreakEnd(int n);
    QString GetBreakEnd1C(int n);
    double GetBreak(int n);
    double GetBreakLevel(int n);
};

class CGisRoverParams : public CGisObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.GisRoverParams")

public:
    using CGisObject::CGisObject;

    CRoverInfoList m_list;

public slots:
    int GetRoversCount();
    int GetRoverID(int n);
    QString GetRoverPassword(int n);
    QString GetRoverComment(int n);
    int GetRoverFirmID(int n);
    uint GetRoverFlags(int n);
    double GetRoverFirstEpoch(int n);
    double GetRoverLastEpoch(int n);
    int GetRoverMinDelay(int n);
    void SetRoverFirmID(int n, int nFirmId);
    void SetRoverFlags(int n, uint dwFlags);
    void ClearAll();
    int AddRover(int nId, int nFirmId, uint dwFlags, const QString& strComment, double date);

private:
    CBaseRoverInfo* At(int n) const;
};

class CGisClients : public CGisObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.qel.Orvo.GisClients")

public:
    using CGisObject::CGisObject;

    CClientInfoList m_list;

public slots:
    int GetClientsCount();
    int GetClientID(int n);
    QString GetClientName(int n);
    QString GetClientComment(int n);
    QString GetClientMsg(int n);
    uint GetClientFlags(int n);
    void ClearAll();
    int AddClient(int nId, const QString& strName, const QString& strComment, const QString& strMessage, uint dwFlags);

private:
    CBaseClientInfo* At(int n) const;
};
