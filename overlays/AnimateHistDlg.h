#pragma once
// The history player: replays the loaded history of one vehicle or tracker on the map. A
// marker runs along the history as a one-second timer advances the player's clock, the map
// follows it, and a bar of buttons and a trackbar play, pause, stop, jump to either end,
// change the speed, scrub, and zoom in or out around the marker. UI thread only.

#include "core/Time32.h"
#include "overlays/OverlayMapView.h"

#include <QDialog>

#include <array>
#include <functional>

class CGpsCondition;
class CGpsRoverInfo;
struct CMapEpoch;
class CVisGpsRover;
class QLabel;
class QSlider;
class QTimer;
class QAbstractButton;
class QIcon;

class CAnimateHistDlg : public QDialog
{
    Q_OBJECT
public:
    // Buttons in the order of their indices (UpdateButtons takes the first seven).
    enum { BTN_PLAY, BTN_PAUSE, BTN_STOP, BTN_TO_START, BTN_SLOWER, BTN_FASTER, BTN_TO_END, BTN_ZOOM_IN, BTN_ZOOM_OUT,
           BTN_COUNT };

    // Makes one button of the bar: icon (or text), a toggle for play, pause and stop. The
    // application installs the program's own; without it the bar has tool buttons.
    using ButtonMaker = std::function<QAbstractButton*(QWidget* pParent, const QIcon& icon, const QString& text, bool bToggle)>;
    static void SetButtonMaker(ButtonMaker maker);

    explicit CAnimateHistDlg(QWidget* pParent = nullptr);
    ~CAnimateHistDlg() override;

    // Both nodes must outlive the dialog.
    void SetNodes(CGpsRoverInfo* pRover, CGpsCondition* pQuery)
    {
        m_pRover = pRover;
        m_pQuery = pQuery;
    }
    CGpsRoverInfo* GetRoverNode() const { return m_pRover; }
    CGpsCondition* GetQueryNode() const { return m_pQuery; }
    // The map view of the moment; null (or no function): none to be found.
    std::function<IOverlayMapView*()> m_fnGetMapView;

    // Initialises the times and the controls; false (times 0, no command moves anything) when
    // the vehicle has no map object or no history.
    bool OnInitDialog();
    // OnInitDialog, then modal until closed.
    int DoModal();

    void MoveToTime(CTime32 t);
    // Stops the clock and moves to t, the button pressed.
    void JumpTo(int nButton, CTime32 t);
    void UpdateButtons(int nPressed);
    void ShowSpeed();
    void ZoomAtCurrent(bool bIn);

    void OnPlay();
    void OnPause();
    void OnStop();
    void OnToStart();
    void OnToEnd();
    void OnSlower();
    void OnFaster();
    void OnZoomIn() { ZoomAtCurrent(true); }
    void OnZoomOut() { ZoomAtCurrent(false); }
    // One step of the clock (the timer's slot).
    void OnTimer();
    // The trackbar's thumb dragged to a position.
    void OnThumbTrack(int nPos);

    QAbstractButton* GetButton(int n) const { return m_buttons[size_t(n)]; }
    QSlider* GetTrackbar() const { return m_pTrackbar; }
    QLabel* GetSpeedLabel() const { return m_pSpeed; }
    QTimer* GetTimer() const { return m_pTimer; }
    CTime32 GetStart() const { return m_tStart; }
    CTime32 GetEnd() const { return m_tEnd; }
    CTime32 GetCurrent() const { return m_tCurrent; }
    int32_t GetSpeed() const { return m_nSpeed; }

private:
    CVisGpsRover* GetObject() const;
    IOverlayMapView* GetMapView() const;
    void KillTimer();

    CGpsRoverInfo* m_pRover = nullptr;
    CGpsCondition* m_pQuery = nullptr;
    std::array<QAbstractButton*, BTN_COUNT> m_buttons{};
    QSlider* m_pTrackbar = nullptr;
    QLabel* m_pSpeed = nullptr;
    QTimer* m_pTimer = nullptr;
    CTime32 m_tStart;
    CTime32 m_tEnd;
    CTime32 m_tCurrent;
    int32_t m_nSpeed = 60;  // seconds of history per tick; may become 0 or negative
};
