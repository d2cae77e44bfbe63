#pragma once
// The pages of the settings sheet "Настройки" other than shared access: connection, photos,
// printing and map. They only show, enable and parse; their Values are the sections of the
// settings record, which the settings command hands to each before the sheet opens and takes
// back after OK.
//
// Controls carry their roles as object names ("gisServer", "proxyPort", ...).

#include "dialogs/PropertySheet.h"
#include "shell/AppSettings.h"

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
    using Values = CConnectionSettings;
    // The system's proxy (access type, address, port text); false when it cannot be read.
    using DetectProxyFn = std::function<bool(uint32_t&, QString&, QString&)>;

    CInetPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // theSettings.DetectProxy when unset.
    void SetProxyDetector(DetectProxyFn fnDetectProxy) { m_fnDetectProxy = std::move(fnDetectProxy); }

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;

    bool IsTimerPending() const;

private:
    void OnUseProxyClicked();
    void OnTimer();
    void EnableProxyEdits();

    Values m_values;
    QString m_strProxyPort;  // the port as typed
    DetectProxyFn m_fnDetectProxy;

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
    using Values = CPhotoSettings;

    CPhotoPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // Shown only: an edit of it is not taken.
    void SetPhotoServer(const QString& strServer) { m_strPhotoServer = strServer; }

    void DoDataExchange(CDataExchange* pDX) override;

private:
    Values m_values;
    QString m_strPhotoServer;
    QLineEdit* m_pServer;
    QButtonGroup* m_pSize;
};

// "Печать": automatic colour mode or grey printing.
class CPrintPg : public CPropertyPage
{
    Q_OBJECT
public:
    using Values = CPrintSettings;

    CPrintPg();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    void DoDataExchange(CDataExchange* pDX) override;

private:
    Values m_values;
    QButtonGroup* m_pMode;
};

// "Карта": the web-map tabs, the wheel, the reverse geocoding and the trajectory thinning.
class CMapOpts : public CPropertyPage
{
    Q_OBJECT
public:
    using Values = CMapSettings;

    CMapOpts();

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }

    void DoDataExchange(CDataExchange* pDX) override;
    // A negative thinning is refused.
    bool OnKillActive() override;

private:
    Values m_values;
    QCheckBox* m_pOsm;
    QCheckBox* m_pOwnOsm;
    QCheckBox* m_pInvertWheel;
    QButtonGroup* m_pGeocode;
    QCheckBox* m_pYandex;
    QLineEdit* m_pThinning;
};
