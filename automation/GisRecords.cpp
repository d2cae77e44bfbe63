/*
 * Implements the data objects that callers read and fill over the bus: a position, one vehicle's
 * settings, fuel samples with refuels and drains, and the lists of tracker parameters and clients.
 * Setters change only the object's own copy or list. Each bus member calls Refused() before it
 * touches any data, because a call from a stranger must see nothing and a call kept for later runs
 * again from the start. The value returned after a refusal is therefore only a filler. List
 * members then check the index, and a wrong one reads as zero or empty text.
 */
#include "GisRecords.h"

#include "core/Log.h"
#include "core/Time32.h"
#include "history/EpochFullData.h"

#include <cmath>

namespace {

// Checks an index that comes straight from a caller: with three elements 0 to 2 pass, and with an
// empty list nothing does.
template <class T> bool InRange(const std::vector<T>& a, int n)
{
    return n >= 0 && size_t(n) < a.size();
}

// Day first and a two-digit year, as in 05.03.24 14:07:09; the members ending in 1C return this
// text where their twins return an OLE date.
QString TimeText(CTime32 t)
{
    return t.Format("%d.%m.%y %H:%M:%S");
}

}  // namespace

// Position

void CGisEpoch::SetFromEpoch(const CEpochFullData& epoch, bool bLast)
{
    t = Time32ToOleDateTime(epoch.GetTime());
    if (epoch.HasPosition())
    {
        // The pair comes longitude first, the reverse of the order in which the fields are filled.
        const auto [fLon, fLat] = epoch.GetLonLat();
        lat = fLat;
        lon = fLon;
        // 1.852 km is one nautical mile, so hundredths of a knot become km/h: 5400 gives 100.008.
        // The product with 1.852 comes first, which keeps the division in floating point.
        vel = epoch.wValue1 * 1.852 / 100;
        flag = 1;
        return;
    }
    // Zeroes replace whatever the object held before, so no old place stays beside the new time.
    lat = lon = vel = 0;
    // Without a position the flag carries the record's kind, and bLast moves the limits. Kind 35
    // stays 35 for a last record but becomes 255 otherwise; kinds 0 and 1 give 1 for a last record
    // and 0 otherwise.
    const uint8_t nKind = epoch.GetKind();
    if (bLast)
        flag = nKind <= 1 ? 1 : nKind <= 43 ? nKind : 255;
    else
        flag = nKind <= 1 ? 0 : nKind <= 29 ? nKind : 255;
}

// Vehicle settings

CGisRover::CGisRover(CGisAutomation& server, const QString& strOwner, const CGpsRoverInfo& rover)
    : CGisObject(server, strOwner), m_bPhone(rover.IsPhone())
{
    m_rover.Copy(rover);
    // The copy leaves the channels out; this object carries them.
    m_rover.m_awTankVolume = rover.m_awTankVolume;
    m_rover.m_abTankVolumeAuto = rover.m_abTankVolumeAuto;
}

// Turns a percentage from 0 to 100 into whole tenths, 0 to 1000. On false wTenths is untouched, so
// the setters keep the earlier setting.
bool PercentToTenths(double dPerc, uint16_t& wTenths)
{
    // NaN needs the isfinite test, since both range comparisons are false for it.
    if (!std::isfinite(dPerc) || dPerc < 0 || dPerc > 100)
        return false;
    // The cast cuts further digits, so 12.39 gives 123. The tiny addition rescues computed values
    // just under a tenth: 0.1 + 0.7 is slightly below 0.8 and would otherwise give 7 instead of 8.
    wTenths = uint16_t(int(dPerc * 10 + 1e-9));
    return true;
}

int CGisRover::GetID()
{
    if (Refused())
        return 0;
    return int(m_rover.m_nID);
}

QString CGisRover::GetName()
{
    if (Refused())
        return {};
    if (!m_rover.m_strName.isEmpty())
        return m_rover.m_strName;
    // The substitute is built for the answer only and the stored name stays empty; vehicle 17
    // reads as "ТС 17".
    return QString::asprintf("ТС %lu", static_cast<unsigned long>(m_rover.m_nID));
}

