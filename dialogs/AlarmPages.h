#pragma once
// The alarm set-up pages: which vehicles and trackers an alarm watches (CRoverSelPg), which
// control points and areas and how long outside or inside (CCtrlPtSelPg), the temperature
// sensor and bounds (CTempAlarmPg), and the alarm's name and e-mail channels (CAlarmChanPg, with
// the nested "Сообщение" wizard of CChanTypePg and CMailChanPg). The tree panel's alarm commands
// put them on a wizard ("Новое уведомление") or a property sheet:
//
//     CRoverSelPg rovers;  rovers.m_pDb = pDb;  rovers.m_pAlarm = pAlarm;  rovers.m_bNew = true;
//     CAlarmChanPg chans;  chans.m_pDb = pDb;   chans.m_pAlarm = pAlarm;
//     sheet.AddPage(&rovers); ... sheet.AddPage(&chans);
//
// A page writes its values into the alarm only when it is left successfully; once that changes
// the alarm, the alarm's kept bytes of a damaged load are dropped so that it is written as
// edited. Channels are registered and deleted on the service at once (account commands 11 and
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

    CTreeCtrlEx* GetTree() const { return m_Tree; }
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

    CTreeCtrlEx* m_Tree;
};

class CRoverSelPg : public CAlarmTreePage
{
    Q_OBJECT
public:
    CRoverSelPg();

    bool OnInitDialog() override;
    bool OnKillActive() override;

    void CollectRovers() { CollectIds(m_RoverRoot, m_RoverIds); }
    void CollectPhones() { CollectIds(m_PhoneRoot, m_PhoneIds); }

    CGpsDb* m_pDb = nullptr;
    std::vector<uint32_t> m_RoverIds;
    std::vector<uint32_t> m_PhoneIds;
    CGpsAbstractAlarm* m_pAlarm = nullptr;
    bool m_bNew = false;
    CTreeCursor m_RoverRoot;  // "Все группы ТС"
    CTreeCursor m_PhoneRoot;  // "Все группы ТП"

protected:
    void OnTimer() override;
};

class CCtrlPtSelPg : public CAlarmTreePage
{
    Q_OBJECT
public:
    CCtrlPtSelPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

    void CollectCtrls() { CollectIds(m_CtrlRoot, m_CtrlIds); }

    CGpsDb* m_pDb = nullptr;
    std::vector<uint32_t> m_CtrlIds;
    CGpsAreaAlarm* m_pAlarm = nullptr;
    bool m_bNew = false;
    double m_dInsideMin = 1.0;
    double m_dOutsideMin = 1.0;
    CTreeCursor m_CtrlRoot;  // "Все группы КТ"

protected:
    void OnTimer() override;

private:
    QLineEdit* m_pOutside;  // 1114
    QLineEdit* m_pInside;   // 1115
};

class CTempAlarmPg : public CPropertyPage
{
    Q_OBJECT
public:
    CTempAlarmPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

    CGpsTemperatureAlarm* m_pAlarm = nullptr;
    float m_fLower = 0;
    float m_fUpper = 0;
    QComboBox* m_Sensor;  // 1134, sorted; item data 1..8

private:
    QLineEdit* m_pLower;  // 1132
    QLineEdit* m_pUpper;  // 1133
};

class CAlarmChanPg : public CPropertyPage
{
    Q_OBJECT
public:
    CAlarmChanPg();
    ~CAlarmChanPg() override;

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

    CGpsDb* m_pDb = nullptr;
    CGpsAbstractAlarm* m_pAlarm = nullptr;
    QTableWidget* m_List;  // 1116
    QString m_strName;

private:
    void AddRow(CAlarmChannel* pChannel);
    void SizeColumns();
    // Puts back on the service (and in the alarm) what this run changed; reports failures.
    void UndoChannelChanges();

    QLineEdit* m_pName;  // 1036
    QPushButton* m_pAdd;     // 1119
    QPushButton* m_pDelete;  // 1117
    // What this run of the sheet did on the service: the ids of the channels it added, and
    // copies of those it deleted.
    std::vector<GUID> m_added;
    std::vector<std::unique_ptr<CAlarmChannel>> m_deleted;
};

class CChanTypePg : public CPropertyPage
{
    Q_OBJECT
public:
    CChanTypePg();
    void DoDataExchange(CDataExchange* pDX) override;

    int m_nType = 0;  // 0 "Электронная почта"

private:
    QButtonGroup* m_pGroup;  // 1119, 1120
};

class CMailChanPg : public CPropertyPage
{
    Q_OBJECT
public:
    CMailChanPg();
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnSetActive() override;
    bool OnKillActive() override;

    QString m_strAddress;

private:
    QLineEdit* m_pAddress;  // 1013
};
