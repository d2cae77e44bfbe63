#include "AlarmWarningDlg.h"

#include "account/GpsDbAccount.h"
#include "core/Log.h"
#include "dialogs/DialogHooks.h"
#include "history/GpsPhoneInfo.h"
#include "history/GpsRoverInfo.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "shell/MainFrame.h"
#include "shell/MyTabView.h"
#include "shell/AppServices.h"
#include "shell/OrvoView.h"
#include "shell/WebMapView.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"
#include "ui/AccountCall.h"
#include "ui/ProgressWnd.h"
#include "ui/WaitCursor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QScreen>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSoundEffect>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int c_nWaitSteps = 200;
constexpr uint16_t c_wConfirmAlarm = 4;  // the tracker command that confirms the alarm's reception
constexpr int32_t c_nMapHalf = 20000;    // map units each side of the vehicle
constexpr float c_fGeoHalf = 0.01f;      // degrees each side

class CSoundEffectPlayer : public IAlarmSoundPlayer
{
public:
    CSoundEffectPlayer() { m_effect.setSource(QUrl(QStringLiteral("qrc:/sounds/Alarm.wav"))); }
    void Play() override { m_effect.play(); }

private:
    QSoundEffect m_effect;
};

// The alarm windows open other than pSelf.
std::vector<QWidget*> OtherAlarmWindows(const QWidget* pSelf)
{
    std::vector<QWidget*> windows;
    for (QWidget* pWnd : QApplication::topLevelWidgets())
        if (pWnd != pSelf && pWnd->isVisible() && qobject_cast<CAlarmWarningDlg*>(pWnd))
            windows.push_back(pWnd);
    return windows;
}

CAlarmWarningDlg::PlayerFactory& PlayerFactoryRef()
{
    static CAlarmWarningDlg::PlayerFactory fn;
    return fn;
}

}  // namespace

int CAlarmWarningDlg::s_nSoundPeriodMs = 3000;
int CAlarmWarningDlg::s_nWaitStepMs = 100;
std::function<CTime32()> CAlarmWarningDlg::s_fnServerTime;

void CAlarmWarningDlg::SetPlayerFactory(PlayerFactory fn)
{
    PlayerFactoryRef() = std::move(fn);
}

