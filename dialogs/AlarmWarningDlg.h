#pragma once
// The alarm window: a tracker's alarm button was pressed. The modeless window names the vehicle
// or personal tracker and the alarm's time, sounds every 3 seconds, shows the vehicle in the tree
// and on the maps, and sends the tracker the confirmation that the alarm was received (account
// commands 17 and 18). The application keeps one window per vehicle and one per tracker
// (COrvoApp::ShowAlarmWarning); the window removes its entry when it is closed.
//
// Made by the application (InstallAlarmWarnings), filled with SetSource, initialised when first
// shown. UI thread only.

#include "alarms/BaseRoverInfo.h"
#include "core/Time32.h"

#include <QDialog>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CGpsDb;
class CGpsRoverInfo;
class COrvoApp;
class QLabel;
class QPushButton;

// Plays the alarm sound once, asynchronously.
class IAlarmSoundPlayer
{
public:
    virtual ~IAlarmSoundPlayer() = default;
    virtual void Play() = 0;
};

class CAlarmWarningDlg : public QDialog
{
    Q_OBJECT
public:
    // Creates no window yet; pParent may be null.
    explicit CAlarmWarningDlg(QWidget* pParent = nullptr);
    ~CAlarmWarningDlg() override;

    void SetSource(uint32_t nId, bool bRover, CTime32 tAlarm);
    // The tracking database the node is found in and the service asked through (the
    // application's while it has the same).
    void SetDb(CGpsDb* pDb) { m_pDb = pDb; }

    // Fills the text, shows the vehicle, disables the close button and starts the sound timer.
    bool OnInitDialog();
    // The confirm button: the exchange, then the sound ends and the close button is enabled.
    void OnConfirmButton();
    // The confirmation exchange with the service.
    void OnConfirm();
    // Leaves the application's table and goes (deferred: never under a running exchange).
    void OnCloseButton();

    QLabel* GetTextCtrl() const { return m_pText; }
    QPushButton* GetConfirmButton() const { return m_pConfirm; }
    QPushButton* GetCloseButton() const { return m_pClose; }
    bool IsInExchange() const { return m_bInExchange; }
    uint32_t GetId() const { return m_nId; }
    bool IsRover() const { return m_bRover; }
    // The alarm's text as shown and logged.
    const QString& GetText() const { return m_strText; }
    // The tracker's record as last fetched.
    const CBaseRoverInfo& GetInfo() const { return m_Info; }
    // The sound timer's id; 0 once the sound has ended.
    int GetSoundTimer() const { return m_nTimer; }

    // What tests replace: the sound player (one per window), the sound period, one step of the
    // 20-second wait (200 steps) and the service's clock.
    using PlayerFactory = std::function<std::unique_ptr<IAlarmSoundPlayer>()>;
    static void SetPlayerFactory(PlayerFactory fn);
    static int s_nSoundPeriodMs;
    static int s_nWaitStepMs;
    static std::function<CTime32()> s_fnServerTime;

protected:
    void showEvent(QShowEvent* pEvent) override;
    void timerEvent(QTimerEvent* pEvent) override;
    void closeEvent(QCloseEvent* pEvent) override;
    // Esc acts as the close button, and only while it is enabled.
    void reject() override;

private:
    // The vehicle or tracker of m_nId in the database, or null (also once the workspace is gone).
    CGpsRoverInfo* FindNode() const;
    CGpsDb* Db() const;
    void ShowOnMaps(CGpsRoverInfo* pNode);
    // Places the window over the top of the map view (or below the point when the view is too
    // low for that), so that the vehicle's screen point stays in sight; where another alarm
    // window stands there, at the first place of the view that takes none of them.
    void PlaceAwayFrom(const std::optional<QPoint>& ptVehicle, const QRect& rcView);
    // The exchange after the send: 200 steps, then the state fetched once.
    void WaitForTracker();
    // The tracker's record into m_Info, waited for behind the progress window; nothing after
    // Cancel.
    std::optional<bool> LoadInfo(CGpsDb& db, const QString& strPassword);

    CGpsDb* m_pDb = nullptr;
    uint32_t m_nId = 0;
    bool m_bRover = true;
    CTime32 m_AlarmTime;
    QString m_strText;
    CBaseRoverInfo m_Info;
    int m_nTimer = 0;

    QLabel* m_pText;
    QPushButton* m_pConfirm;
    QPushButton* m_pClose;
    std::unique_ptr<IAlarmSoundPlayer> m_pPlayer;
    bool m_bInit = false;
    bool m_bInExchange = false;
    bool m_bPlaced = false;
};

// Makes the application's alarm windows (COrvoApp::SetAlarmWarningHook).
void InstallAlarmWarnings(COrvoApp& app);
