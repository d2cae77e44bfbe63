#pragma once
// A one-line text that runs from right to left on a timer, one pixel per tick, and starts
// again at the right edge once it has left on the left. The main window shows the service's
// messages in it. An empty text stops it and leaves the control empty.

#include "shell/ScrollText.h"

#include <QFrame>
#include <QString>
#include <QTimer>

class CStaticScroll : public QFrame, public IScrollText
{
    Q_OBJECT
public:
    explicit CStaticScroll(QWidget* pParent = nullptr);
    ~CStaticScroll() override;

    void SetText(const QString& text, unsigned nPeriodMs) override;
    const QString& GetText() const { return m_strText; }
    // The x offset at which the text starts, in client pixels.
    int GetPosition() const { return m_nPosition; }
    bool IsScrolling() const { return m_timer.isActive(); }
    int GetPeriod() const { return m_timer.interval(); }
    // One tick: a pixel to the left, and back to the right edge once the text has left.
    void OnTimer();

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    QTimer m_timer;
    int m_nPosition = 0;
    QString m_strText;
};