void CGisRover::SetName(const QString& strName)
{
    if (!Refused())
        m_rover.m_strName = strName;
}

QString CGisRover::GetPassword()
{
    return Refused() ? QString() : m_rover.m_strPassword;
}

void CGisRover::SetPassword(const QString& strPassword)
{
    if (!Refused())
        m_rover.m_strPassword = strPassword;
}

int CGisRover::GetState()
{
    return Refused() ? 0 : m_rover.m_nLinkState;
}

QString CGisRover::GetComment()
{
    return Refused() ? QString() : m_rover.m_strComment;
}

void CGisRover::SetSomment(const QString& strComment)
{
    if (!Refused())
        m_rover.m_strComment = strComment;
}

int CGisRover::GetColor()
{
    return Refused() ? 0 : int(m_rover.m_crColor);
}

void CGisRover::SetColor(uchar red, uchar green, uchar blue)
{
    // Red goes in the lowest byte and blue in the third: 255, 128, 0 gives 0x0080FF, which
    // GetColor returns as 33023. Each part is widened before its shift.
    if (!Refused())
        m_rover.m_crColor = COLORREF(red) | COLORREF(green) << 8 | COLORREF(blue) << 16;
}

double CGisRover::GetMinFilPerc()
{
    // The stored word is read as signed, so 65535 would come back as -0.1; the setter itself
    // stores only 0 to 1000.
    return Refused() ? 0.0 : int16_t(m_rover.m_wMinFilPerc) / 10.0;
}

void CGisRover::SetMinFilPerc(double dPerc)
{
    if (Refused())
        return;
    if (!PercentToTenths(dPerc, m_rover.m_wMinFilPerc))
        LogMessage("CGisRover::SetMinFilPerc(): %g is not a percentage\n", dPerc);
}

double CGisRover::GetMinDisPerc()
{
    return Refused() ? 0.0 : int16_t(m_rover.m_wMinDisPerc) / 10.0;
}

void CGisRover::SetMinDisPerc(double dPerc)
{
    if (Refused())
        return;
    if (!PercentToTenths(dPerc, m_rover.m_wMinDisPerc))
        LogMessage("CGisRover::SetMinDisPerc(): %g is not a percentage\n", dPerc);
}

short CGisRover::GetTankVolume(int nChannel)
{
    if (Refused() || nChannel > 9)
        return 0;
    // A negative channel means the vehicle's single volume, and 0 to 9 pick an entry of the
    // channel array. The other tank volume members follow the same numbering.
    return nChannel < 0 ? m_rover.m_nTankVolume : short(m_rover.m_awTankVolume[size_t(nChannel)]);
}

void CGisRover::SetTankVolume(int nChannel, short nVolume)
{
    if (Refused() || nChannel > 9)
        return;
    // Negative volumes are turned away before the cast to an unsigned word, which would make -1
    // into 65535.
    if (nVolume < 0)
    {
        LogMessage("CGisRover::SetTankVolume(): invalid volume %i\n", int(nVolume));
        return;
    }
    if (nChannel < 0)
        m_rover.m_nTankVolume = nVolume;
    else
        m_rover.m_awTankVolume[size_t(nChannel)] = uint16_t(nVolume);
}

bool CGisRover::GetTankVolumeAuto(int nChannel)
{
    if (Refused() || nChannel > 9)
        return false;
    return (nChannel < 0 ? m_rover.m_bTankVolumeAuto : m_rover.m_abTankVolumeAuto[size_t(nChannel)]) != 0;
}

// The conditional yields the field itself rather than its value, so one assignment serves both
// cases. This holds only while the two fields have the same type.
void CGisRover::SetTankVolumeAuto(int nChannel, bool bAuto)
{
    if (Refused() || nChannel > 9)
        return;
    (nChannel < 0 ? m_rover.m_bTankVolumeAuto : m_rover.m_abTankVolumeAuto[size_t(nChannel)]) = bAuto ? 1 : 0;
}

bool CGisRover::GetDetectFuelBreaks()
{
    return !Refused() && m_rover.m_bDetectFuelBreaks != 0;
}

