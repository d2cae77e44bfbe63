#pragma once
// The node of one GPS/GSM tracker module in a vehicle: registration number and password,
// display settings, speed limit, corrections and fuel-detection settings. It owns its history
// queries and its data file and feeds its map object.

#include "core/Colors.h"
#include "core/Time32.h"
#include "history/EpochFullData.h"
#include "history/GpsCondition.h"
#include "history/GpsNode.h"
#include "history/RoverMapDataItem.h"
#include "history/RoverVisObject.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class CGeoDict;
class CGpsFirmInfo;
class CGpsRoverFile;
struct CFuelBreak;
class CGpsRoverVisit;
class CGpsSpeedLimitExceeding;
class IControlZone;
class IInetGeocoder;
class IMapLocator;
class IProgress;
class IRoverOverlays;
class IRoverVisObject;
struct CF2DPointF;

class CGpsRoverInfo : public CGpsNode
{
public:
    static constexpr uint32_t c_dwSchema = 18;

    CGpsRoverInfo();
    // Saves a modified data file; the map object is the database's to remove first.
    ~CGpsRoverInfo() override;
    CGpsRoverInfo(const CGpsRoverInfo&) = delete;
    // Copy: the settings of the other vehicle; queries, data file, map object and the
    // per-tank arrays are not copied.
    CGpsRoverInfo& operator=(const CGpsRoverInfo& other);
    void Copy(const CGpsRoverInfo& other) { *this = other; }
    // Resets id, name, link state, queries, speed limit, fuel settings, service flags, join
    // interval and per-tank arrays, and closes the data file (saving it when modified).
    void Clear();

