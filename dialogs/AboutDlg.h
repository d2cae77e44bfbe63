#pragma once
// "О программе": the program's and the default area dictionary's versions and the maker's
// contacts. The links open through the desktop (an opener tests replace). The authors' part
// below stays collapsed: its button is hidden.

#include "dialogs/Dialog.h"

#include <QString>
#include <QUrl>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

struct CAboutContacts
{
    QString strEmail;      // without "mailto:"
    QString strWebSite;
    QString strMessenger;
    QString strContactText;
    QString strCredits;
};
// The deployment's contacts (shell/AboutContacts.h).
CAboutContacts DefaultAboutContacts();

class CAboutDlg : public CDialog
{
    Q_OBJECT
public:
    // What the dialog shows, handed over by the creator before DoModal.
    struct Values
    {
        QString strVersion;   // the compiled-in version; "Неизвестно" when empty
        QString strStartDir;  // where "area3.gdb" lies
        CAboutContacts contacts = DefaultAboutContacts();
    };

    explicit CAboutDlg(QWidget* pParent = nullptr);

    void SetValues(const Values& values) { m_values = values; }
    const Values& GetValues() const { return m_values; }
    // Opens a link (QDesktopServices::openUrl when unset).
    void SetUrlOpener(std::function<bool(const QUrl&)> fnOpenUrl) { m_fnOpenUrl = std::move(fnOpenUrl); }

    bool OnInitDialog() override;
    void OnDetails();

    bool IsExpanded() const { return m_bExpanded; }
    QTableWidget* GetVersionList() const { return m_pVersions; }

private:
    void SetLink(QLabel* pLabel, const QString& strUrl, const QString& strText);

    Values m_values;
    std::function<bool(const QUrl&)> m_fnOpenUrl;

    QTableWidget* m_pVersions;
    QLabel* m_pEmail;
    QLabel* m_pWebSite;
    QLabel* m_pMessenger;
    QLabel* m_pContactText;
    QGroupBox* m_pAuthors;
    QPushButton* m_pDetails;
    bool m_bExpanded = false;
    int m_nFullHeight = 0;
};
