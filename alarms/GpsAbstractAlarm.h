#pragma once
// Alarm definitions ("уведомления"): a zone alarm (time spent outside or inside chosen control
// points and areas), a temperature range alarm, an alarm button, and alarms of kinds this client
// does not know, kept so that they are written back unchanged. Each alarm names the vehicles and
// personal trackers it watches and owns its notification channels. The client defines, stores
// and uploads alarms; the service evaluates them.
//
// Stored form: every level is a u32 schema, a u32 length and a body of that length (the button
// alarm's part is a bare u32 schema). A level is read whole before it is interpreted, so that
// fields a newer writer appends are skipped and the next level starts right after the body.

#include "alarms/AlarmChannel.h"
#include "core/Colors.h"
#include "history/GpsNode.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGpsAlarmDb;
class IAlarmTrackingDb;

// The kind codes stored in front of each alarm in its set.
enum : uint32_t {
    ALARMKIND_UNKNOWN = 0,
    ALARMKIND_AREA = 1,
    ALARMKIND_TEMPERATURE = 3,
    ALARMKIND_BUTTON = 4,
};

class CGpsAbstractAlarm : public CGpsNode
{
public:
    static constexpr uint32_t c_nSchema = 2;
    static constexpr int c_nImage = 17;         // the alarm icon of the tree's image list
    static constexpr int c_nOverlayImage = 18;  // drawn over the tinted icon

    // A level whose body could not be interpreted, kept as read so that a save writes it back
    // unchanged.
    struct CKeptLevel
    {
        bool bKept = false;
        uint32_t dwSchema = 0;
        QByteArray baBody;
    };

    CGpsAbstractAlarm(const CGpsAbstractAlarm&) = delete;
    CGpsAbstractAlarm& operator=(const CGpsAbstractAlarm&) = delete;
    ~CGpsAbstractAlarm() override;

    // The name; the id in decimal when the name is empty.
    QString GetName() const override;
    int GetChildCount() const override { return 0; }
    CGpsNode* GetChild(int) const override { return nullptr; }
    void RemoveChild(int, IGpsNodeDb*) override {}
    void AddChild(CGpsNode*, IGpsNodeDb*) override {}
    // Another alarm with the same id.
    bool IsSame(const CGpsNode* pOther) const override;
    // The check state and the common part; each class follows with its own part.
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    // Empties the alarm: id, colour, name, id lists, channels and kept levels. The kind code
    // and the image stay.
    virtual void Clear();
    // Adds clones of the vehicles and trackers the alarm names, as far as pDb holds them and
    // the alarm database has none of that id yet.
    virtual void AddReferencedObjects(CGpsAlarmDb* pAlarmDb, const IAlarmTrackingDb* pDb) const;
    // Whether the node of that kind and id is one the alarm watches or uses.
    virtual bool RefersTo(GpsNodeKind kind, uint32_t nId) const;

    // The kind code written in front of the alarm in its set.
    virtual uint16_t GetStoredKind() const { return uint16_t(m_nKindCode); }
    // A level of the alarm could not be interpreted when it was loaded: the alarm is kept as
    // read, written back unchanged and left out of the alarm database.
    bool IsDamaged() const { return m_keptCommon.bKept || m_keptPart.bKept; }
    // A page changed the alarm: its fields as edited are written from now on, not the bytes
    // kept from a damaged load.
    void DropKeptLevels()
    {
        m_keptCommon = CKeptLevel();
        m_keptPart = CKeptLevel();
    }
    // A new copy as the concrete class, parent pParent.
    std::unique_ptr<CGpsAbstractAlarm> CloneAlarm(IGpsNodeDb* pDb, CGpsNode* pParent) const;

