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
    explicit CAboutDlg(QWidget* pParent = nullptr);
    bool OnInitDialog() override;
    void OnDetails();

    // Filled by the creator before DoModal.
    QString m_strVersion;   // the compiled-in version; "Неизвестно" when empty
    QString m_strStartDir;  // where "area3.gdb" lies
    CAboutContacts m_contacts = DefaultAboutContacts();
    // Opens a link (QDesktopServices::openUrl when unset).
    std::function<bool(const QUrl&)> m_fnOpenUrl;

    bool IsExpanded() const { return m_bExpanded; }
    QTableWidget* GetVersionList() const { return m_pVersions; }

private:
    void SetLink(QLabel* pLabel, const QString& strUrl, const QString& strText);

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