void CGisRover::SetDetectFuelBreaks(bool b)
{
    if (!Refused())
        m_rover.m_bDetectFuelBreaks = b ? 1 : 0;
}

bool CGisRover::GetDetectDisOnStop()
{
    return !Refused() && m_rover.m_bDetectDisOnStop != 0;
}

void CGisRover::SetDetectDisOnStop(bool b)
{
    if (!Refused())
        m_rover.m_bDetectDisOnStop = b ? 1 : 0;
}

bool CGisRover::GetRoundFills()
{
    return !Refused() && m_rover.m_bRoundFills != 0;
}

void CGisRover::SetRoundFills(bool b)
{
    if (!Refused())
        m_rover.m_bRoundFills = b ? 1 : 0;
}

short CGisRover::GetRoundFillsUpTo()
{
    // The cast undoes the one in the setter, so a value written through this object reads back
    // unchanged.
    return Refused() ? 0 : short(m_rover.m_wRoundFillsUpTo);
}

void CGisRover::SetRoundFillsUpTop(short nUpTo)
{
    if (!Refused())
        m_rover.m_wRoundFillsUpTo = uint16_t(nUpTo);
}

// Fuel samples, refuels and drains

int CGisRoverFuel::GetFuelCount()
{
    return Refused() ? 0 : int(m_aFuels.size());
}

int CGisRoverFuel::GetFuel(int n)
{
    // A wrong index gives 0, which a real level can also be, so callers should take their range
    // from GetFuelCount().
    return Refused() || !InRange(m_aFuels, n) ? 0 : int(m_aFuels[size_t(n)].wLevel);
}

double CGisRoverFuel::GetFuelTime(int n)
{
    return Refused() || !InRange(m_aFuels, n) ? 0.0 : Time32ToOleDateTime(m_aFuels[size_t(n)].GetTime());
}

QString CGisRoverFuel::GetFuelTime1C(int n)
{
    return Refused() || !InRange(m_aFuels, n) ? QString() : TimeText(m_aFuels[size_t(n)].GetTime());
}

int CGisRoverFuel::GetBreaksCount()
{
    return Refused() ? 0 : int(m_aBreaks.size());
}

double CGisRoverFuel::GetBreakStart(int n)
{
    return Refused() || !InRange(m_aBreaks, n) ? 0.0 : Time32ToOleDateTime(m_aBreaks[size_t(n)].tStart);
}

QString CGisRoverFuel::GetBreakStart1C(int n)
{
    return Refused() || !InRange(m_aBreaks, n) ? QString() : TimeText(m_aBreaks[size_t(n)].tStart);
}

double CGisRoverFuel::GetBreakEnd(int n)
{
    return Refused() || !InRange(m_aBreaks, n) ? 0.0 : Time32ToOleDateTime(m_aBreaks[size_t(n)].tEnd);
}

QString CGisRoverFuel::GetBreakEnd1C(int n)
{
    return Refused() || !InRange(m_aBreaks, n) ? QString() : TimeText(m_aBreaks[size_t(n)].tEnd);
}

double CGisRoverFuel::GetBreak(int n)
{
    return Refused() || !InRange(m_aBreaks, n) ? 0.0 : m_aBreaks[size_t(n)].dChange;
}

double CGisRoverFuel::GetBreakLevel(int n)
{
    return Refused() || !InRange(m_aBreaks, n) ? 0.0 : m_aBreaks[size_t(n)].dLevel;
}

// Tracker parameter records

CBaseRoverInfo* CGisRoverParams::At(int n) const
{
    // The list keeps ownership. Adding records moves only the owning pointers, so the result stays
    // valid until the list is cleared.
    return InRange(m_list, n) ? m_list[size_t(n)].get() : nullptr;
}

int CGisRoverParams::GetRoversCount()
{
    return Refused() ? 0 : int(m_list.size());
}

int CGisRoverParams::GetRoverID(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? int(p->RoverID) : 0;
}

QString CGisRoverParams::GetRoverPassword(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? p->Password : QString();
}

QString CGisRoverParams::GetRoverComment(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? p->Comment : QString();
}

int CGisRoverParams::GetRoverFirmID(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? int(p->FirmID) : 0;
}