    uint32_t m_nKindCode;
    uint32_t m_nID = 0;
    QString m_strName;
    COLORREF m_crColor = 0;
    int m_nImage = c_nImage;  // not stored
    std::vector<uint32_t> m_aRoverIds;
    std::vector<uint32_t> m_aPhoneIds;
    std::vector<std::unique_ptr<CAlarmChannel>> m_aChannels;
    CKeptLevel m_keptCommon;
    CKeptLevel m_keptPart;

protected:
    CGpsAbstractAlarm(GpsNodeKind kind, uint32_t nKindCode);
    // The assignment's common part: node kind, parent, check state, id, name, colour, image,
    // id lists, clones of the channels and the kept levels; not the flags or the kind code.
    void AssignCommon(const CGpsAbstractAlarm& other);

    // Reads a level's schema and whole body.
    static void LoadLevel(CQelArchive& ar, uint32_t& dwSchema, QByteArray& baBody);
    // Writes a kept level back as it was read.
    static void StoreKept(CQelArchive& ar, const CKeptLevel& level);
    // Loads a class part: fill interprets the body at its schema; an archive error there logs
    // szLogLine, runs onError and keeps the part as read.
    void LoadPart(CQelArchive& ar, const char* szLogLine, const std::function<void(CQelArchive&, uint32_t)>& fill,
                  const std::function<void()>& onError);
    // Stores a class part: the kept part as it was read, else a block at dwSchema that fill writes.
    void StorePart(CQelArchive& ar, uint32_t dwSchema, const std::function<void(CQelArchive&)>& fill) const;
};

class CGpsAreaAlarm : public CGpsAbstractAlarm
{
public:
    static constexpr uint32_t c_nPartSchema = 1;

    CGpsAreaAlarm();
    CGpsAreaAlarm& operator=(const CGpsAreaAlarm& other);

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
    // Also empties the control ids; the durations stay.
    void Clear() override;
    // Vehicles and trackers, then the controls.
    void AddReferencedObjects(CGpsAlarmDb* pAlarmDb, const IAlarmTrackingDb* pDb) const override;
    // Also the control points and areas of the zone.
    bool RefersTo(GpsNodeKind kind, uint32_t nId) const override;

    std::vector<uint32_t> m_aControlIds;
    uint32_t m_nSecondsOutside = 60;
    uint32_t m_nSecondsInside = 60;
};

class CGpsTemperatureAlarm : public CGpsAbstractAlarm
{
public:
    // Schemas 1 and 2 held the bounds as whole degrees; 1 had no sensor code.
    static constexpr uint32_t c_nPartSchema = 3;
    // Sensor n (1..8) has the code 11 + n.
    static constexpr uint8_t c_bySensorBase = 11;

    CGpsTemperatureAlarm();
    CGpsTemperatureAlarm& operator=(const CGpsTemperatureAlarm& other);

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    float m_fUpper = 23.0f;  // degrees
    float m_fLower = 20.0f;
    uint8_t m_bySensor = 12;
};

class CGpsButtonAlarm : public CGpsAbstractAlarm
{
public:
    static constexpr uint32_t c_nPartSchema = 1;

    CGpsButtonAlarm();
    CGpsButtonAlarm& operator=(const CGpsButtonAlarm& other);

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    // The part is a bare u32 schema: no length, no body.
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
};

// An alarm of a kind this client does not know: its part is kept as read.
class CGpsUnknownAlarm : public CGpsAbstractAlarm
{
public:
    explicit CGpsUnknownAlarm(uint16_t wStoredKind = 0);
    CGpsUnknownAlarm& operator=(const CGpsUnknownAlarm& other);

    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
    // Also drops the part; the stored kind code stays.
    void Clear() override;
    uint16_t GetStoredKind() const override { return m_wStoredKind; }

    uint32_t m_dwPartSchema = 0;
    uint16_t m_wStoredKind;
    QByteArray m_baPart;  // its size is the stored part length
};

// A new alarm of the class of a stored kind code; any code but 1, 3 and 4 gives an unknown
// alarm that remembers the code.
std::unique_ptr<CGpsAbstractAlarm> CreateAlarmByKind(uint16_t wKind);