    // Slots of every node.
    QString GetName() const override;
    void SetCheck(int nCheck) override;
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pDb, CGpsNode* pParent) const override;
    int Merge(CGpsNode* pCopy, IGpsNodeDb* pDb) override;
    int GetChildCount() const override { return int(m_aConditions.size()); }
    CGpsNode* GetChild(int nIndex) const override;
    void RemoveChild(int nIndex, IGpsNodeDb* pDb) override;
    void AddChild(CGpsNode* pSource, IGpsNodeDb* pDb) override;
    bool IsSame(const CGpsNode* pOther) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    // Slots of vehicles.
    // Attaches an existing data or archive file. False (nothing attached) when it cannot be
    // opened.
    [[nodiscard]] virtual bool OpenFile(const QString& strPath);
    // Attaches an existing data file only to read it: nothing on disk is created, converted,
    // cured or written through this node. False (nothing attached) when it cannot be read.
    [[nodiscard]] bool OpenFileForReading(const QString& strPath);
    // Opens or creates the vehicle's data file in the database's data folder. False (nothing
    // attached, a later call tries again) when it cannot be opened or created.
    [[nodiscard]] virtual bool OpenDataFile(IProgress* pProgress);
    // Replaces the map object by a new one listed in the map model.
    virtual IRoverVisObject* CreateVisObject(IRoverOverlays* pMap, IGpsNodeDb* pDb);

    // How many of the given records and fuel samples were dealt with (stored, or dropped for
    // good); the rest could not be stored now and must be asked for again. The up-to times
    // (0: none) are what the next request may ask after: a record dropped for lying in the
    // future does not count.
    struct CAdded
    {
        int nItems = 0;
        int nFuels = 0;
        uint32_t dwItemsUpTo = 0;
        uint32_t dwFuelsUpTo = 0;
    };
    // Saves the data files kept after their node went with a failed save (see Clear); true
    // when none is left. The database calls it with every periodic save.
    [[nodiscard]] static bool SaveUnsavedFiles();
    static int UnsavedFileCount();
    // Stores received fuel samples and records (tServerTime: the reply's server time), feeds
    // the map object and raises the alarm window for alarm-button records.
    // pReady (optional): the records made ready by CGpsRoverFile::PrepareEpochs.
    CAdded AddEpochs(const CRoverMapDataItem* pItems, int nCount, const CRoverFuelLevelItem* pFuels, int nFuelCount,
                   CTime32 tServerTime, CReadyEpochs* pReady = nullptr);
    // Asks the memory for what AddEpochs touches, one pointer deeper each step (0 to
    // c_nPrefetchSteps - 1). A poll stores records of thousands of vehicles, each in objects of
    // its own: walking a group of them step by step lets their cache misses overlap instead of
    // coming one after another.
    static constexpr int c_nPrefetchSteps = 5;  // the node, then four into its data file
    // Counts vehicle and tracker nodes made and deleted: a pointer to a node kept across calls
    // that may add or delete nodes is good while this is unchanged.
    static uint64_t GetLifetimeChanges();
    void PrefetchForAdd(int nStep) const;
    // Deletes one query (false when it is not the vehicle's) or, with null, all of them.
    bool DeleteCondition(CGpsCondition* pCondition);
    // The first own query with the same period.
    CGpsCondition* FindCondition(const CGpsCondition* pCondition) const;
    // (longitude, latitude) of every plain position of the map object's history track.
    bool GetTrackLonLat(std::vector<CF2DPointF>& aPoints) const;
    // The data file's last record and last fuel sample times; 0 without data file.
    CTime32 GetLastEpochTime() const;
    CTime32 GetLastFuelTime() const;
    // The records of the query's period from the data file; nothing without data file.
    void SplitDataBlocks(const CGpsCondition& condition, std::vector<CEpochFullData>& aEpochs);
    // The data file's last record; false without data file or record.
    bool GetLastRoverLoc(CEpochFullData& epoch);
    // Appends the refuels and drains of [tFrom, tFrom + nLength] in one of the vehicle's files
    // (its data file or an archive) to aBreaks, and the file's samples of the fuel channel to
    // *pSamples when given, with the main tank's settings (FuelTankSettings.h): an automatic
    // volume is raised for the detection only, m_nTankVolume stays. A null file does nothing.
    void LoadFileFuel(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, int nChannel,
                      std::vector<CFuelBreak>& aBreaks, std::vector<CRoverFuelLevelItem>* pSamples) const;
    // The newest plain position of the recent track, else the data file's last positioned
    // record (which GetMapPos also appends to the recent track). False without map object or
    // position.
    bool GetMapPos(int32_t& x, int32_t& y);
    bool GetGeoPos(float& lon, float& lat);
    // The map object has a record less than 300 s old.
    bool IsActive() const;

    // History queries.
    // Loads the union of the ticked queries' periods from the archives (ascending) and the data
    // file into the map object, then has it segmented and its places named. With bTemporary
    // false the query list is the vehicle's own and a given query not in it is appended (the
    // vehicle owns it from then on); with true only the given query, which stays the caller's.
    void LoadCondition(CGpsCondition* pCondition, bool bTemporary, IProgress* pProgress);
    // Loads the records and fuel samples of the intervals from one data or archive file into
    // the map object; pNoted, when given, notes the kinds the segmentation looks up.
    void LoadConditionFile(CGpsRoverFile* pFile, const std::vector<CTimeInterval>& aIntervals, IProgress* pProgress,
                           CRoverTrack::CNotedKinds* pNoted = nullptr);
    // The vehicle's archive files, ascending by number.
    QStringList GetArchiveFiles() const;
    // Reads the query's period for its fuel: the refuels and drains of every file that holds
    // part of it (archives ascending, then the data file) are appended to aBreaks, and the
    // samples of the fuel channel to *pSamples when given. Clears the query's refuelled and
    // drained amounts. Nothing without data file.
    void LoadEpochs(CGpsCondition& condition, int nChannel, std::vector<CFuelBreak>& aBreaks,
                    std::vector<CRoverFuelLevelItem>* pSamples);
    void GetEpochs(CGpsCondition& condition, int nChannel, std::vector<CFuelBreak>& aBreaks,
                   std::vector<CRoverFuelLevelItem>* pSamples)
    {
        LoadEpochs(condition, nChannel, aBreaks, pSamples);
    }

    // Run, speeding and visits.
    // The query's run (dRun, metres) and first and last fuel levels over [tFrom, tTo], from the
    // archives and the data file. *ptFirst and *ptLast (optional) receive the earliest and the
    // latest record time found; *pnCount grows by the number of records found.
    void GetRun(CGpsCondition& condition, CTime32* ptFirst, CTime32* ptLast, int* pnCount);
    void CalcRun(CGpsCondition& condition, CTime32* ptFirst, CTime32* ptLast, int* pnCount);
    // The same for one file and [tFrom, tFrom + nLength]; a null file does nothing.
    void CalcBlockRun(CGpsRoverFile* pFile, CTime32 tFrom, int32_t nLength, CGpsCondition& condition,
                      CTime32& tEarliest, CTime32& tLatest, int& nCount);
    // Appends the periods of the interval in which the vehicle drove faster than the limit: its
    // own when bUseRoverLimit is set and it has one, else dSpeed (km/h). A closed period is
    // named by the map model, else by the internet geocoder (either may be null).
    void DetectOverspeed(const CTimeInterval& interval, std::vector<std::unique_ptr<CGpsSpeedLimitExceeding>>& aOut,
                         IMapLocator* pMap, CGeoDict* pDict, IInetGeocoder* pGeocoder, bool bUseRoverLimit,
                         double dSpeed);
    // Appends the stays inside the control within the interval.
    void DetectCtrlPtVisits(const IControlZone& control, const CTimeInterval& interval,
                            std::vector<std::unique_ptr<CGpsRoverVisit>>& aOut);

    // The database of the vehicle's group; null without one.
    IGpsNodeDb* GetDb() const;
    bool IsPhone() const { return m_nKind == GPSNODE_PHONE; }
    CGpsRoverFile* GetFile() const { return m_pFile.get(); }
    IRoverVisObject* GetVisObject() const { return m_pVisObject; }
    // The records, history, segments and queries the map object shows; null while the node
    // has no map object.
    CRoverTrack* GetTrack() const { return m_pTrack.get(); }
    // Forgets the map object without touching it (the map model removed it), and its track.
    void DetachVisObject()
    {
        m_pVisObject = nullptr;
        m_pTrack.reset();
    }

    uint32_t m_nID = 0;              // registration number; also the data file's name
    QString m_strPassword;
    QString m_strName;
    int32_t m_nLinkState = 0;        // 1 listed in the last login, 2 polled, 3 not polled
    QString m_strComment;
    COLORREF m_crColor = 0;
    int32_t m_dwMapParam = 0;
    static constexpr int32_t c_nDefaultShowEpochs = 6;
    int32_t m_nShowEpochs = c_nDefaultShowEpochs;  // trail length; kept in the local settings, not the record
    double m_dMaxSpeed;              // km/h, NaN: not tracked
    double m_dRunCorrection = 0;     // percent
    uint16_t m_wMinFilPerc = 50;     // tenths of a percent of the tank
    uint16_t m_wMinDisPerc = 170;
    int16_t m_nTankVolume = 0;       // litres
    uint8_t m_bDetectFuelBreaks = 1;
    uint8_t m_bTankVolumeAuto = 1;
    uint8_t m_bDetectDisOnStop = 1;
    uint8_t m_bRoundFills = 1;
    uint16_t m_wRoundFillsUpTo = 5;  // litres
    std::array<uint16_t, 10> m_awTankVolume{};
    std::array<uint8_t, 10> m_abTankVolumeAuto{};
    int32_t m_nMaxEpochInterval = 20;   // s
    int32_t m_nEngineHoursCorrection = 0;  // s
    uint32_t m_dwServiceFlags = 0;      // from the login reply; not stored
    std::vector<std::unique_ptr<CGpsCondition>> m_aConditions;

    // What the map object shows of the node (also after a move to another group).
    CRoverVisFields VisFields() const;

protected:
    // Shared by vehicles and trackers.
    bool AttachFile(std::unique_ptr<CGpsRoverFile> pFile, IProgress* pProgress);
    void FeedLastBlock();

    std::unique_ptr<CGpsRoverFile> m_pFile;
    IRoverVisObject* m_pVisObject = nullptr;  // owned by the map model
    std::unique_ptr<CRoverTrack> m_pTrack;     // shown by m_pVisObject

private:
    void ResetSettings();

    // The password's scrambled form as read, written again while the password is unchanged,
    // so that an unchanged record keeps its bytes.
    QByteArray m_baScrambledPassword;
};
