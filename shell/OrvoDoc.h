#pragma once
// The document: no data of its own (the tracking data live in CGpsDb, the map in CVectorMap);
// it gives the main window its title, which always begins with the support-phone text that a
// second start looks for.

#include <QObject>
#include <QString>

class COrvoApp;

class COrvoDoc : public QObject
{
    Q_OBJECT
public:
    explicit COrvoDoc(COrvoApp* pApp, QObject* pParent = nullptr);
    ~COrvoDoc() override;

    // "(000)111-22-33  (<web site>)", in shared mode followed by " - <account> (<user>)".
    void UpdateTitle();
    QString GetTitle() const { return m_strTitle; }
    static QString BaseTitle();

signals:
    void TitleChanged(const QString& title);

private:
    COrvoApp* m_pApp;
    QString m_strTitle;
};