CAlarmWarningDlg::CAlarmWarningDlg(QWidget* pParent) : QDialog(pParent)
{
    setObjectName(QStringLiteral("alarmWarning"));
    setWindowTitle(QStringLiteral("Активирована тревожная кнопка"));
    // A caption without close box or system menu: the window closes only through its button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(false);
    auto* pLayout = new QVBoxLayout(this);
    m_pText = new QLabel(QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка"), this);
    m_pText->setObjectName(QStringLiteral("text"));
    pLayout->addWidget(m_pText);
    auto* pButtons = new QHBoxLayout;
    m_pConfirm = new QPushButton(QStringLiteral("Подтвердить прием сообщения"), this);
    m_pConfirm->setObjectName(QStringLiteral("btn1"));
    m_pConfirm->setDefault(true);
    m_pClose = new QPushButton(QStringLiteral("Закрыть окно"), this);
    m_pClose->setObjectName(QStringLiteral("btn2"));
    m_pClose->setAutoDefault(false);
    pButtons->addWidget(m_pConfirm);
    pButtons->addStretch(1);
    pButtons->addWidget(m_pClose);
    pLayout->addLayout(pButtons);
    connect(m_pConfirm, &QPushButton::clicked, this, &CAlarmWarningDlg::OnConfirmButton);
    connect(m_pClose, &QPushButton::clicked, this, &CAlarmWarningDlg::OnCloseButton);
}

CAlarmWarningDlg::~CAlarmWarningDlg() = default;

void CAlarmWarningDlg::SetSource(uint32_t nId, bool bRover, CTime32 tAlarm)
{
    m_nId = nId;
    m_bRover = bRover;
    m_AlarmTime = tAlarm;
}

CGpsDb* CAlarmWarningDlg::Db() const
{
    // The application's workspace may have closed under an open window.
    if (m_pServices && m_pServices->GetGpsDb() != m_pDb)
        return nullptr;
    return m_pDb;
}

CGpsRoverInfo* CAlarmWarningDlg::FindNode() const
{
    CGpsDb* pDb = Db();
    if (!pDb)
        return nullptr;
    return m_bRover ? pDb->FindRover(m_nId) : static_cast<CGpsRoverInfo*>(pDb->FindPhone(m_nId));
}

void CAlarmWarningDlg::showEvent(QShowEvent* pEvent)
{
    if (!m_bInit)
    {
        m_bInit = true;
        OnInitDialog();
    }
    QDialog::showEvent(pEvent);
}

bool CAlarmWarningDlg::OnInitDialog()
{
    CGpsRoverInfo* pNode = FindNode();
    const QString strKind = m_bRover ? QStringLiteral("TC") : QStringLiteral("TP");
    const QString strTime = m_AlarmTime.Format("%d.%m.%y %H:%M:%S");
    if (pNode)
        m_strText = QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для %1 %2 (%3) %4")
                        .arg(strKind)
                        .arg(int(pNode->m_nID))
                        .arg(pNode->GetName(), strTime);
    else
        m_strText = QStringLiteral("ВНИМАНИЕ! Активирована тревожная кнопка для %1 %2").arg(strKind, strTime);
    m_pText->setText(m_strText);
    LogMessage("%s\n", qUtf8Printable(m_strText));

    if (pNode)
    {
        if (CGpsDlg* pPanel = m_pServices ? m_pServices->GetGpsDlg() : nullptr)
            pPanel->View().ShowRoverItem(pNode, true);
        ShowOnMaps(pNode);
    }
    // No vehicle in view: the window opens where the desktop puts a dialog, but clear of the
    // other alarm windows.
    if (!m_bPlaced && !OtherAlarmWindows(this).empty())
    {
        QWidget* pOwner = parentWidget() ? parentWidget()->window() : nullptr;
        const QScreen* pScreen = pOwner ? pOwner->screen() : QGuiApplication::primaryScreen();
        if (pOwner && pOwner->isVisible())
            PlaceAwayFrom(std::nullopt, pOwner->geometry());
        else if (pScreen)
            PlaceAwayFrom(std::nullopt, pScreen->availableGeometry());
    }
    m_pClose->setEnabled(false);
    if (!m_pPlayer)
        m_pPlayer = PlayerFactoryRef() ? PlayerFactoryRef()() : std::make_unique<CSoundEffectPlayer>();
    m_nTimer = startTimer(s_nSoundPeriodMs);
    return true;
}

namespace {

// The window manager's frame is not known before a window is mapped: room for a caption.
constexpr int c_nCaption = 32, c_nGap = 8;

// The screen rectangle a window takes with its frame, or would take at pos.
QRect FrameAt(const QWidget& w, const QPoint& pos)
{
    return QRect(pos.x(), pos.y() - c_nCaption, w.width(), w.height() + c_nCaption);
}

QRect FrameOf(const QWidget& w)
{
    // Mapped under a window manager the frame is known; without one it is the window itself.
    const QRect rc = w.frameGeometry();
    return rc.top() < w.geometry().top() ? rc : FrameAt(w, w.pos());
}

// What a window keeps clear of around a vehicle's screen point.
QRect VehicleRect(const QPoint& pt)
{
    return QRect(pt - QPoint(c_nGap, c_nGap), QSize(2 * c_nGap, 2 * c_nGap));
}

}  // namespace

void CAlarmWarningDlg::ShowOnMaps(CGpsRoverInfo* pNode)
{
    int32_t x = 0, y = 0;
    float lon = 0, lat = 0;
    COrvoView* pView = m_pServices ? m_pServices->GetMapView() : nullptr;
    if (!pView || !pNode->GetMapPos(x, y) || !pNode->GetGeoPos(lon, lat))
        return;
    const CMapRect rcMap{x - c_nMapHalf, y - c_nMapHalf, 2 * c_nMapHalf, 2 * c_nMapHalf};
    const CF2DRectF rcGeo(lon - c_fGeoHalf, lat - c_fGeoHalf, 2 * c_fGeoHalf, 2 * c_fGeoHalf);
    pView->GetController().ShowRect(rcMap, rcGeo);
    pView->update();
    const QPoint ptClient = pView->GetController().MapToClient(x, y);
    if (pView->isVisible())
    {
        const QPoint ptVehicle = pView->mapToGlobal(ptClient);
        const QRect rcView(pView->mapToGlobal(QPoint(0, 0)), pView->size());
        PlaceAwayFrom(ptVehicle, rcView);
        // The view now shows this vehicle in its middle, where an older window, placed clear of
        // its own vehicle in an earlier view, may stand: that one moves aside.
        for (QWidget* pWnd : OtherAlarmWindows(this))
            if (FrameOf(*pWnd).intersects(VehicleRect(ptVehicle)))
                static_cast<CAlarmWarningDlg*>(pWnd)->PlaceAwayFrom(ptVehicle, rcView);
    }
    ShowAreaOnWebMaps(rcGeo);
}

void CAlarmWarningDlg::PlaceAwayFrom(const std::optional<QPoint>& ptVehicle, const QRect& rcView)
{
    m_bPlaced = true;
    adjustSize();
    const QSize sz = size();
    QRect rcArea = rcView;
    // Without a vehicle in view, its point lies below the area: nothing to keep clear of.
    const QPoint ptScreen = ptVehicle ? *ptVehicle : QPoint(rcArea.center().x(), rcArea.bottom() + 10 * sz.height());
    if (const QScreen* pScreen = QGuiApplication::screenAt(rcArea.center()))
        rcArea &= pScreen->availableGeometry();
    // The other alarm windows stay readable: a new one takes no part of them.
    std::vector<QRect> taken;
    for (const QWidget* pWnd : OtherAlarmWindows(this))
        taken.push_back(FrameOf(*pWnd).adjusted(-c_nGap / 2, -c_nGap / 2, c_nGap / 2, c_nGap / 2));
    const QRect rcVehicle = VehicleRect(ptScreen);
    // Where the window goes for a place: kept inside the area.
    const auto placed = [&](const QPoint& pos) {
        return QPoint(std::min(pos.x(), rcArea.right() - sz.width()), std::min(pos.y(), rcArea.bottom() - sz.height()));
    };
    const auto clearOfVehicle = [&](const QPoint& pos) { return !FrameAt(*this, placed(pos)).intersects(rcVehicle); };
    const auto free = [&](const QPoint& pos) {
        const QRect rc = FrameAt(*this, placed(pos));
        return clearOfVehicle(pos) &&
               std::none_of(taken.begin(), taken.end(), [&rc](const QRect& r) { return r.intersects(rc); });
    };
    const int xMiddle =
        std::max(rcArea.left(), std::min(rcArea.center().x() - sz.width() / 2, rcArea.right() - sz.width()));
    // Above the point, at the view's top edge; where that would reach the point, below it.
    QPoint pos(xMiddle, rcArea.top() + c_nCaption);
    if (pos.y() + sz.height() + c_nGap > ptScreen.y())
        pos.setY(ptScreen.y() + c_nGap + c_nCaption);
    if (!free(pos))
    {
        // Row by row from the top of the view, each from the middle outwards: the first place
        // that takes neither another alarm window nor the vehicle's point.
        const int nStepX = sz.width() + c_nGap, nStepY = sz.height() + c_nCaption + c_nGap;
        std::optional<QPoint> found;
        for (int y = rcArea.top() + c_nCaption; !found && y + sz.height() <= rcArea.bottom() + 1; y += nStepY)
            for (int k = 0; !found && k <= rcArea.width() / std::max(1, nStepX); ++k)
                for (const int x : {xMiddle - k * nStepX, xMiddle + k * nStepX})
                    if (!found && x >= rcArea.left() && x + sz.width() <= rcArea.right() + 1 && free(QPoint(x, y)))
                        found = QPoint(x, y);
        // A view too full for another: cascaded from the first place by a caption per open
        // window, so that its own caption at least shows; beside the vehicle's point, never over
        // it.
        pos = found ? *found : pos + QPoint(c_nCaption, c_nCaption) * int(taken.size());
        if (!found && !clearOfVehicle(pos))
        {
            const int xRight = rcVehicle.right() + 1 + c_nGap;
            pos.setX(xRight + sz.width() <= rcArea.right() ? xRight : rcVehicle.left() - c_nGap - sz.width());
        }
    }
    move(placed(pos));
}

void CAlarmWarningDlg::timerEvent(QTimerEvent* pEvent)
{
    if (pEvent->timerId() == m_nTimer && m_nTimer != 0)
    {
        if (m_pPlayer)
            m_pPlayer->Play();
        return;
    }
    QDialog::timerEvent(pEvent);
}

void CAlarmWarningDlg::OnConfirmButton()
{
    if (m_bInExchange)
        return;
    QPointer<CAlarmWarningDlg> self(this);
    OnConfirm();
    if (!self)
        return;
    m_pClose->setEnabled(true);
    if (m_nTimer != 0)
        killTimer(m_nTimer);
    m_nTimer = 0;
}

void CAlarmWarningDlg::OnConfirm()
{
    // Both buttons wait for the exchange's end; engine steps that would change the model wait
    // as well, and the node is found again by its id after every pumped step.
    m_bInExchange = true;
    m_pConfirm->setEnabled(false);
    m_pClose->setEnabled(false);
    const bool bCloseWas = m_nTimer == 0;
    struct CEnd
    {
        CAlarmWarningDlg* p;
        bool bClose;
        ~CEnd()
        {
            p->m_bInExchange = false;
            p->m_pConfirm->setEnabled(true);
            p->m_pClose->setEnabled(bClose);
        }
    } end{this, bCloseWas};
    CGpsDlg::CBusyMark busy;
    CWaitCursor wait;

    CGpsRoverInfo* pNode = FindNode();
    CGpsDb* pDb = Db();
    if (!pNode || !pDb)
    {
        ShowMessageBox(QStringLiteral("Ровер не найден в локальной базе данных. Подтверждение приема сигнала тревоги невозможно"));
        return;
    }
    const QString strPassword = pNode->m_strPassword;
    const std::optional<bool> bLoaded = LoadInfo(*pDb, strPassword);
    if (!bLoaded)
        return;  // the user gave up waiting
    if (!*bLoaded)
    {
        // Without the state nothing is known of a pending alarm: nothing is sent.
        ShowMessageBox(QStringLiteral("Не удалось проверить регистрационные данные трекера."));
        return;
    }
    if (!(m_Info.State & CBaseRoverInfo::STATE_ALARM_PENDING))
    {
        ShowMessageBox(QStringLiteral("Прием сигнала тревоги уже подтвержден"));
        return;
    }
    // Signed: a last message "in the future" counts as a tracker online; exactly 20 s warns and
    // does not wait, as the engine control page does.
    const CTime32 now = s_fnServerTime ? s_fnServerTime() : GetServerTime();
    const int32_t nAge = (now - m_Info.LastEpoch).GetTotalSeconds();
    const bool bSilent = nAge >= 20;
    if (bSilent)
        ShowMessageBox(QStringLiteral("Последнее сообщение от трекера было получено %1 минут %2 секунд назад. Трекер может быть "
                                      "неактивен. Подтверждение приема сигнала тревоги будет отправлено, когда трекер выйдет на "
                                      "связь.")
                          .arg(nAge / 60)
                          .arg(nAge % 60));
    if (!Db())
        return;
    // The service client shows its own box on failure; the exchange goes on either way.
    const std::optional<bool> bSent = RunAccountCall(*Db(), [nId = m_nId](IAccountDb* pCopy) {
        QString error;
        SendTrackerCommand(error, false, nId, c_wConfirmAlarm, 0, pCopy);
        return true;
    });
    if (bSent && !bSilent && Db())
        WaitForTracker();
}

std::optional<bool> CAlarmWarningDlg::LoadInfo(CGpsDb& db, const QString& strPassword)
{
    auto pInfo = std::make_shared<CBaseRoverInfo>();
    const std::optional<bool> bLoaded = RunAccountCall(db, [nId = m_nId, strPassword, pInfo](IAccountDb* pCopy) {
        QString error;
        return LoadFirmwareInfo(error, false, nId, strPassword, *pInfo, pCopy);
    });
    if (bLoaded.value_or(false))
        m_Info = *pInfo;
    return bLoaded;
}

void CAlarmWarningDlg::WaitForTracker()
{
    CProgressWnd progress(this, QStringLiteral("Ожидание связи с трекером"), false);
    progress.SetRange(0, c_nWaitSteps, 1);
    progress.GoModal(QStringLiteral("Ожидание связи с трекером"), false);
    progress.SetPos(0);
    bool bGone = false;
    {
        QEventLoop loop;
        QTimer timer;
        int nStep = 0;
        connect(&timer, &QTimer::timeout, &loop, [&] {
            progress.SetPos(nStep++);
            progress.PeekAndPump(true);
            if (!FindNode())
                bGone = true;
            if (bGone || progress.Cancelled() || nStep >= c_nWaitSteps)
                loop.quit();
        });
        timer.start(s_nWaitStepMs);
        loop.exec();
    }
    if (bGone)
    {
        // The vehicle left the database meanwhile: nothing more to ask of the service.
        progress.DestroyWindow();
        return;
    }
    if (progress.Cancelled())
    {
        progress.DestroyWindow();
        ShowMessageBox(QStringLiteral("Ожидание связи с трекером прервано. Комманда будет отправлена трекеру, как только он "
                                      "выйдет на связь"));
        return;
    }
    CGpsRoverInfo* pNode = FindNode();
    const std::optional<bool> bLoaded = pNode && Db() ? LoadInfo(*Db(), pNode->m_strPassword) : std::optional<bool>(false);
    if (!bLoaded)
    {
        progress.DestroyWindow();
        return;
    }
    if (!*bLoaded)
    {
        progress.DestroyWindow();
        ShowMessageBox(QStringLiteral("Не удалось проверить регистрационные данные трекера."));
        return;
    }
    progress.DestroyWindow();
    if (m_Info.State & CBaseRoverInfo::STATE_ALARM_PENDING)
        ShowMessageBox(QStringLiteral("За истекший период трекер на связь не вышел. Комманда подтверждение приема сигнала "
                                      "тревоги будет отправлена, когда трекер выйдет на связь."));
    else
        ShowMessageBox(QStringLiteral("Прием сигнала тревоги подтвержден"));
}

void CAlarmWarningDlg::OnCloseButton()
{
    if (m_bInExchange)
        return;
    if (m_pServices)
        m_pServices->RemoveAlarmWarning(m_nId, m_bRover);
    if (m_nTimer != 0)
        killTimer(m_nTimer);
    m_nTimer = 0;
    hide();
    deleteLater();
}

void CAlarmWarningDlg::reject()
{
    if (m_pClose->isEnabled())
        OnCloseButton();
}

void CAlarmWarningDlg::closeEvent(QCloseEvent* pEvent)
{
    // The window manager's close request counts as the close button.
    pEvent->ignore();
    reject();
}

void InstallAlarmWarnings(CAppHooks& hooks, IAppServices& services)
{
    hooks.fnCreateAlarmWarning = [&services](CGpsDb* pDb, uint32_t nId, bool bRover, CTime32 tAlarm) -> QWidget* {
        auto* pDlg = new CAlarmWarningDlg(nullptr);
        pDlg->SetServices(&services);
        pDlg->SetDb(pDb);
        pDlg->SetSource(nId, bRover, tAlarm);
        return pDlg;
    };
}
