#pragma once
// The pages of the vehicle and personal-tracker sheets: registration (with the password
// dialog), display and parameters. Each shows and edits its Values: the owner hands them over
// (or LoadRoverPages does it from a node), runs the sheet and, after OK, takes them back
// (StoreRoverPages) and only then changes the tracking database.
//
//     CPropertySheet sheet(QStringLiteral("Транспортное средство"));
//     CRegRoverPg reg; CRoverNamePg name; CRoverParamsPg params;
//     reg.SetDb(pDb); reg.SetNode(pRover, bMayChange);
//     LoadRoverPages(*pRover, &reg, &name, &params);
//     sheet.AddPage(&reg); sheet.AddPage(&name); sheet.AddPage(&params);
//     if (sheet.DoModal() == IDOK && bMayChange) StoreRoverPages(*pRover, &reg, &name, &params);
//
// The registration page and its password dialog call the service at once (under a wait
// cursor); everything else takes effect only through the owner's copy.

#include "core/Colors.h"
#include "dialogs/Dialog.h"
#include "dialogs/PropertySheet.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>

class CColourPicker;
class CGpsDb;
class CGpsFirmInfo;
class CGpsRoverInfo;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CNewPswDlg : public CDialog
{
    Q_OBJECT
public:
    // The password of tracker nId (a vehicle's or a personal tracker's) is changed through pGpsDb
    // (null: no call is made and the change fails).
    CNewPswDlg(CGpsDb* pGpsDb, uint32_t nId, bool bVehicle, QWidget* pParent = nullptr);

    void DoDataExchange(CDataExchange* pDX) override;
    // Trims, checks and changes the password on the service; stays open on any failure.
    void OnOK() override;

    uint32_t GetId() const { return m_nId; }
    // After IDOK: the new password as the service holds it (trimmed).
    const QString& GetNewPassword() const { return m_strNewPassword; }

private:
    QString m_strNewPassword;
    QString m_strOldPassword;
    QString m_strConfirm;
    uint32_t m_nId;
    CGpsDb* m_pGpsDb;
    bool m_bVehicle;

    QLineEdit* m_pNew;
    QLineEdit* m_pOld;
    QLineEdit* m_pConfirm;
};

class CRegRoverPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        uint32_t nId = 0;
        QString strPassword;
        bool bVehicle = true;  // a vehicle's tracker, else a personal tracker
    };

    CRegRoverPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // The database the service is asked through (null: every check fails).
    void SetDb(CGpsDb* pGpsDb) { m_pGpsDb = pGpsDb; }
    // The properties of an existing node: the number stays, the password may be changed on the
    // service (only with bMayChange, the right to change the group).
    void SetNode(CGpsRoverInfo* pRover, bool bMayChange = true);
    // A new node: the number is typed and checked; fnRefuseDuplicate (optional) refuses, with
    // its message, a number the account holds as the other kind.
    void SetNew(std::function<bool(uint32_t)> fnRefuseDuplicate = {});

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    // Asks the service whether id and password are valid (the status line tells).
    bool RegisterOnServer();
    // The password dialog; after OK the page's and the node's password at once.
    void OnChangePassword();
    // A change of this tracker's password that got no answer: asks the service which password
    // it holds; true when the new one (the page and the node take it).
    bool ReadBackPassword();

    Values m_values;
    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;  // null for a new node
    bool m_bNew = false;
    bool m_bMayChange = true;
    std::function<bool(uint32_t)> m_fnRefuseDuplicate;

    QLineEdit* m_pId;
    QLineEdit* m_pPassword;
    QLabel* m_pStatus;
    QPushButton* m_pChangePassword;
};

class CRoverNamePg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        QString strName;
        int32_t nShowEpochs = 6;
        QString strComment;
        COLORREF crColour = 0xFFFFFF;  // 0xFFFFFF: not chosen yet
        bool bVehicle = true;  // a vehicle, else a personal tracker (its default name)
        int32_t nMaxEpochInterval = 20;
    };

    CRoverNamePg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    // Completes the values for a node just created in pGroup (the node already in it): the
    // default name and colour.
    void SetDefaults(uint32_t nId, const CGpsFirmInfo* pGroup);

private:
    Values m_values;

    QLineEdit* m_pName;
    QLineEdit* m_pShowEpochs;
    QPlainTextEdit* m_pComment;
    CColourPicker* m_pColour;
    QLineEdit* m_pMaxInterval;
};

class CRoverParamsPg : public CPropertyPage
{
    Q_OBJECT
public:
    struct Values
    {
        bool bWatchSpeed = false;
        double dMaxSpeed = std::numeric_limits<double>::quiet_NaN();  // km/h; NaN: not watched
        double dRunCorrection = 0.0;  // percent
        double dMinFilPerc = 15.0;
        double dMinDisPerc = 17.0;
        double dTankVolume = std::numeric_limits<double>::quiet_NaN();  // litres; NaN: unknown
        bool bRoundFills = false;
        int16_t nRoundFillsUpTo = 5;
        bool bDetectFuelBreaks = true;
        bool bTankVolumeAuto = true;
        bool bDetectDisOnStop = true;
        double dEngineHoursCorrection = 0.0;  // hours
    };

    CRoverParamsPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;

private:
    void UpdateControls();
    void UpdateFuelLitres();

    Values m_values;
    // The edits' texts: an empty speed or volume is no number.
    QString m_strMaxSpeed;
    QString m_strTankVolume;
    bool m_bLoading = false;

    QCheckBox* m_pWatchSpeed;
    QLineEdit* m_pRunCorrection;
    QLineEdit* m_pMaxSpeed;
    QLineEdit* m_pMinFil;
    QLineEdit* m_pMinDis;
    QLabel* m_pMinFilLitres;
    QLabel* m_pMinDisLitres;
    QLineEdit* m_pTankVolume;
    QCheckBox* m_pRoundFills;
    QLineEdit* m_pRoundStep;
    QCheckBox* m_pDetect;
    QCheckBox* m_pTankAuto;
    QCheckBox* m_pDisOnStop;
    QLineEdit* m_pEngineHours;
};

// The node's fields as each page shows them, and the pages' values back into the node.
CRegRoverPg::Values RegValuesOf(const CGpsRoverInfo& rover);
CRoverNamePg::Values NameValuesOf(const CGpsRoverInfo& rover);
CRoverParamsPg::Values ParamsValuesOf(const CGpsRoverInfo& rover);
void StoreNameValues(CGpsRoverInfo& rover, const CRoverNamePg::Values& values);
void StoreParamsValues(CGpsRoverInfo& rover, const CRoverParamsPg::Values& values);

// The node's fields into the pages (null pages are skipped) for a properties sheet.
void LoadRoverPages(const CGpsRoverInfo& rover, CRegRoverPg* pReg, CRoverNamePg* pName, CRoverParamsPg* pParams);
// The pages' values into the node after OK (null pages are skipped).
void StoreRoverPages(CGpsRoverInfo& rover, const CRegRoverPg* pReg, const CRoverNamePg* pName,
                     const CRoverParamsPg* pParams);
// A percent as tenths, truncated after a nudge that keeps 2.3 at 23.
int16_t PercentToTenths(double dPercent);
// Hours as seconds, to the nearest second.
int32_t HoursToSeconds(double dHours);
