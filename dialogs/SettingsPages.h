#pragma once
// The pages of the settings sheet "Настройки" other than shared access: connection, photos,
// printing and map. They only show, enable and parse; the settings command fills their fields
// from the settings before the sheet opens and reads them back after OK.
//
// Controls carry their numbers as object names ("1024", ...).

#include "dialogs/PropertySheet.h"

#include <QString>
#include <cstdint>
#include <functional>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QTimer;

// "Подключение": the GIS server and the proxy.
class CInetPg : public CPropertyPage
{
    Q_OBJECT
public:
    CInetPg();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;

    // The system's proxy (access type, address, port text); false when it cannot be read.
    // theSettings.DetectProxy when unset.
    std::function<bool(uint32_t&, QString&, QString&)> m_fnDetectProxy;

    int m_bUseProxy = 0;
    QString m_strGisServer;
    QString m_strProxyAddress;
    QString m_strProxyUser;
    QString m_strProxyPassword;  // only while the sheet is open
    QString m_strProxyPort;
    int m_nProxyPort = 80;

    bool IsTimerPending() const;

private:
    void OnUseProxyClicked();
    void OnTimer();
    void EnableProxyEdits();

    QCheckBox* m_pUseProxy;
    QLineEdit* m_pGisServer;
    QLineEdit* m_pProxyAddress;
    QLineEdit* m_pProxyUser;
    QLineEdit* m_pProxyPassword;
    QLineEdit* m_pProxyPort;
    QTimer* m_pTimer;
};

// "Фотографии": the photo server (shown only) and the photo size.
class CPhotoPg : public CPropertyPage
{
    Q_OBJECT
public:
    CPhotoPg();
    void DoDataExchange(CDataExchange* pDX) override;

    QString m_strPhotoServer;
    int m_nPhotoSize = 1;  // 0: 640 * 480, 1: 320 * 240

private:
    QLineEdit* m_pServer;
    QButtonGroup* m_pSize;
};

// "Печать": automatic colour mode or grey printing.
class CPrintPg : public CPropertyPage
{
    Q_OBJECT
public:
    CPrintPg();
    void DoDataExchange(CDataExchange* pDX) override;

    int m_nPrintMode = -1;

private:
    QButtonGroup* m_pMode;
};

// "Карта": the web-map tabs, the wheel, the reverse geocoding and the trajectory thinning.
class CMapOpts : public CPropertyPage
{
    Q_OBJECT
public:
    CMapOpts();
    void DoDataExchange(CDataExchange* pDX) override;
    // A negative thinning is refused.
    bool OnKillActive() override;

    int m_bOsmTab = 0;
    int m_bYandexTab = 0;
    int m_bInvertWheel = 1;
    int m_nGeocodeMode = 0;
    int m_bOwnOsmServer = 1;
    double m_dThinning = 30.0;

private:
    QCheckBox* m_pOsm;
    QCheckBox* m_pOwnOsm;
    QCheckBox* m_pInvertWheel;
    QButtonGroup* m_pGeocode;
    QCheckBox* m_pYandex;
    QLineEdit* m_pThinning;
};
