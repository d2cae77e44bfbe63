#pragma once
// The progress window of long operations that run in the UI thread: a small window with a
// few lines of text, a bar and a Cancel button, kept alive by PeekAndPump. In modal use the
// main window is disabled while the operation runs. The window's place is remembered in the
// settings ("Settings"/"X", "Y"), written off the UI thread when it changed.

#include "core/IProgress.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// The application's main window: the first top-level QMainWindow, or null.
QWidget* GetAppMainWindow();

class CProgressWnd : public QObject, public IProgress
{
public:
    // Sets the defaults only; GoModal makes the window later.
    CProgressWnd();
    // Makes and shows the window at once; a null parent means the main window.
    CProgressWnd(QWidget* pParent, const QString& title, bool bSmooth = false);
    ~CProgressWnd() override;
    CProgressWnd(const CProgressWnd&) = delete;
    CProgressWnd& operator=(const CProgressWnd&) = delete;

    bool Create(QWidget* pParent, const QString& title, bool bSmooth = false);
    // Makes the window when there is none, disables the main window and keeps this one enabled.
    bool GoModal(const QString& title = QStringLiteral("Progress"), bool bSmooth = false);
    // Saves the position, enables the main window again after modal use, closes the window.
    void DestroyWindow();
    void ShowProgress();
    void HideProgress();
    QWidget* GetWindow() const { return m_pWnd; }

    // What a window holds from its making to its end, since PeekAndPump lets other work run in
    // between (the application's busy mark, which the layers above set once; nothing before).
    using RunMarker = std::function<std::shared_ptr<void>()>;
    static void SetRunMarker(RunMarker marker);
    // The mark alone, for a wait that pumps events before (or without) a window; null when the
    // layers above set no marker.
    static std::shared_ptr<void> MarkRun();

    void EnableCancel(bool bEnable) override;
    void SetTitle(const QString& title) override;
    void SetRange(int nLower, int nUpper, int nStep = 1) override;
    int OffsetPos(int nDelta) override;
    int StepIt() override;
    int SetStep(int nStep) override;
    int SetPos(int nPos) override;
    void SetText(const char* format, ...) override __attribute__((format(printf, 2, 3)));
    bool Cancelled() override { return m_bCancelled; }
    void PeekAndPump(bool bCancelOnESCkey = true) override;
    void ShowBar(bool bShow) override;
    bool IsOpen() override { return m_pWnd != nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnCancelButton();
    void LayoutControls();
    void RestorePosition();
    void SavePosition();
    void ApplyBar();

    QPointer<QWidget> m_pWnd;
    QPointer<QWidget> m_pClosing;  // closed by Cancel in modal use, deleted once control returns
    QPointer<QWidget> m_pMainWnd;  // disabled while modal
    std::shared_ptr<void> m_pRunMark;  // held while the window exists
    QLabel* m_pText = nullptr;
    QProgressBar* m_pBar = nullptr;
    QPushButton* m_pCancel = nullptr;

    bool m_bCancelled = false;
    bool m_bModal = false;
    bool m_bPersistantPosition = true;
    bool m_bCancelEnabled = true;
    bool m_bEscCancels = false;  // set while PeekAndPump runs with the Esc flag
    int m_nPrevPos = 0;
    int m_nPrevPercent = 0;
    int m_nStep = 1;
    int m_nMaxValue = 100;
    int m_nMinValue = 0;
    int m_nBarPos = 0;
    int m_nNumTextLines = 4;
    QString m_strTitle = QStringLiteral("Progress");
    QString m_strCancelLabel = QStringLiteral(" Отмена ");
};
