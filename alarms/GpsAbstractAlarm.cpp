/*
 * Holds, copies, saves and loads the alarm kinds. An alarm is stored in levels: the common one,
 * written by CGpsAbstractAlarm::Serialize, then the part of its kind, written by the derived
 * Serialize, which must call the base first. Apart from the button alarm's part, a level is a
 * schema number and a length-prefixed block, parsed from a memory copy. If parsing fails, the raw
 * block is kept and later stored back unchanged, so data this program cannot read survives a load
 * and save. CreateAlarmByKind picks the object for a stored kind code.
 */
#include "alarms/GpsAbstractAlarm.h"

#include "alarms/GpsAlarmDb.h"
#include "core/Log.h"
#include "core/QelArchive.h"

#include <algorithm>

namespace {

bool Contains(const std::vector<uint32_t>& ids, uint32_t nId)
{
    return std::find(ids.begin(), ids.end(), nId) != ids.end();
}

// Count first, then the IDs at four bytes apiece; ReadIds expects this layout.
void WriteIds(CQelArchive& ar, const std::vector<uint32_t>& ids)
{
    ar << uint32_t(ids.size());
    for (uint32_t n : ids)
        ar << n;
}

void ReadIds(CQelArchive& ar, std::vector<uint32_t>& ids)
{
    uint32_t nCount = 0;
    ar >> nCount;
    // The count comes from the data, so it is checked against the four bytes an ID takes before
    // the vector is sized by it.
    ar.CheckCount(nCount, 4);
    ids.resize(nCount);
    for (uint32_t& n : ids)
        ar >> n;
}

// A copy of the alarm under pParent.
template <typename Alarm> std::unique_ptr<CGpsNode> CopyUnder(const Alarm& alarm, CGpsNode* pParent)
{
    auto p = std::make_unique<Alarm>();
    *p = alarm;
    // Set after the assignment, which has just copied the parent of the source alarm.
    p->m_pParent = pParent;
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CGpsAbstractAlarm

CGpsAbstractAlarm::CGpsAbstractAlarm(GpsNodeKind kind, uint32_t nKindCode) : m_nKindCode(nKindCode)
{
    m_nKind = kind;
}

CGpsAbstractAlarm::~CGpsAbstractAlarm() = default;

QString CGpsAbstractAlarm::GetName() const
{
    // An unnamed alarm shows its ID instead, so ID 42 without a name reads "42".
    if (m_strName.isEmpty())
        return FormatNodeText("%i", int(m_nID));
    return m_strName;
}

bool CGpsAbstractAlarm::IsSame(const CGpsNode* pOther) const
{
    // A null pointer or a node that is no alarm fails the cast and counts as different. Only the
    // ID is compared, so alarms of different kinds with equal IDs are the same here.
    const auto* pAlarm = dynamic_cast<const CGpsAbstractAlarm*>(pOther);
    return pAlarm && pAlarm->m_nID == m_nID;
}

// Empties the stored content and forgets kept blocks, while kind, parent, check state and image
// stay. Serialize relies on this to start a load with no kept block from an earlier one.
void CGpsAbstractAlarm::Clear()
{
    m_nID = 0;
    m_crColor = 0;
    m_strName.clear();
    m_aRoverIds.clear();
    m_aPhoneIds.clear();
    m_aChannels.clear();
    m_keptCommon = CKeptLevel();
    m_keptPart = CKeptLevel();
}

void CGpsAbstractAlarm::AssignCommon(const CGpsAbstractAlarm& other)
{
    m_nKind = other.m_nKind;
    m_pParent = other.m_pParent;
    m_nCheck = other.m_nCheck;
    m_nID = other.m_nID;
    m_strName = other.m_strName;
    m_crColor = other.m_crColor;
    m_nImage = other.m_nImage;
    m_aRoverIds = other.m_aRoverIds;
    m_aPhoneIds = other.m_aPhoneIds;
    // Channels are owned through unique pointers and so must be cloned, not shared. They gather in
    // a local list first, so an exception while cloning leaves the old channels in place.
    std::vector<std::unique_ptr<CAlarmChannel>> channels;
    channels.reserve(other.m_aChannels.size());
    for (const auto& pChannel : other.m_aChannels)
        channels.push_back(pChannel->Clone());
    m_aChannels = std::move(channels);
    // Kept blocks travel with the copy; otherwise a copy of an unreadable alarm would be stored as
    // an empty one.
    m_keptCommon = other.m_keptCommon;
    m_keptPart = other.m_keptPart;
}

std::unique_ptr<CGpsAbstractAlarm> CGpsAbstractAlarm::CloneAlarm(IGpsNodeDb* pDb, CGpsNode* pParent) const
{
    std::unique_ptr<CGpsNode> p = Clone(pDb, pParent);
    // The downcast holds because the Clone overrides of the alarm classes return alarms. Ownership
    // passes from one pointer to the other without a copy.
    return std::unique_ptr<CGpsAbstractAlarm>(static_cast<CGpsAbstractAlarm*>(p.release()));
}

void CGpsAbstractAlarm::AddReferencedObjects(CGpsAlarmDb* pAlarmDb, const IAlarmTrackingDb* pDb) const
{
    for (uint32_t nId : m_aRoverIds)
        pAlarmDb->AddReferencedRover(nId, pDb);
    for (uint32_t nId : m_aPhoneIds)
        pAlarmDb->AddReferencedPhone(nId, pDb);
}

// Derived classes answer for the kinds they add and pass the rest on to this method. It should
// name the same references that AddReferencedObjects reports, so a new ID list belongs in both.
bool CGpsAbstractAlarm::RefersTo(GpsNodeKind kind, uint32_t nId) const
{
    if (kind == GPSNODE_ROVER)
        return Contains(m_aRoverIds, nId);
    if (kind == GPSNODE_PHONE)
        return Contains(m_aPhoneIds, nId);
    return false;
}

void CGpsAbstractAlarm::LoadLevel(CQelArchive& ar, uint32_t& dwSchema, QByteArray& baBody)
{
    uint32_t nLength = 0;
    ar >> dwSchema >> nLength;
    // Taking the whole block at once leaves the archive at the next level, whatever the parser
    // later makes of the bytes.
    baBody = ar.ReadBytes(nLength);
}

void CGpsAbstractAlarm::StoreKept(CQelArchive& ar, const CKeptLevel& level)
{
    // Writes the schema the block was loaded with, not the current one, because the bytes still
    // follow that older or newer layout.
    ar << level.dwSchema;
    ar.WriteBlock(level.baBody);
}

void CGpsAbstractAlarm::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsNode::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        // A kept block takes precedence over the members, which were emptied when it failed to
        // parse.
        if (m_keptCommon.bKept)
        {
            StoreKept(ar, m_keptCommon);
            return;
        }
        StoreBlock(ar, c_nSchema, [this](CQelArchive& b) {
            b << m_nID;
            b.WriteString(m_strName);
            b << uint32_t(m_crColor);
            WriteIds(b, m_aRoverIds);
            // One record version stands before the channel count and applies to the whole list;
            // the loader hands it to each channel.
            b << CAlarmChannel::c_nRecordVersion << uint32_t(m_aChannels.size());
            for (const auto& pChannel : m_aChannels)
                pChannel->Serialize(b, CAlarmChannel::c_nRecordVersion);
            WriteIds(b, m_aPhoneIds);
        });
        return;
    }

