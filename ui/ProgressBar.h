#pragma once
// A progress bar inside a pane of a window's status bar, after the pane's message. Pane 0 is
// the status bar's message area; pane n > 0 is the n-th QLabel child of the status bar.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

class QProgressBar;
class QStatusBar;
class QWidget;

class CProgressBar : public QObject
{
public:
    CProgressBar();
    // pFrame null means the application's main window.
    CProgressBar(const QString& message, int nSize = 100, int nMaxValue = 100, bool bSmooth = false, int nPane = 0,
                 QWidget* pFrame = nullptr);
    ~CProgressBar() override;
    CProgressBar(const CProgressBar&) = delete;
    CProgressBar& operator=(const CProgressBar&) = delete;

    // nSize is the bar's width in percent of the pane room after the message. False when the
    // window has no status bar or no such pane.
    bool CreateInPane(const QString& message, int nSize, int nMaxValue, bool bSmooth, int nPane);

    bool SetRange(int nLower, int nUpper, int nStep = 1);
    void SetText(const QString& message);
    // The value operations show the bar and return the previous value (0 without a bar).
    int SetPos(int nPos);
    int OffsetPos(int nDelta);
    int SetStep(int nStep);
    int StepIt();  // past the upper bound the bar starts over from the lower

    QProgressBar* GetControl() const { return m_pBar; }
    void UpdateLayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStatusBar* FindStatusBar() const;
    QWidget* PaneLabel() const;
    QString PaneText() const;
    void SetPaneText(const QString& text);
    QRect PaneRect() const;
    void RestorePaneText();
    void MakeVisible();
    void ApplyValue();

    QPointer<QWidget> m_pFrame;
    QPointer<QStatusBar> m_pStatusBar;
    QPointer<QProgressBar> m_pBar;
    int m_nSize = 100;
    int m_nPane = 0;
    QString m_strMessage;
    QString m_strPrevText;
    QRect m_rcPrev;
    int m_nLower = 0;
    int m_nUpper = 100;
    int m_nStep = 1;
    int m_nPos = 0;
};
