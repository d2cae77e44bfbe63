#pragma once
// The alarm set-up pages: which vehicles and trackers an alarm watches (CRoverSelPg), which
// control points and areas and how long outside or inside (CCtrlPtSelPg), the temperature
// sensor and bounds (CTempAlarmPg), and the alarm's name and e-mail channels (CAlarmChanPg, with
// the nested "Сообщение" wizard of CChanTypePg and CMailChanPg). The tree panel's alarm commands
// put them on a wizard ("Новое уведомление") or a property sheet:
//
//     CRoverSelPg rovers;  rovers.SetAlarm(pDb, pAlarm, true);
//     CAlarmChanPg chans;  chans.SetAlarm(pDb, pAlarm);
//     sheet.AddPage(&rovers); ... sheet.AddPage(&chans);
//
// The alarm is what these pages edit: each reads its part when it opens and writes its Values
// into the alarm only when it is left successfully; once that changes the alarm, the alarm's
// kept bytes of a damaged load are dropped so that it is written as edited. Channels are registered and deleted on the service at once (account commands 11 and
// 12); when the sheet ends with Cancel, the channel page takes back on the service what it did
// (deletes the channels it added, registers again those it deleted) and reports what failed.
// UI thread only.

#include "alarms/AlarmChannel.h"
#include "dialogs/PropertySheet.h"
#include "ui/TreeCursor.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CGpsAbstractAlarm;
class CGpsAreaAlarm;
class CGpsDb;
class CGpsNode;
class CGpsTemperatureAlarm;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QTableWidget;

// What the two tree pages share: the check-box tree (control 1048) with the tracking tree's
// images and node painting, and its click rules.
class CAlarmTreePage : public CPropertyPage
{
    Q_OBJECT
public:
    // State images of the check boxes.
    enum { STATE_NONE = 0, STATE_UNCHECKED = 1, STATE_CHECKED = 2, STATE_PARTLY = 3 };

    // A click on an item's check box, as the tree's own click handler runs it.
    void OnClickItem(QTreeWidgetItem* hItem);

protected:
    CAlarmTreePage(const QString& strCaption, const QString& strLabel);
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override;
    // Collects the checked ids again after a click.
    virtual void OnTimer() = 0;

    void SetUpImages();
    // A root item (no node) with its groups and their children, checked as isChecked says.
    CTreeCursor AddRoot(const QString& strText, const std::vector<CGpsNode*>& groups, int nChildImage,
                        const std::function<bool(const CGpsNode*)>& isChecked);
    // The ids of the checked children two levels below the root, in tree order.
    static void CollectIds(const CTreeCursor& root, std::vector<uint32_t>& ids);

    CTreeCtrlEx* m_Tree;  // "tree"
};

class CRoverSelPg : public CAlarmTreePage
{
    Q_OBJECT
public:
    // The ids ticked in the tree (vehicles under the first root, trackers under the second).
    struct Values
    {
        std::vector<uint32_t> roverIds;
        std::vector<uint32_t> phoneIds;
    };

    CRoverSelPg();

    // The alarm edited and the database whose groups the tree shows. A new alarm starts with
    // what the map shows, an existing one with its own ids.
    void SetAlarm(CGpsDb* pDb, CGpsAbstractAlarm* pAlarm, bool bNew = false);
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    bool OnKillActive() override;

    void CollectRovers() { CollectIds(m_RoverRoot, m_values.roverIds); }
    void CollectPhones() { CollectIds(m_PhoneRoot, m_values.phoneIds); }

protected:
    void OnTimer() override;

private:
    Values m_values;
    CGpsDb* m_pDb = nullptr;
    CGpsAbstractAlarm* m_pAlarm = nullptr;
    bool m_bNew = false;
    CTreeCursor m_RoverRoot;  // "Все группы ТС"
    CTreeCursor m_PhoneRoot;  // "Все группы ТП"
};

class CCtrlPtSelPg : public CAlarmTreePage
{
    Q_OBJECT
public:
    // The control points and areas ticked and the minutes outside or inside before a message.
    struct Values
    {
        std::vector<uint32_t> ctrlIds;
        double dInsideMin = 1.0;
        double dOutsideMin = 1.0;
    };

    CCtrlPtSelPg();

    // The alarm edited and the database whose control sets the tree shows. A new alarm starts
    // with the controls the map shows, an existing one with its own.
    void SetAlarm(CGpsDb* pDb, CGpsAreaAlarm* pAlarm, bool bNew = false);
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

    void CollectCtrls() { CollectIds(m_CtrlRoot, m_values.ctrlIds); }

protected:
    void OnTimer() override;

private:
    Values m_values;
    CGpsDb* m_pDb = nullptr;
    CGpsAreaAlarm* m_pAlarm = nullptr;
    bool m_bNew = false;
    CTreeCursor m_CtrlRoot;  // "Все группы КТ"

    QLineEdit* m_pOutside;
    QLineEdit* m_pInside;
};

class CTempAlarmPg : public CPropertyPage
{
    Q_OBJECT
public:
    // The bounds; the sensor is the list's choice.
    struct Values
    {
        float fLower = 0;
        float fUpper = 0;
    };

    CTempAlarmPg();

    // The alarm edited.
    void SetAlarm(CGpsTemperatureAlarm* pAlarm) { m_pAlarm = pAlarm; }
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    Values m_values;
    CGpsTemperatureAlarm* m_pAlarm = nullptr;

    QComboBox* m_Sensor;  // "sensor", sorted; item data 1..8
    QLineEdit* m_pLower;
    QLineEdit* m_pUpper;
};

class CAlarmChanPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        QString strName;  // the alarm's
    };

    CAlarmChanPg();
    ~CAlarmChanPg() override;

    // The alarm edited, whose channels are registered and deleted through pDb.
    void SetAlarm(CGpsDb* pDb, CGpsAbstractAlarm* pAlarm);
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnSetActive() override;
    bool OnKillActive() override;
    void OnCancel() override;
    void OnOK() override;

    // "Добавить": the nested wizard, then the new channel registered (command 11).
    void OnAddChannel();
    // "Удалить": the first selected row's channel deleted on the service (command 12).
    void OnDeleteChannel();

private:
    void AddRow(CAlarmChannel* pChannel);
    void SizeColumns();
    // Puts back on the service (and in the alarm) what this run changed; reports failures.
    void UndoChannelChanges();
    // Sends again the channel commands of earlier runs that got no answer; the alarm keeps
    // what the answers say the service holds.
    void SettleChannels();

    Values m_values;
    CGpsDb* m_pDb = nullptr;
    CGpsAbstractAlarm* m_pAlarm = nullptr;

    QTableWidget* m_List;  // "list"
    QLineEdit* m_pName;
    QPushButton* m_pAdd;
    QPushButton* m_pDelete;
    // What this run of the sheet did on the service: the ids of the channels it added, and
    // copies of those it deleted.
    std::vector<GUID> m_added;
    std::vector<std::unique_ptr<CAlarmChannel>> m_deleted;
};

class CChanTypePg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        int nType = 0;  // 0 "Электронная почта"
    };

    CChanTypePg();

    const Values& GetValues() const { return m_values; }

    void DoDataExchange(CDataExchange* pDX) override;

private:
    Values m_values;
    QButtonGroup* m_pGroup;
};

class CMailChanPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        QString strAddress;
    };

    CMailChanPg();

    const Values& GetValues() const { return m_values; }

    void DoDataExchange(CDataExchange* pDX) override;
    bool OnSetActive() override;
    bool OnKillActive() override;

private:
    Values m_values;
    QLineEdit* m_pAddress;
};
