#pragma once
// What the sheet tests share: a page that counts what the sheet asked of it and checks one
// number, and a fixture with a dialog script (boxes answered, a step per dialog that opens).

#include "dialogs/DialogHooks.h"
#include "dialogs/PropertySheet.h"
#include "support/DialogScript.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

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
    using Step = CDialogScript::Step;

    void SetUp() override
    {
        EnsureTestApp<QApplication>("test_dialogs");
        m_pScript = std::make_unique<CDialogScript>();
    }
    void TearDown() override { m_pScript.reset(); }

    // The next dialog that opens runs step.
    void OnOpen(Step step) { m_pScript->OnOpen(std::move(step)); }
    const QStringList& Boxes() const { return m_pScript->Boxes(); }

    // Waits until fn holds, letting the loop run (queued tab switches, timers).
    static bool WaitFor(const std::function<bool()>& fn) { return QTest::qWaitFor(fn, 30000); }

    std::unique_ptr<CDialogScript> m_pScript;
};
