/*
 * Creates, edits and deletes alarms in the account's database and sends the whole alarm database
 * to the service. A command takes the current node from the frame, runs its sheet or question,
 * then looks the node up again by key, because it may be gone after a modal run. Properties are
 * edited on a clone and copied back on OK; a new alarm belongs to the command until its set takes
 * it. An added alarm is uploaded before it is saved and withdrawn on failure, while an edit or a
 * deletion is saved first and stands even when the upload fails.
 */
#include "commands/AlarmCommands.h"

#include "account/ControlCommands.h"
#include "account/GpsDbAccount.h"
#include "alarms/GpsAbstractAlarm.h"
#include "alarms/GpsAlarmSet.h"
#include "dialogs/AlarmPages.h"
#include "dialogs/PropertySheet.h"
#include "commands/TreeCommandFrame.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsDb.h"
#include "ui/ServiceWait.h"
#include "ui/WaitCursor.h"

#include <algorithm>

namespace {

// Only addresses are compared and pAlarm is not dereferenced, so it may be asked about an alarm
// that has been deleted meanwhile.
bool HoldsAlarm(const CGpsAlarmSet& set, const CGpsAbstractAlarm* pAlarm)
{
    return std::any_of(set.m_aAlarms.begin(), set.m_aAlarms.end(), [pAlarm](const auto& p) { return p.get() == pAlarm; });
}

// The alarm, its set and its item, found again after a modal run; false when one of them went.
bool RefindAlarm(CTreeCommandFrame& frame, const CNodeKey& setKey, const CGpsAbstractAlarm* pAlarm,
                 CTreeCursor* pItem)
{
    CGpsNode* pSet = nullptr;
    CTreeCursor setItem;
    // The cast relies on the caller having made setKey from a GPSNODE_ALARMSET node. Membership is
    // tested before the item is searched, so a stale pointer ends here.
    if (!frame.Refind(setKey, &pSet, &setItem) || !HoldsAlarm(*static_cast<CGpsAlarmSet*>(pSet), pAlarm))
        return false;
    *pItem = setItem.FindByData(const_cast<CGpsAbstractAlarm*>(pAlarm));
    return bool(*pItem);
}

// The alarm takes every value of the edited copy (the class's own assignment).
void TakeOver(CGpsAbstractAlarm& alarm, const CGpsAbstractAlarm& copy)
{
    CGpsNode* pParent = alarm.m_pParent;
    // The kind selects the derived class because assigning through the base reference would copy
    // only the base part. Both objects must be of the same kind, as a clone and its source are. An
    // alarm of another kind is left untouched, its kept levels included.
    switch (alarm.m_nKind)
    {
    case GPSNODE_AREAALARM:
        static_cast<CGpsAreaAlarm&>(alarm) = static_cast<const CGpsAreaAlarm&>(copy);
        break;
    case GPSNODE_TEMPERATUREALARM:
        static_cast<CGpsTemperatureAlarm&>(alarm) = static_cast<const CGpsTemperatureAlarm&>(copy);
        break;
    case GPSNODE_BUTTONALARM:
        static_cast<CGpsButtonAlarm&>(alarm) = static_cast<const CGpsButtonAlarm&>(copy);
        break;
    default:
        return;
    }
    // The alarm stays in the set that owns it, whatever parent the copy carried.
    alarm.m_pParent = pParent;
    // What was read of a damaged alarm is written as edited from now on.
    alarm.DropKeptLevels();
}

// The pages of an alarm's sheet: its vehicles, then its control areas or temperatures by its
// kind, then its channels.
struct CAlarmSheetPages
{
    // bNew reaches only the vehicle and control-area pages; the channel and temperature pages are
    // set up alike for new and existing alarms.
    CAlarmSheetPages(CGpsDb* pDb, CGpsAbstractAlarm* pAlarm, bool bNew) : nKind(pAlarm->m_nKind)
    {
        rovers.SetAlarm(pDb, pAlarm, bNew);
        channels.SetAlarm(pDb, pAlarm);
        if (nKind == GPSNODE_AREAALARM)
            controls.SetAlarm(pDb, static_cast<CGpsAreaAlarm*>(pAlarm), bNew);
        else if (nKind == GPSNODE_TEMPERATUREALARM)
            temperature.SetAlarm(static_cast<CGpsTemperatureAlarm*>(pAlarm));
    }
    // The sheet gets the addresses of the members, so this struct must live until DoModal has
    // returned. An area alarm gives three pages; a button alarm gives two, the vehicles and the
    // channels.
    void AddTo(CPropertySheet& sheet)
    {
        sheet.AddPage(&rovers);
        if (nKind == GPSNODE_AREAALARM)
            sheet.AddPage(&controls);
        else if (nKind == GPSNODE_TEMPERATUREALARM)
            sheet.AddPage(&temperature);
        sheet.AddPage(&channels);
    }