uint CGisRoverParams::GetRoverFlags(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? p->Flags : 0;
}

double CGisRoverParams::GetRoverFirstEpoch(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? Time32ToOleDateTime(p->FirstEpoch) : 0.0;
}

double CGisRoverParams::GetRoverLastEpoch(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? Time32ToOleDateTime(p->LastEpoch) : 0.0;
}

int CGisRoverParams::GetRoverMinDelay(int n)
{
    const CBaseRoverInfo* p = Refused() ? nullptr : At(n);
    return p ? int(p->MinDelay) : 0;
}

void CGisRoverParams::SetRoverFirmID(int n, int nFirmId)
{
    // An index outside the list changes nothing and reports nothing.
    if (CBaseRoverInfo* p = Refused() ? nullptr : At(n))
        p->FirmID = uint32_t(nFirmId);
}

void CGisRoverParams::SetRoverFlags(int n, uint dwFlags)
{
    if (CBaseRoverInfo* p = Refused() ? nullptr : At(n))
        p->Flags = dwFlags;
}

void CGisRoverParams::ClearAll()
{
    if (!Refused())
        m_list.clear();
}

int CGisRoverParams::AddRover(int nId, int nFirmId, uint dwFlags, const QString& strComment, double date)
{
    // The date is checked before anything is built, so a bad one leaves the list as it was and the
    // conversion below gets only a date it can hold.
    if (Refused() || RefusedDates({date}))
        return 0;
    auto p = std::make_unique<CBaseRoverInfo>();
    p->RoverID = uint32_t(nId);
    p->FirmID = uint32_t(nFirmId);
    p->Flags = dwFlags;
    p->Comment = strComment;
    // The date goes into PayedDate alone; GetRoverFirstEpoch() and GetRoverLastEpoch() do not show
    // it.
    p->PayedDate = OleDateTimeToTime32(date);
    m_list.push_back(std::move(p));
    return int(m_list.size()) - 1;
}

// Client records

CBaseClientInfo* CGisClients::At(int n) const
{
    return InRange(m_list, n) ? m_list[size_t(n)].get() : nullptr;
}

int CGisClients::GetClientsCount()
{
    return Refused() ? 0 : int(m_list.size());
}

int CGisClients::GetClientID(int n)
{
    const CBaseClientInfo* p = Refused() ? nullptr : At(n);
    return p ? int(p->m_dwId) : 0;
}

QString CGisClients::GetClientName(int n)
{
    const CBaseClientInfo* p = Refused() ? nullptr : At(n);
    return p ? p->m_strName : QString();
}

QString CGisClients::GetClientComment(int n)
{
    const CBaseClientInfo* p = Refused() ? nullptr : At(n);
    return p ? p->m_strComment : QString();
}

QString CGisClients::GetClientMsg(int n)
{
    const CBaseClientInfo* p = Refused() ? nullptr : At(n);
    return p ? p->m_strMessage : QString();
}

uint CGisClients::GetClientFlags(int n)
{
    const CBaseClientInfo* p = Refused() ? nullptr : At(n);
    return p ? p->m_dwFlags : 0;
}

void CGisClients::ClearAll()
{
    if (!Refused())
        m_list.clear();
}

int CGisClients::AddClient(int nId, const QString& strName, const QString& strComment, const QString& strMessage,
                           uint dwFlags)
{
    if (Refused())
        return -1;
    // Client numbers start at 1 and a name is required; a failure returns -1, which is never an
    // index.
    if (nId < 1 || strName.isEmpty())
        return -1;
    // A number already in the list is rejected and its record stays as it was. The comparison uses
    // the same unsigned form in which the number is stored.
    for (const auto& p : m_list)
        if (p->m_dwId == uint32_t(nId))
            return -1;
    auto p = std::make_unique<CBaseClientInfo>();
    p->m_dwId = uint32_t(nId);
    p->m_strName = strName;
    p->m_strComment = strComment;
    p->m_strMessage = strMessage;
    p->m_dwFlags = dwFlags;
    m_list.push_back(std::move(p));
    // The index of the new record, 2 for the third client; it is the n the getters take and holds
    // until ClearAll().
    return int(m_list.size()) - 1;
}