    Clear();
    uint32_t dwSchema = 0;
    QByteArray baBody;
    // This stands outside the try block: if the outer archive itself is short, the position of the
    // next level is unknown, so the exception goes to the caller.
    LoadLevel(ar, dwSchema, baBody);
    try
    {
        CQelMemFile file(baBody, 0);
        CQelArchive b(&file, CQelArchive::load);
        uint32_t dwColor = 0;
        b >> m_nID;
        m_strName = b.ReadString();
        b >> dwColor;
        m_crColor = dwColor;
        ReadIds(b, m_aRoverIds);
        uint32_t nChannelVersion = 0, nChannels = 0;
        b >> nChannelVersion >> nChannels;
        b.CheckCount(nChannels, 6);  // a channel record holds at least its length, type and address prefix
        for (uint32_t i = 0; i < nChannels; ++i)
        {
            auto pChannel = std::make_unique<CAlarmChannel>();
            pChannel->Serialize(b, nChannelVersion);
            m_aChannels.push_back(std::move(pChannel));
        }
        // Phone IDs exist from schema 2 on. For schema 1 the list stays empty, as Clear has just
        // emptied it.
        if (dwSchema > 1)
            ReadIds(b, m_aPhoneIds);
    }
    catch (const CArchiveException&)
    {
        LogMessage("CGpsAbstractAlarm: Archive exception\n");
        // Drops whatever was read before the fault, so no half-filled alarm remains. The kept
        // block must be set afterwards, because Clear resets it too.
        Clear();
        m_keptCommon = CKeptLevel{true, dwSchema, baBody};
    }
}

