/*
 * Reads and writes a tracker's record and its optional extension in one fixed field order. The
 * caller gives the record's version, which decides the groups of fields present, while the
 * extension stores a schema number of its own. The fields are not tagged, so the storing and
 * loading halves must stay in step. Copying a record also copies its extension.
 */
#include "alarms/BaseRoverInfo.h"

#include "core/Log.h"
#include "core/QelArchive.h"

// Storing writes the full set under c_nSchema. Loading schema 1 ends at Value2, schema 2 adds
// Value3 and schema 3 adds Time4; a field that is not read keeps its value.
void CBaseRoverInfoExt::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << c_nSchema;
        ar.WriteString(Text);
        ar << Value1 << Time1 << Time2 << Time3 << Value2 << Value3 << Time4;
        return;
    }
    uint32_t dwSchema = 0;
    ar >> dwSchema;
    Text = ar.ReadString();
    ar >> Value1 >> Time1 >> Time2 >> Time3 >> Value2;
    if (dwSchema >= 2)
        ar >> Value3;
    if (dwSchema >= 3)
        ar >> Time4;
}

// A version 1 record holds neither date, so a new object loaded from one keeps these defaults.
CBaseRoverInfo::CBaseRoverInfo() : PayedDate(1999, 12, 31, 0, 0, 0, -1), Date1(1999, 12, 31, 0, 0, 0, -1) {}

CBaseRoverInfo::CBaseRoverInfo(const CBaseRoverInfo& other)
{
    *this = other;
}

// Copies field by field, and the copy constructor relies on it: a new member must be added here or
// copies will lack it.
CBaseRoverInfo& CBaseRoverInfo::operator=(const CBaseRoverInfo& other)
{
    if (this == &other)
        return *this;
    RoverID = other.RoverID;
    Password = other.Password;
    LastEpoch = other.LastEpoch;
    FirstEpoch = other.FirstEpoch;
    Comment = other.Comment;
    FirmID = other.FirmID;
    Param1 = other.Param1;
    Param2 = other.Param2;
    MinDelay = other.MinDelay;
    PayedDate = other.PayedDate;
    Flags = other.Flags;
    FirmwareVersion = other.FirmwareVersion;
    Raw1 = other.Raw1;
    Date1 = other.Date1;
    Date2 = other.Date2;
    Raw2 = other.Raw2;
    State = other.State;
    // Each record owns its extension, so the copy gets a new object, or none if the source has
    // none.
    Ext = other.Ext ? std::make_unique<CBaseRoverInfoExt>(*other.Ext) : nullptr;
    return *this;
}

CBaseRoverInfo::~CBaseRoverInfo() = default;

void CBaseRoverInfo::Serialize(CQelArchive& ar, uint32_t dwVersion)
{
    // Checked before any field is touched, so an unsupported version leaves both the archive and
    // the record as they were.
    if (dwVersion < c_nMinVersion || dwVersion > c_nCurrentVersion)
        throw CArchiveException(CArchiveException::badSchema,
                                QStringLiteral("tracker record version %1").arg(dwVersion));

    if (ar.IsStoring())
    {
        ar << RoverID;
        ar.WriteString(Password);
        ar << LastEpoch << FirstEpoch;
        ar.WriteString(Comment);
        ar << Param1 << Param2 << MinDelay << FirmID;
        if (dwVersion >= 2)
            ar << PayedDate << Flags;
        if (dwVersion >= 3)
        {
            ar << FirmwareVersion;
            ar.Write(Raw1.data(), Raw1.size());
            ar << Date1;
        }
        if (dwVersion >= 4)
        {
            ar << Date2;
            ar.Write(Raw2.data(), Raw2.size());
            ar << State;
        }
        // Versions 5 and 6 have the same layout as version 4.
        if (dwVersion >= 7)
        {
            LogMessage("SerializeW: %li, %lx\n", long(Flags & FLAG_HAS_EXT), (unsigned long)(Ext ? 1 : 0));
            // The extension is written only when the flag is set and the object exists; with
            // either missing the marker is 0 and nothing follows.
            const uint32_t dwMarker = (Flags & FLAG_HAS_EXT) && Ext ? 1 : 0;
            ar << dwMarker;
            if (dwMarker)
                Ext->Serialize(ar);
        }
        return;
    }

    ar >> RoverID;
    Password = ar.ReadString();
    ar >> LastEpoch >> FirstEpoch;
    Comment = ar.ReadString();
    ar >> Param1 >> Param2 >> MinDelay >> FirmID;
    if (dwVersion >= 2)
        ar >> PayedDate >> Flags;
    if (dwVersion >= 3)
    {
        ar >> FirmwareVersion;
        ar.ReadExact(Raw1.data(), Raw1.size());
        ar >> Date1;
    }
    if (dwVersion >= 4)
    {
        ar >> Date2;
        ar.ReadExact(Raw2.data(), Raw2.size());
        ar >> State;
    }
    if (dwVersion >= 7)
    {
        uint32_t dwMarker = 0;
        ar >> dwMarker;
        // Loading goes by the marker alone, not by FLAG_HAS_EXT; 0 drops an extension held from
        // before.
        if (dwMarker == 0)
            Ext.reset();
        else
        {
            if (!Ext)
                Ext = std::make_unique<CBaseRoverInfoExt>();
            Ext->Serialize(ar);
        }
    }
}
