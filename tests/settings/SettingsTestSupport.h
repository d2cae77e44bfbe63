#pragma once
// What the settings tests share: a test hook that answers message boxes from a queue (recording
// their texts) and runs a queue of steps on the dialogs and sheets as they open, with a watchdog
// that ends a dialog a step left open; and finding controls by their numbers.

#include "dialogs/Dialog.h"
#include "dialogs/DialogHooks.h"
#include "dialogs/PropertySheet.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

inline void EnsureSettingsApp()
{
    EnsureTestApp<QApplication>("test_settings");
}

template <class T>
T* Ctrl(QWidget* pParent, const char* name)
{
    T* p = pParent->findChild<T*>(QLatin1String(name));
    EXPECT_NE(p, nullptr) << "no control " << name;
    return p;
}

inline bool WaitFor(const std::function<bool()>& fn, int nMs = 30000)
{
    return QTest::qWaitFor(fn, nMs);
}

class DialogSteps
{
public:
    using Step = std::function<void(QDialog*)>;

    void Install()
    {
        CDialogTestHooks hooks;
        hooks.fnMessageBox = [this](const CMessageBoxRequest& r) {
            m_boxes << r.text;
            if (m_answers.empty())
                return int(IDOK);
            const int n = m_answers.front();
            m_answers.pop_front();
            return n;
        };
        hooks.fnDialogOpened = [this](QDialog* pDlg) { Run(pDlg); };
        SetDialogTestHooks(hooks);
    }
    void Uninstall()
    {
        SetDialogTestHooks({});
        EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " steps never ran";
        m_steps.clear();
    }
    void OnOpen(Step step) { m_steps.push_back(std::move(step)); }
    void Answer(int nAnswer) { m_answers.push_back(nAnswer); }

    QStringList m_boxes;
    QStringList m_titles;  // of the dialogs as they opened

private:
    void Run(QDialog* pDlg)
    {
        m_titles << pDlg->windowTitle();
        QPointer<QDialog> guard(pDlg);
        QTimer::singleShot(60000, pDlg, [guard] {
            if (guard && guard->isVisible())
            {
                ADD_FAILURE() << "a dialog stayed open: " << guard->windowTitle().toStdString();
                guard->done(IDCANCEL);
            }
        });
        if (m_steps.empty())
        {
            ADD_FAILURE() << "no step for " << pDlg->windowTitle().toStdString();
            pDlg->done(IDCANCEL);
            return;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        step(pDlg);
    }

    std::deque<Step> m_steps;
    std::deque<int> m_answers;
};

// Fills an edit (the test's keys cannot type Cyrillic).
inline void SetText(QLineEdit* p, const QString& text)
{
    p->setFocus();
    p->setText(text);
}

// Presses OK of a CDialog (its default button goes through accept).
inline void PressOk(QDialog* pDlg)
{
    pDlg->accept();
}
