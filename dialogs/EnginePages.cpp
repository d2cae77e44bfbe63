/*
 * Fills two property pages from a node: one shows the tracker's firmware and engine lock and sends
 * the lock command, the other lists data files and their fragments. The control page keeps the
 * last state read from the service in m_info, and UpdateEngineControls derives the frame, texts
 * and button from it. Before a command is sent the state is read again and compared with m_info,
 * so that the user confirms a change to the current lock. Service calls, boxes and the wait all
 * run nested event loops, so the command works from copied values and looks its node up by id
 * after the wait. The data page only reads, archives first and then the node's current file.
 */
#include "EnginePages.h"

#include "account/GpsDbAccount.h"
#include "core/FileUtils.h"
#include "core/QelArchive.h"
#include "core/QelFile.h"
#include "history/GpsNodeDb.h"
#include "history/GpsRoverFile.h"
#include "history/GpsRoverInfo.h"
#include "shell/GpsDlg.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsEngineSteps.h"
#include "ui/AccountCall.h"
#include "ui/ListHelpers.h"
#include "ui/ProgressWnd.h"
#include "ui/WaitCursor.h"

#include <QEventLoop>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// With the default step of 10 ms this makes 2000 x 10 ms = 20 s; a different SetWaitStep value
// changes the time but not the progress range.
constexpr int c_nWaitSteps = 2000;
constexpr uint16_t c_wEngineCommand = 2;

QString LockWord(bool bLocked)
{
    return bLocked ? QStringLiteral("запрещен") : QStringLiteral("разрешен");
}

}  // namespace

// ---- engine control

CRoverCtrlPg::CRoverCtrlPg() : CPropertyPage(QStringLiteral("Управление"))
{
    auto* pLayout = new QVBoxLayout(this);
    auto* pRow = new QHBoxLayout;
    pRow->addWidget(new QLabel(QStringLiteral("Версия ПО трекера:"), this));
    m_pFirmware = new QLabel(this);
    m_pFirmware->setObjectName(QStringLiteral("firmware"));
    pRow->addWidget(m_pFirmware, 1);
    pLayout->addLayout(pRow);
    m_pFrame = new QGroupBox(QStringLiteral("Управление двигателем"), this);
    m_pFrame->setObjectName(QStringLiteral("frame"));
    auto* pFrameLayout = new QVBoxLayout(m_pFrame);
    m_pState = new QLabel(m_pFrame);
    m_pState->setObjectName(QStringLiteral("state"));
    m_pCommand = new QPushButton(m_pFrame);
    m_pCommand->setObjectName(QStringLiteral("command"));
    pFrameLayout->addWidget(m_pState);
    pFrameLayout->addWidget(m_pCommand);
    pLayout->addWidget(m_pFrame);
    pLayout->addStretch(1);
    // The frame stays hidden until UpdateEngineControls finds that the loaded state offers engine
    // control.
    m_pFrame->hide();
    connect(m_pCommand, &QPushButton::clicked, this, &CRoverCtrlPg::OnEngineCommand);
}

void CRoverCtrlPg::SetNode(CGpsDb* pGpsDb, CGpsRoverInfo* pRover, bool bMayChange)
{
    m_pGpsDb = pGpsDb;
    m_pRover = pRover;
    m_bMayChange = bMayChange;
}

bool CRoverCtrlPg::OnInitDialog()
{
    const bool bResult = CPropertyPage::OnInitDialog();
    // Three outcomes: true for loaded, false for failed, and empty for a wait the user gave up. It
    // starts as false, so a page without a node or database reports the failure as well.
    std::optional<bool> bLoaded = false;
    if (m_pGpsDb && m_pRover)
    {
        // The lambda shares ownership of the result, so the object lives as long as the lambda
        // does, even if this method has already returned. m_info is only written here, after a
        // successful call.
        auto pInfo = std::make_shared<CBaseRoverInfo>();
        bLoaded = RunAccountCall(*m_pGpsDb, [nId = m_pRover->m_nID, strPassword = m_pRover->m_strPassword, pInfo](IAccountDb* pCopy) {
            QString error;
            return LoadFirmwareInfo(error, false, nId, strPassword, *pInfo, pCopy);
        });
        if (bLoaded.value_or(false))
            m_info = *pInfo;
    }
    // The version is shown in hexadecimal without a prefix: 0x1000005 appears as 1000005.
    if (bLoaded.value_or(false))
        m_pFirmware->setText(QString::asprintf("%lx", static_cast<unsigned long>(m_info.FirmwareVersion)));
    else if (bLoaded)  // a wait the user gave up needs no message
        AfxMessageBox(QStringLiteral("Не удалось проверить регистрационные данные трекера. Доступ к управлению невозможен"));
    UpdateEngineControls();
    return bResult;
}