// Loads the part of a kind: fill parses the block by its schema, and onError tidies the members
// when fill raises an archive exception. A successful load does not reset m_keptPart; that has
// been done by the Clear in CGpsAbstractAlarm::Serialize, which therefore has to run first.
void CGpsAbstractAlarm::LoadPart(CQelArchive& ar, const char* szLogLine,
                                 const std::function<void(CQelArchive&, uint32_t)>& fill,
                                 const std::function<void()>& onError)
{
    uint32_t dwSchema = 0;
    QByteArray baBody;
    LoadLevel(ar, dwSchema, baBody);
    try
    {
        CQelMemFile file(baBody, 0);
        CQelArchive b(&file, CQelArchive::load);
        fill(b, dwSchema);
    }
    catch (const CArchiveException&)
    {
        LogMessage("%s", szLogLine);
        onError();
        m_keptPart = CKeptLevel{true, dwSchema, baBody};
    }
}

// Counterpart of LoadPart: fill is called only if no kept block exists, so it must not be relied
// on for side effects.
void CGpsAbstractAlarm::StorePart(CQelArchive& ar, uint32_t dwSchema,
                                  const std::function<void(CQelArchive&)>& fill) const
{
    if (m_keptPart.bKept)
        StoreKept(ar, m_keptPart);
    else
        StoreBlock(ar, dwSchema, fill);
}

// ---------------------------------------------------------------------------------------------
// CGpsAreaAlarm

CGpsAreaAlarm::CGpsAreaAlarm() : CGpsAbstractAlarm(GPSNODE_AREAALARM, ALARMKIND_AREA) {}

CGpsAreaAlarm& CGpsAreaAlarm::operator=(const CGpsAreaAlarm& other)
{
    if (this != &other)
    {
        AssignCommon(other);
        m_aControlIds = other.m_aControlIds;
        m_nSecondsOutside = other.m_nSecondsOutside;
        m_nSecondsInside = other.m_nSecondsInside;
    }
    return *this;
}

std::unique_ptr<CGpsNode> CGpsAreaAlarm::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    return CopyUnder(*this, pParent);
}

void CGpsAreaAlarm::Clear()
{
    CGpsAbstractAlarm::Clear();
    m_aControlIds.clear();
}

void CGpsAreaAlarm::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    // The base level comes first in both directions, since the stored order is common level, then
    // part.
    CGpsAbstractAlarm::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StorePart(ar, c_nPartSchema, [this](CQelArchive& b) {
            WriteIds(b, m_aControlIds);
            b << m_nSecondsOutside << m_nSecondsInside;
        });
        return;
    }
    LoadPart(
        ar, "CGpsAreaAlarm: ArchiveException\n",
        [this](CQelArchive& b, uint32_t) {
            ReadIds(b, m_aControlIds);
            b >> m_nSecondsOutside >> m_nSecondsInside;
        },
        [this]() { m_aControlIds.clear(); });
}

void CGpsAreaAlarm::AddReferencedObjects(CGpsAlarmDb* pAlarmDb, const IAlarmTrackingDb* pDb) const
{
    CGpsAbstractAlarm::AddReferencedObjects(pAlarmDb, pDb);
    for (uint32_t nId : m_aControlIds)
        pAlarmDb->AddReferencedControl(nId, pDb);
}

// Control points and control areas share one ID list, so the answer for an ID is the same
// whichever of the two kinds is asked about.
bool CGpsAreaAlarm::RefersTo(GpsNodeKind kind, uint32_t nId) const
{
    if (kind == GPSNODE_CTRLPT || kind == GPSNODE_CTRLAREA)
        return Contains(m_aControlIds, nId);
    return CGpsAbstractAlarm::RefersTo(kind, nId);
}

// ---------------------------------------------------------------------------------------------
// CGpsTemperatureAlarm

CGpsTemperatureAlarm::CGpsTemperatureAlarm() : CGpsAbstractAlarm(GPSNODE_TEMPERATUREALARM, ALARMKIND_TEMPERATURE) {}

CGpsTemperatureAlarm& CGpsTemperatureAlarm::operator=(const CGpsTemperatureAlarm& other)
{
    if (this != &other)
    {
        AssignCommon(other);
        m_fUpper = other.m_fUpper;
        m_fLower = other.m_fLower;
        m_bySensor = other.m_bySensor;
    }
    return *this;
}