    GpsNodeKind nKind;
    CRoverSelPg rovers;
    CCtrlPtSelPg controls;
    CTempAlarmPg temperature;
    CAlarmChanPg channels;
};

}  // namespace

bool CAlarmCommands::Upload()
{
    CGpsDb* pDb = m_frame.Db();
    // The text is not handed on: callers learn only of success or failure and show their own
    // message.
    QString error;
    CWaitCursor wait;
    return UploadAlarmDb(error, false, pDb);
}

void CAlarmCommands::OnAddAreaAlarm()
{
    AddAlarm(GPSNODE_AREAALARM);
}

void CAlarmCommands::OnAddTemperatureAlarm()
{
    AddAlarm(GPSNODE_TEMPERATUREALARM);
}

void CAlarmCommands::OnAddButtonAlarm()
{
    AddAlarm(GPSNODE_BUTTONALARM);
}

// Gets an id from the service first, then runs the wizard on an alarm that no set holds yet. Until
// the push into the set, any return simply frees it.
void CAlarmCommands::AddAlarm(int nKind)
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor setItem;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ALARMSET}, &setItem);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    // Taken before the first wait, while the node is certainly there; the later lookups go by this
    // key and not by the pointer.
    const CNodeKey key = CNodeKey::Of(pNode);
    std::unique_ptr<CGpsAbstractAlarm> pAlarm;
    if (nKind == GPSNODE_AREAALARM)
        pAlarm = std::make_unique<CGpsAreaAlarm>();
    else if (nKind == GPSNODE_TEMPERATUREALARM)
        pAlarm = std::make_unique<CGpsTemperatureAlarm>();
    else
        pAlarm = std::make_unique<CGpsButtonAlarm>();

    long nId = 0;
    {
        // The call works on a copy of the account's database, and the lambda shares its ownership,
        // so the copy lasts as long as the call needs it whatever happens to the original.
        const std::shared_ptr<CAccountDbCopy> pCopy = CopyAccountDb(*pDb);
        const std::optional<long> nNew = RunServiceCall<long>([pCopy] {
            QString error;
            return NewAlarmAddress(error, pCopy.get());
        });
        // An empty result means that the call delivered no id, and an id of 0 or less is refused
        // below. Either way the command ends without a message of its own.
        if (!nNew)
            return;
        nId = *nNew;
    }
    if (nId <= 0)
        return;
    // The wait pumped events: the set and the database are found again.
    pDb = m_frame.Db();
    if (!pDb || !m_frame.Refind(key, &pNode, &setItem))
        return;
    pAlarm->m_nID = uint32_t(nId);

    CPropertySheet sheet(QStringLiteral("Новое уведомление"), &m_frame.Panel());
    sheet.SetWizardMode();
    CAlarmSheetPages pages(pDb, pAlarm.get(), true);
    pages.AddTo(sheet);
    // In wizard mode the sheet confirms with ID_WIZFINISH, not with IDOK as the properties sheet
    // does.
    if (sheet.DoModal() != ID_WIZFINISH)
        return;
    if (!m_frame.Refind(key, &pNode, &setItem))
        return;
    auto* pSet = static_cast<CGpsAlarmSet*>(pNode);
    // The raw pointer is kept because pAlarm is null after the move, while the alarm is still
    // needed for the withdrawal and for its tree item.
    CGpsAbstractAlarm* pAdded = pAlarm.get();
    pAdded->m_pParent = pSet;
    pSet->m_aAlarms.push_back(std::move(pAlarm));
    // Uploading comes before saving, so that a refused alarm is out of the set again before this
    // command would write it.
    if (!Upload())
    {
        // The service does not know it: it does not stay.
        auto it = std::find_if(pSet->m_aAlarms.begin(), pSet->m_aAlarms.end(),
                               [pAdded](const auto& p) { return p.get() == pAdded; });
        if (it != pSet->m_aAlarms.end())
            pSet->m_aAlarms.erase(it);
        m_frame.Message(QStringLiteral("Не удалось зарегистрировать уведомление на сервере."));
        return;
    }
    m_frame.Save(false);
    if (!m_frame.Refind(key, &pNode, &setItem))
        return;
    m_frame.ShowAddedChild(pAdded, setItem);
}