bool CRoverCtrlPg::IsEngineControlAvailable() const
{
    // The upper 16 bits of the version must reach 0x100: 0x01000000 gives 0x100 and passes,
    // 0x00FF0000 gives 0xFF and does not. The state bit is needed as well.
    return (m_info.FirmwareVersion >> 16) >= 0x100 && (m_info.State & CBaseRoverInfo::STATE_ENGINE_CONTROL) != 0;
}

void CRoverCtrlPg::UpdateEngineControls()
{
    const bool bAvailable = IsEngineControlAvailable();
    m_pFrame->setVisible(bAvailable);
    if (!bAvailable)
        return;
    // The label tells the present state and the button offers the opposite one.
    const bool bLocked = (m_info.State & CBaseRoverInfo::STATE_ENGINE_BLOCKED) != 0;
    m_pState->setText(bLocked ? QStringLiteral("Запуск двигателя запрещен") : QStringLiteral("Запуск двигателя разрешен"));
    m_pCommand->setText(bLocked ? QStringLiteral("Разрешить запуск") : QStringLiteral("Запретить запуск"));
    // The command acts on the service at once: only for a user who may change the group.
    m_pCommand->setEnabled(m_bMayChange);
}

void CRoverCtrlPg::OnEngineCommand()
{
    // The method is public and can be called without the button, so the conditions that hide or
    // disable the button are checked again.
    if (!IsEngineControlAvailable() || !m_bMayChange || !m_pGpsDb || !m_pRover)
        return;
    // Held until the method returns, on every path, so it covers the boxes, the service calls and
    // the wait alike.
    CGpsDlg::CBusyMark busy;
    // The node is found again by these after every nested loop.
    const uint32_t nId = m_pRover->m_nID;
    // Phones and rovers are looked up by different functions, so the kind has to be remembered
    // together with the id.
    const bool bPhone = m_pRover->IsPhone();
    const QString strPassword = m_pRover->m_strPassword;
    CGpsDb* pDb = m_pGpsDb;
    // This is the lock as the page showed it when the button was pressed. The wording, the
    // command's argument and both later comparisons build on it, so it must not be refreshed on
    // the way.
    const bool bLocked = (m_info.State & CBaseRoverInfo::STATE_ENGINE_BLOCKED) != 0;
    const QString strCommandWord = bLocked ? QStringLiteral("разрешения") : QStringLiteral("запрета");

    CBaseRoverInfo fresh;
    {
        auto pInfo = std::make_shared<CBaseRoverInfo>();
        const std::optional<bool> bLoaded = RunAccountCall(*pDb, [nId, strPassword, pInfo](IAccountDb* pCopy) {
            QString error;
            return LoadFirmwareInfo(error, false, nId, strPassword, *pInfo, pCopy);
        });
        // The user gave up the wait before anything was sent; the page stays as it was.
        if (!bLoaded)
            return;
        if (!*bLoaded)
        {
            AfxMessageBox(QStringLiteral("Не удалось проверить регистрационные данные трекера. Управление невозможно"));
            UpdateEngineControls();
            return;
        }
        fresh = *pInfo;
    }
    const bool bFreshLocked = (fresh.State & CBaseRoverInfo::STATE_ENGINE_BLOCKED) != 0;
    if (bFreshLocked != bLocked)
    {
        // Another client changed the lock meanwhile.
        AfxMessageBox(QStringLiteral("Запуск двигателя уже %1").arg(LockWord(bFreshLocked)));
        // Taking over the fresh state turns the button round, so the next press starts from the
        // real lock.
        m_info = fresh;
        UpdateEngineControls();
        return;
    }
    // The question names the state after the command, hence !bLocked: an allowed start asks about
    // "запрещен". Any answer but Yes sends nothing.
    if (AfxMessageBox(QStringLiteral("В результате выполнения команды запуск двигателя будет %1. Вы действительно хотите "
                                     "отправить эту команду трекеру?")
                          .arg(LockWord(!bLocked)),
                      MB_YESNO) != IDYES)
        return;

    // Signed: a last message "in the future" counts as a tracker that is online; exactly 20 s
    // warns and sends without waiting.
    const CTime32 now = m_fnServerTime ? m_fnServerTime() : GetServerTime();
    const int32_t nSilence = (now - fresh.LastEpoch).GetTotalSeconds();
    const bool bSilent = nSilence >= 20;
    // A silence of 135 s is shown as 2 minutes 15 seconds. The box only informs; the command is
    // sent after it in any case.
    if (bSilent)
        AfxMessageBox(QStringLiteral("Последнее сообщение от трекера было получено %1 минут %2 секунд назад. Трекер может "
                                     "быть неактивен. Команда %3 запуска двигателя будет отправлена, когда трекер выйдет "
                                     "на связь.")
                          .arg(nSilence / 60)
                          .arg(nSilence % 60)
                          .arg(strCommandWord));
    {
        // The last value before pCopy is the wanted lock: 1 forbids the start, 0 allows it again.
        const EServiceWrite sent = RunAccountWrite(*pDb, [nId, bLocked](IAccountDb* pCopy) {
            QString error;
            return SendTrackerCommand(error, false, nId, c_wEngineCommand, bLocked ? 0 : 1, pCopy);
        });
        if (sent == EServiceWrite::NoAnswer)
        {
            // The service may have queued the command: the page shows the lock as the service
            // reports it when it is opened again.
            AfxMessageBox(c_strNoServiceAnswer);
            return;
        }
        if (sent != EServiceWrite::Done)
            return;
    }
    if (bSilent)
        return;

    // Twenty seconds for the service to hand the command over; the window keeps the main
    // window disabled and the busy mark held.
    CProgressWnd progress;
    progress.GoModal(QStringLiteral("Ожидание связи с трекером"));
    progress.SetRange(0, c_nWaitSteps, 1);
    progress.SetPos(0);
    {
        // Each tick moves the bar by one and pumps the progress window, so that Cancel is noticed.
        // Late ticks are not made up for, so the wait can last longer than the nominal time. The
        // lambda refers to locals of this block, and the connection ends with them.
        QEventLoop loop;
        QTimer timer;
        int nStep = 0;
        connect(&timer, &QTimer::timeout, &loop, [&] {
            progress.SetPos(++nStep);
            progress.PeekAndPump(true);
            if (progress.Cancelled() || nStep >= c_nWaitSteps)
                loop.quit();
        });
        timer.start(m_nWaitStepMs);
        loop.exec();
    }
    if (progress.Cancelled())
    {
        progress.DestroyWindow();
        AfxMessageBox(QStringLiteral("Ожидание связи с трекером прервано. Комманда будет отправлена трекеру, как только он "
                                     "выйдет на связь"));
        return;
    }
    // Events ran during the wait and the node may have been deleted, so the old m_pRover is not
    // used here. The cast gives both branches the same pointer type.
    CGpsRoverInfo* pRover = bPhone ? static_cast<CGpsRoverInfo*>(pDb->FindPhone(nId)) : pDb->FindRover(nId);
    if (!pRover)
    {
        progress.DestroyWindow();
        return;
    }
    {
        auto pInfo = std::make_shared<CBaseRoverInfo>();
        // The password is taken from the node just found, as it may have been changed during the
        // wait.
        const std::optional<bool> bLoaded =
            RunAccountCall(*pDb, [nId, strNow = pRover->m_strPassword, pInfo](IAccountDb* pCopy) {
                QString error;
                return LoadFirmwareInfo(error, false, nId, strNow, *pInfo, pCopy);
            });
        // The wait pumped events: the node is found again.
        pRover = bPhone ? static_cast<CGpsRoverInfo*>(pDb->FindPhone(nId)) : pDb->FindRover(nId);
        if (!bLoaded || !pRover)
        {
            progress.DestroyWindow();
            return;
        }
        if (!*bLoaded)
        {
            progress.DestroyWindow();
            AfxMessageBox(QStringLiteral("Не удалось проверить регистрационные данные трекера."));
            return;
        }
        fresh = *pInfo;
    }
    // A lock that still equals the one before the command means that it has not taken effect yet.
    // For example, after a command to forbid, a state that still allows the start brings this box.
    // If the lock has changed, the updated controls are the only answer.
    if (((fresh.State & CBaseRoverInfo::STATE_ENGINE_BLOCKED) != 0) == bLocked)
        AfxMessageBox(QStringLiteral("За истекший период трекер на связь не вышел. Комманда %1 запуска двигателя будет "
                                     "отправлена, когда трекер выйдет на связь.")
                          .arg(strCommandWord));
    m_pRover = pRover;
    m_info = fresh;
    UpdateEngineControls();
    progress.DestroyWindow();
}