std::unique_ptr<CGpsNode> CGpsTemperatureAlarm::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    return CopyUnder(*this, pParent);
}

void CGpsTemperatureAlarm::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsAbstractAlarm::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        StorePart(ar, c_nPartSchema, [this](CQelArchive& b) { b << m_fUpper << m_fLower << m_bySensor; });
        return;
    }
    LoadPart(
        ar, "CGpsTemperatureAlarm: ArchiveException\n",
        [this](CQelArchive& b, uint32_t dwSchema) {
            // Schemas 1 and 2 hold the limits as whole numbers, upper before lower: a stored 25
            // becomes 25.0. From schema 3 they are floats.
            if (dwSchema >= 3)
                b >> m_fUpper >> m_fLower;
            else
            {
                int32_t nUpper = 0, nLower = 0;
                b >> nUpper;
                m_fUpper = float(nUpper);
                b >> nLower;
                m_fLower = float(nLower);
            }
            // Schema 1 has no sensor field, so the member keeps the value it had before the load.
            if (dwSchema >= 2)
                b >> m_bySensor;
        },
        []() {});
}

// ---------------------------------------------------------------------------------------------
// CGpsButtonAlarm

CGpsButtonAlarm::CGpsButtonAlarm() : CGpsAbstractAlarm(GPSNODE_BUTTONALARM, ALARMKIND_BUTTON) {}

CGpsButtonAlarm& CGpsButtonAlarm::operator=(const CGpsButtonAlarm& other)
{
    if (this != &other)
        AssignCommon(other);
    return *this;
}

std::unique_ptr<CGpsNode> CGpsButtonAlarm::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    return CopyUnder(*this, pParent);
}

void CGpsButtonAlarm::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsAbstractAlarm::Serialize(ar, pProgress, bNoFiles);
    // This part is a bare schema number with no length or block, so StorePart and LoadPart do not
    // fit it.
    if (ar.IsStoring())
        ar << c_nPartSchema;
    else
    {
        uint32_t dwSchema = 0;
        // The number is read just to move the archive past it; its value has no effect.
        ar >> dwSchema;
    }
}

// ---------------------------------------------------------------------------------------------
// CGpsUnknownAlarm

CGpsUnknownAlarm::CGpsUnknownAlarm(uint16_t wStoredKind)
    : CGpsAbstractAlarm(GPSNODE_UNKNOWNALARM, ALARMKIND_UNKNOWN), m_wStoredKind(wStoredKind)
{
}

CGpsUnknownAlarm& CGpsUnknownAlarm::operator=(const CGpsUnknownAlarm& other)
{
    if (this != &other)
    {
        AssignCommon(other);
        m_dwPartSchema = other.m_dwPartSchema;
        m_wStoredKind = other.m_wStoredKind;
        m_baPart = other.m_baPart;
    }
    return *this;
}

std::unique_ptr<CGpsNode> CGpsUnknownAlarm::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    return CopyUnder(*this, pParent);
}

// The stored kind code is left alone, since it says what the alarm is rather than what it
// contains.
void CGpsUnknownAlarm::Clear()
{
    CGpsAbstractAlarm::Clear();
    m_dwPartSchema = 0;
    m_baPart.clear();
}

void CGpsUnknownAlarm::Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles)
{
    CGpsAbstractAlarm::Serialize(ar, pProgress, bNoFiles);
    if (ar.IsStoring())
    {
        // The part goes back with the schema and bytes it came with. There is no parsing here,
        // hence no fault handling beyond what the base does for the common level.
        ar << m_dwPartSchema;
        ar.WriteBlock(m_baPart);
        return;
    }
    QByteArray baPart;
    LoadLevel(ar, m_dwPartSchema, baPart);
    m_baPart = baPart;
}

std::unique_ptr<CGpsAbstractAlarm> CreateAlarmByKind(uint16_t wKind)
{
    switch (wKind)
    {
    case ALARMKIND_AREA:
        return std::make_unique<CGpsAreaAlarm>();
    case ALARMKIND_TEMPERATURE:
        return std::make_unique<CGpsTemperatureAlarm>();
    case ALARMKIND_BUTTON:
        return std::make_unique<CGpsButtonAlarm>();
    default:
        // An unfamiliar code still yields an object, never null. Its loader expects the part as a
        // schema and a length-prefixed block, so a kind laid out otherwise, as the button alarm
        // is, could not be carried this way.
        return std::make_unique<CGpsUnknownAlarm>(wKind);
    }
}