// Edits a clone, so cancelling the sheet leaves the alarm as it was. The parent must be an alarm
// set, since the alarm is found again through that set's key.
void CAlarmCommands::OnAlarmProperties()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode =
        m_frame.CurNode({GPSNODE_AREAALARM, GPSNODE_TEMPERATUREALARM, GPSNODE_BUTTONALARM}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb || !pNode->m_pParent || pNode->m_pParent->m_nKind != GPSNODE_ALARMSET)
        return;
    auto* pAlarm = static_cast<CGpsAbstractAlarm*>(pNode);
    const CNodeKey setKey = CNodeKey::Of(pAlarm->m_pParent);
    std::unique_ptr<CGpsAbstractAlarm> pCopy = pAlarm->CloneAlarm(pDb, pAlarm->m_pParent);
    if (!pCopy)
        return;
    const GpsNodeKind nKind = pAlarm->m_nKind;
    const QString caption = nKind == GPSNODE_AREAALARM          ? QStringLiteral("Уведомление (области)")
                            : nKind == GPSNODE_TEMPERATUREALARM ? QStringLiteral("Уведомление (температуры)")
                                                                : QStringLiteral("Уведомление (тревожной кнопки)");
    CPropertySheet sheet(caption, &m_frame.Panel());
    CAlarmSheetPages pages(pDb, pCopy.get(), false);
    pages.AddTo(sheet);
    if (sheet.DoModal() != IDOK)
        return;
    // If the alarm or its set went while the sheet was open, the edit is dropped silently together
    // with the clone.
    if (!RefindAlarm(m_frame, setKey, pAlarm, &item))
        return;
    TakeOver(*pAlarm, *pCopy);
    pCopy.reset();
    m_frame.Save(false);
    item.SetText(pAlarm->GetName());
    if (!Upload())
        m_frame.Message(QStringLiteral("Не удалось сохранить уведомление на сервере."));
}

void CAlarmCommands::OnDeleteAlarm()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode(
        {GPSNODE_UNKNOWNALARM, GPSNODE_AREAALARM, GPSNODE_TEMPERATUREALARM, GPSNODE_BUTTONALARM}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb || !pNode->m_pParent || pNode->m_pParent->m_nKind != GPSNODE_ALARMSET)
        return;
    // An alarm of an unknown kind can be deleted too, though it has no properties command.
    auto* pAlarm = static_cast<CGpsAbstractAlarm*>(pNode);
    const CNodeKey setKey = CNodeKey::Of(pAlarm->m_pParent);
    if (!m_frame.AskYes(QStringLiteral("Удалить уведомление '%1'?").arg(pAlarm->m_strName)))
        return;
    if (!RefindAlarm(m_frame, setKey, pAlarm, &item))
        return;
    CGpsTreeView& view = m_frame.View();
    // The view must not keep a cursor to an item that is about to be deleted.
    if (view.m_curItem == item)
        view.m_curItem = {};
    // The item goes before the alarm, because the item's data is the alarm's address.
    m_frame.Tree()->DeleteItem(item.GetItem());
    pDb->DeleteAlarm(pAlarm);
    m_frame.Save(false);
    if (!Upload())
        m_frame.Message(QStringLiteral("Не удалось сохранить уведомления на сервере."));
}

// Only an empty set can go, so there is no question to ask; with no modal run before the deletion,
// the node needs no second lookup.
void CAlarmCommands::OnDeleteAlarmSet()
{
    CTreeCommandFrame::CCommand busy;
    CTreeCursor item;
    CGpsNode* pNode = m_frame.CurNode({GPSNODE_ALARMSET}, &item);
    CGpsDb* pDb = m_frame.Db();
    if (!pNode || !pDb)
        return;
    auto* pSet = static_cast<CGpsAlarmSet*>(pNode);
    if (!pSet->m_aAlarms.empty())
    {
        m_frame.Message(QStringLiteral("Прежде чем удалять группу уведомлений необходимо удалить все уведомления из группы"));
        return;
    }
    CGpsTreeView& view = m_frame.View();
    if (view.m_curItem == item)
        view.m_curItem = {};
    bool bSent = true;
    {
        // The block ends the wait cursor before a failure message can open.
        CWaitCursor wait;
        m_frame.Tree()->DeleteItem(item.GetItem());
        pDb->DeleteAlarmSet(pSet);
        m_frame.Save(false);
        bSent = Upload();
    }
    if (!bSent)
        m_frame.Message(QStringLiteral("Не удалось сохранить уведомления на сервере."));
}