// ---- data overview

CRoverDataPg::CRoverDataPg() : CPropertyPage(QStringLiteral("Данные"))
{
    auto* pLayout = new QVBoxLayout(this);
    m_pFiles = new QTableWidget(this);
    m_pFiles->setObjectName(QStringLiteral("files"));
    m_pFragments = new QTableWidget(this);
    m_pFragments->setObjectName(QStringLiteral("fragments"));
    // Both tables only display: cells cannot be edited and a click selects the whole row.
    for (QTableWidget* p : {m_pFiles, m_pFragments})
    {
        p->setEditTriggers(QAbstractItemView::NoEditTriggers);
        p->verticalHeader()->hide();
        p->setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    pLayout->addWidget(m_pFiles, 1);
    pLayout->addWidget(m_pFragments, 2);
}

void CRoverDataPg::SetNode(CGpsDb* pGpsDb, CGpsRoverInfo* pRover)
{
    m_pGpsDb = pGpsDb;
    m_pRover = pRover;
}

bool CRoverDataPg::OnInitDialog()
{
    const bool bResult = CPropertyPage::OnInitDialog();
    CWaitCursor wait;
    // Columns are removed along with the rows, since the code below inserts them anew each time
    // and a second run would double them.
    for (QTableWidget* p : {m_pFiles, m_pFragments})
    {
        p->setRowCount(0);
        p->setColumnCount(0);
    }
    int nColumn = 0;
    for (const char* psz : {"Файл", "Начало сооб", "Конец сооб", "Начало топл", "Конец топл"})
        InsertListColumn(m_pFiles, QString::fromUtf8(psz), nColumn++);
    nColumn = 0;
    for (const char* psz : {"Файл", "Начало", "Конец", "Сообщ."})
        InsertListColumn(m_pFragments, QString::fromUtf8(psz), nColumn++);
    // Checked after the columns are made, so a page without a node still shows its headings above
    // empty tables.
    if (!m_pRover)
        return bResult;

    // The times a data file holds before its first record.
    auto timeText = [](CTime32 t) {
        return t == CGpsRoverFile::EmptyFirstTime() || t == CGpsRoverFile::EmptyLastTime() ? QStringLiteral("-")
                                                                                              : FormatTime(t);
    };
    std::vector<CGpsRoverFile::CContDataFrag> aFrags;
    // Adds one row to the file table, its columns matching the headings above. Using rowCount() as
    // the row appends, and the row that SetListItem returns takes the remaining cells. Fragments
    // go into the one aFrags that all files share and are written to the second table after the
    // last file.
    auto addFile = [&](CGpsRoverFile& file) {
        const QString strName = GetFileBaseName(file.GetPath());
        const int nRow = SetListItem(m_pFiles, m_pFiles->rowCount(), 0, strName);
        SetListItem(m_pFiles, nRow, 1, timeText(file.FirstTime()));
        SetListItem(m_pFiles, nRow, 2, timeText(file.LastTime()));
        SetListItem(m_pFiles, nRow, 3, timeText(file.FirstFuelTime()));
        SetListItem(m_pFiles, nRow, 4, timeText(file.LastFuelTime()));
        file.GetDataFragments(strName, aFrags);
    };

    QString strDataDir;
    // The node's own database decides the folder, and the tracking database is asked only when the
    // node has none. If the folder stays empty, the archive search is skipped and just the current
    // file is listed.
    if (IGpsNodeDb* pNodeDb = m_pRover->GetDb())
        strDataDir = pNodeDb->GetDataDir();
    else if (m_pGpsDb)
        strDataDir = m_pGpsDb->GetDataDir();
    QStringList archives;
    if (!strDataDir.isEmpty())
        CGpsRoverFile::getArchFiles(strDataDir, int32_t(m_pRover->m_nID), m_pRover->IsPhone(), archives, true);
    for (const QString& path : archives)
    {
        // An archive that does not open is left out.
        try
        {
            CGpsRoverFile file(path);
            if (file.OpenForReading())
                addFile(file);
        }
        catch (const CFileException&)
        {
        }
        catch (const CArchiveException&)
        {
        }
    }
    // The current file comes after the archives, so its row is the last one. It is the node's own
    // object and is used in place, not opened again.
    if (CGpsRoverFile* pFile = m_pRover->GetFile())
        addFile(*pFile);

    for (const CGpsRoverFile::CContDataFrag& frag : aFrags)
    {
        const int nRow = SetListItem(m_pFragments, m_pFragments->rowCount(), 0, frag.strLabel);
        SetListItem(m_pFragments, nRow, 1, frag.tBegin.Format("%d.%m.%y"));
        SetListItem(m_pFragments, nRow, 2, frag.tEnd.Format("%d.%m.%y"));
        SetListItem(m_pFragments, nRow, 3, QString::number(frag.nEpochs));
    }
    // Done after filling, because the widths are measured from the cells present at this moment.
    m_pFiles->resizeColumnsToContents();
    m_pFragments->resizeColumnsToContents();
    return bResult;
}
