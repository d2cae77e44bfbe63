#pragma once
// The pages of the vehicle and personal-tracker sheets: registration (with the password
// dialog), display and parameters. They are data holders: the owner fills the public fields (or
// LoadRoverPages does it from a node), runs the sheet and, after OK, reads them back
// (StoreRoverPages) and only then changes the tracking database.
//
//     CPropertySheet sheet(QStringLiteral("Транспортное средство"));
//     CRegRoverPg reg; CRoverNamePg name; CRoverParamsPg params;
//     reg.m_pGpsDb = pDb; reg.m_pRover = pRover; reg.m_bMayChange = bMayChange;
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
    explicit CNewPswDlg(QWidget* pParent = nullptr);

    void DoDataExchange(CDataExchange* pDX) override;
    // Trims, checks and changes the password on the service; stays open on any failure.
    void OnOK() override;

    QString m_strNewPassword;
    QString m_strOldPassword;
    QString m_strConfirm;
    uint32_t m_nId = 0;
    CGpsDb* m_pGpsDb = nullptr;
    uint8_t m_bVehicle = 1;

    QLineEdit* m_pNew;      // 1029
    QLineEdit* m_pOld;      // 1028
    QLineEdit* m_pConfirm;  // 1030
};

class CRegRoverPg : public CPropertyPage
{
    Q_OBJECT
public:
    CRegRoverPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    // Asks the service whether id and password are valid (status line 1002 tells).
    bool RegisterOnServer();
    // Button 1029: the password dialog; after OK the page's and the node's password at once.
    void OnChangePassword();

    uint32_t m_nId = 0;
    QString m_strPassword;
    CGpsDb* m_pGpsDb = nullptr;
    CGpsRoverInfo* m_pRover = nullptr;  // null for a new node
    bool m_bNew = false;
    bool m_bVehicle = true;
    // The user may change the group; without it the password cannot be changed.
    bool m_bMayChange = true;
    // Optional: refuses (with its message) a new id the account holds as the other kind.
    std::function<bool(uint32_t)> m_fnRefuseDuplicate;

    QLineEdit* m_pId;             // 1003
    QLineEdit* m_pPassword;       // 1004
    QLabel* m_pStatus;            // 1002
    QPushButton* m_pChangePassword;  // 1029
};

class CRoverNamePg : public CPropertyPage
{
    Q_OBJECT
public:
    CRoverNamePg();

    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    // Completes the page for a node just created in pGroup (the node already in it): the
    // default name and colour.
    void SetDefaults(uint32_t nId, const CGpsFirmInfo* pGroup);

    QString m_strName;
    int32_t m_nShowEpochs = 6;
    QString m_strComment;
    COLORREF m_crColour = 0xFFFFFF;  // 0xFFFFFF: not chosen yet
    uint8_t m_bVehicle = 1;
    int32_t m_nMaxEpochInterval = 20;

    QLineEdit* m_pName;           // 1036
    QLineEdit* m_pShowEpochs;     // 1007
    QPlainTextEdit* m_pComment;   // 1059
    CColourPicker* m_pColour;     // 1096
    QLineEdit* m_pMaxInterval;    // 1008
};

class CRoverParamsPg : public CPropertyPage
{
    Q_OBJECT
public:
    CRoverParamsPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnKillActive() override;
    void UpdateControls();
    void UpdateFuelLitres();

    bool m_bWatchSpeed = false;
    double m_dRunCorrection = 0.0;
    double m_dMaxSpeed = std::numeric_limits<double>::quiet_NaN();
    QString m_strMaxSpeed;
    double m_dMinFilPerc = 15.0;
    double m_dMinDisPerc = 17.0;
    QString m_strTankVolume;
    double m_dTankVolume = std::numeric_limits<double>::quiet_NaN();
    bool m_bRoundFills = false;
    int16_t m_nRoundFillsUpTo = 5;
    bool m_bDetectFuelBreaks = true;
    bool m_bTankVolumeAuto = true;
    bool m_bDetectDisOnStop = true;
    double m_dEngineHoursCorrection = 0.0;

    QCheckBox* m_pWatchSpeed;     // 1053
    QLineEdit* m_pRunCorrection;  // 1064
    QLineEdit* m_pMaxSpeed;       // 1054
    QLineEdit* m_pMinFil;         // 1093
    QLineEdit* m_pMinDis;         // 1094
    QLabel* m_pMinFilLitres;      // 1096
    QLabel* m_pMinDisLitres;      // 1097
    QLineEdit* m_pTankVolume;     // 1098
    QCheckBox* m_pRoundFills;     // 1122
    QLineEdit* m_pRoundStep;      // 1123
    QCheckBox* m_pDetect;         // 1095
    QCheckBox* m_pTankAuto;       // 1099
    QCheckBox* m_pDisOnStop;      // 1124
    QLineEdit* m_pEngineHours;    // 1125

private:
    bool m_bLoading = false;
};

// The node's fields into the pages (null pages are skipped) for a properties sheet.
void LoadRoverPages(const CGpsRoverInfo& rover, CRegRoverPg* pReg, CRoverNamePg* pName, CRoverParamsPg* pParams);
// The pages' fields into the node after OK (null pages are skipped).
void StoreRoverPages(CGpsRoverInfo& rover, const CRegRoverPg* pReg, const CRoverNamePg* pName,
                     const CRoverParamsPg* pParams);
// A percent as tenths, truncated after a nudge that keeps 2.3 at 23.
int16_t PercentToTenths(double dPercent);
// Hours as seconds, to the nearest second.
int32_t HoursToSeconds(double dHours);
