#pragma once
// What the sheet tests share: a page that counts what the sheet asked of it and checks one
// number, and a fixture whose test hook answers message boxes and runs a queue of steps on the
// dialogs as they open (with a watchdog that ends a dialog a step left open).

#include "dialogs/DialogHooks.h"
#include "dialogs/PropertySheet.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

// One number that must be above 0 (the exchange refuses a text that is no number).
class CCountingPage : public CPropertyPage
{
public:
    explicit CCountingPage(const QString& strCaption) : CPropertyPage(strCaption)
    {
        m_pEdit = new QLineEdit(this);
        m_pEdit->setObjectName(QStringLiteral("edtValue"));
        auto* pLayout = new QVBoxLayout(this);
        pLayout->addWidget(m_pEdit);
        pLayout->addStretch(1);
    }

    bool OnInitDialog() override
    {
        ++nInit;
        return CPropertyPage::OnInitDialog();
    }
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, m_pEdit, m_nValue); }
    bool OnSetActive() override
    {
        ++nSetActive;
        return CPropertyPage::OnSetActive();
    }
    bool OnKillActive() override
    {
        ++nKillActive;
        if (!CPropertyPage::OnKillActive())
            return false;
        if (m_nValue <= 0)
        {
            AfxMessageBox(QStringLiteral("Значение должно быть больше 0"));
            return false;
        }
        return true;
    }
    void OnOK() override { ++nOK; }
    void OnCancel() override { ++nCancel; }
    bool OnQueryCancel() override
    {
        ++nQueryCancel;
        return bAllowCancel;
    }
    bool OnWizardFinish() override
    {
        ++nWizardFinish;
        return true;
    }

    QLineEdit* m_pEdit;
    int m_nValue = 1;
    bool bAllowCancel = true;
    int nInit = 0, nSetActive = 0, nKillActive = 0, nOK = 0, nCancel = 0, nQueryCancel = 0, nWizardFinish = 0;
};

class SheetTest : public ::testing::Test
{
protected:
    using Step = std::function<void(QDialog*)>;

    void SetUp() override
    {
        EnsureTestApp<QApplication>("test_dialogs");
        CDialogTestHooks hooks;
        hooks.fnMessageBox = [this](const CMessageBoxRequest& r) {
            m_boxes << r.text;
            return m_nBoxAnswer;
        };
        hooks.fnDialogOpened = [this](QDialog* pDlg) { RunStep(pDlg); };
        SetDialogTestHooks(hooks);
    }
    void TearDown() override
    {
        SetDialogTestHooks({});
        EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " steps never ran";
    }

    // The next dialog that opens runs step.
    void OnOpen(Step step) { m_steps.push_back(std::move(step)); }

    void RunStep(QDialog* pDlg)
    {
        // A dialog that a step leaves open ends after a while, with a failure.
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

    // Waits until fn holds, letting the loop run (queued tab switches, timers).
    static bool WaitFor(const std::function<bool()>& fn) { return QTest::qWaitFor(fn, 30000); }

    QStringList m_boxes;
    int m_nBoxAnswer = IDOK;
    std::deque<Step> m_steps;
};
