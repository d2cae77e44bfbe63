#pragma once
// Watches the wait window of a service call whose answer the fake service holds back, while a
// test's step runs the call. Once fnOut says the fake has the request, it presses the window's
// Cancel (the button, then Esc). For a call that changes what the service keeps it first waits
// for the button to go grey, and the test then finds the wait ended by the call's time-out, not
// by the presses; a read's wait ends at the presses.

#include "support/FakeGisProcess.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

class CStalledCallProbe
{
public:
    enum EKind { write, read };

    CStalledCallProbe(EKind eKind, std::function<bool()> fnOut) : m_eKind(eKind), m_fnOut(std::move(fnOut))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Probe(); });
        m_timer.start(50);
    }

    // The fake has held back n requests so far (its "stall" fault).
    static std::function<bool()> FakeHolds(FakeGisProcess& fake, int n = 1)
    {
        return [&fake, n] {
            int nHeld = 0;
            for (const auto& r : fake.Received())
                if (r.value("fault", nlohmann::json()) == "stall")
                    ++nHeld;
            return nHeld >= n;
        };
    }
    static QWidget* WaitWindow()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("Соединение с сервером")))
                return w;
        return nullptr;
    }

    bool m_bPressed = false;     // Cancel and Esc were pressed once the request was out
    bool m_bCancelGrey = false;  // (a write) the button went grey once the request was out

private:
    void Probe()
    {
        QWidget* w = WaitWindow();
        if (m_bPressed || !w || !m_fnOut())
            return;
        m_timer.stop();
        QPointer<QPushButton> pCancel = w->findChild<QPushButton*>();
        if (!pCancel)
            return;
        // The wait looks at its request every 20 ms: the button goes grey soon after it is out.
        if (m_eKind == write)
            m_bCancelGrey = QTest::qWaitFor([&] { return !pCancel || !pCancel->isEnabled(); }, 2000);
        if (pCancel)
            QTest::mouseClick(pCancel, Qt::LeftButton);
        if (QWidget* pStill = WaitWindow())
            QTest::keyClick(pStill, Qt::Key_Escape);
        m_bPressed = true;
    }

    const EKind m_eKind;
    std::function<bool()> m_fnOut;
    QTimer m_timer;
};
