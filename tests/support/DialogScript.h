#pragma once
// Drives the program's dialogs in a test, through the test hooks of dialogs/DialogHooks.h: message
// boxes are recorded and answered in their place, and each dialog or sheet that opens runs the next
// step queued with OnOpen (fill its fields, press its buttons). A dialog that a step leaves open
// ends after a minute with a failure instead of hanging the test; a dialog without a step fails
// and is cancelled. One script at a time; it unhooks itself when it goes.
//
//     CDialogScript script;
//     script.OnOpen([&](QDialog* pDlg) {
//         auto* pSheet = qobject_cast<CPropertySheet*>(pDlg);
//         pSheet->GetPage(0)->findChild<QLineEdit*>("edtName")->setText("Группа");
//         pSheet->PressButton(PSBTN_OK);
//     });
//     panel.OnCommand(ID_NEW_GROUP);          // the command runs its sheet end to end
//     EXPECT_EQ(script.Boxes(), QStringList{});

#include "dialogs/DialogHooks.h"

#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <deque>
#include <functional>

class CDialogScript
{
public:
    using Step = std::function<void(QDialog*)>;

    CDialogScript()
    {
        CDialogTestHooks hooks;
        hooks.fnMessageBox = [this](const CMessageBoxRequest& r) {
            m_boxes << r.text;
            m_types << r.nType;
            return m_fnAnswer ? m_fnAnswer(r) : DefaultAnswer(r.nType);
        };
        hooks.fnDialogOpened = [this](QDialog* pDlg) { RunStep(pDlg); };
        SetDialogTestHooks(hooks);
    }
    ~CDialogScript()
    {
        SetDialogTestHooks({});
        EXPECT_TRUE(m_steps.empty()) << m_steps.size() << " dialog steps never ran";
    }
    CDialogScript(const CDialogScript&) = delete;
    CDialogScript& operator=(const CDialogScript&) = delete;

    // The next dialog or sheet that opens runs step.
    void OnOpen(Step step) { m_steps.push_back(std::move(step)); }
    // How boxes are answered (an ID* value; 0 shows the box, which then opens as a dialog);
    // by default OK, Yes for questions.
    void SetAnswer(std::function<int(const CMessageBoxRequest&)> fn) { m_fnAnswer = std::move(fn); }
    void SetAnswer(int nAnswer)
    {
        m_fnAnswer = [nAnswer](const CMessageBoxRequest&) { return nAnswer; };
    }

    const QStringList& Boxes() const { return m_boxes; }
    const QList<unsigned>& BoxTypes() const { return m_types; }
    void ClearBoxes()
    {
        m_boxes.clear();
        m_types.clear();
    }
    bool HasSteps() const { return !m_steps.empty(); }

private:
    static int DefaultAnswer(unsigned nType)
    {
        switch (nType & MB_TYPEMASK)
        {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDYES;
        case MB_RETRYCANCEL:
            return IDCANCEL;
        case MB_ABORTRETRYIGNORE:
            return IDABORT;
        default:
            return IDOK;
        }
    }

    void RunStep(QDialog* pDlg)
    {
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
            ADD_FAILURE() << "no step for the dialog " << pDlg->windowTitle().toStdString();
            pDlg->done(IDCANCEL);
            return;
        }
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        step(pDlg);
    }

    std::deque<Step> m_steps;
    std::function<int(const CMessageBoxRequest&)> m_fnAnswer;
    QStringList m_boxes;
    QList<unsigned> m_types;
};
