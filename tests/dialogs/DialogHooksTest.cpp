// The one message box of the upper folders: its buttons, default icon and answers as a shown box
// gives them; the test hook answering in its place; the shell's boxes routed through it once the
// program's hooks are installed (the core's box, also from another thread; the update installer's
// and the tree panel's through the application).

#include "support/SheetTestSupport.h"

#include "core/Log.h"
#include "shell/GpsDlg.h"
#include "shell/OrvoApp.h"
#include "ui/ProgressWnd.h"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <thread>

namespace {

struct BoxCase
{
    unsigned nType;
    QStringList buttons;      // in order
    QMessageBox::Icon icon;
    int nEscape;              // what Esc answers
    int nFirst, nSecond;      // what the first and second button answer (0: none)
};

}  // namespace

TEST_F(SheetTest, AShownBoxHasTheButtonsOfItsTypeAndAnswersThem)
{
    const BoxCase cases[] = {
        {MB_OK, {QStringLiteral("OK")}, QMessageBox::Warning, IDOK, IDOK, 0},
        {MB_OKCANCEL | MB_ICONINFORMATION, {QStringLiteral("OK"), QStringLiteral("Отмена")}, QMessageBox::Information,
         IDCANCEL, IDOK, IDCANCEL},
        {MB_YESNO, {QStringLiteral("Да"), QStringLiteral("Нет")}, QMessageBox::Question, IDNO, IDYES, IDNO},
        {MB_YESNOCANCEL | MB_ICONERROR, {QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")},
         QMessageBox::Critical, IDCANCEL, IDYES, IDNO},
        {MB_RETRYCANCEL, {QStringLiteral("Повтор"), QStringLiteral("Отмена")}, QMessageBox::NoIcon, IDCANCEL, IDRETRY,
         IDCANCEL},
    };
    m_pScript->SetAnswer(0);  // show them
    for (const BoxCase& c : cases)
    {
        SCOPED_TRACE(c.nType);
        for (int nPress : {0, 1, 2})  // Esc, the first button, the second button
        {
            if (nPress == 2 && !c.nSecond)
                continue;
            OnOpen([&](QDialog* pDlg) {
                auto* pBox = qobject_cast<QMessageBox*>(pDlg);
                ASSERT_NE(pBox, nullptr);
                EXPECT_EQ(pBox->windowTitle(), GetAppTitle());
                EXPECT_EQ(pBox->text(), QStringLiteral("Текст"));
                EXPECT_EQ(pBox->icon(), c.icon);
                QStringList texts;
                QList<QAbstractButton*> buttons;
                for (QAbstractButton* b : pBox->buttons())
                    buttons << b;
                std::sort(buttons.begin(), buttons.end(), [](QAbstractButton* x, QAbstractButton* y) {
                    return x->x() < y->x();
                });
                for (QAbstractButton* b : buttons)
                    texts << b->text();
                // The platform's button order may differ from the box type's; the set must not.
                QStringList expected = c.buttons;
                std::sort(texts.begin(), texts.end());
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(texts, expected);
                EXPECT_TRUE(CGpsDlg::IsBusy());
                if (nPress == 0)
                    QTest::keyClick(pBox, Qt::Key_Escape);
                else
                    for (QAbstractButton* b : buttons)
                        if (b->text() == c.buttons[nPress - 1])
                            b->click();
            });
            const int nAnswer = AfxMessageBox(QStringLiteral("Текст"), c.nType);
            const int nExpected = nPress == 0 ? c.nEscape : nPress == 1 ? c.nFirst : c.nSecond;
            EXPECT_EQ(nAnswer, nExpected) << "press " << nPress;
        }
    }
    EXPECT_FALSE(CGpsDlg::IsBusy());
}

TEST_F(SheetTest, TheTestHookAnswersInPlaceOfTheBox)
{
    QList<unsigned> types;
    CDialogTestHooks hooks;
    hooks.fnMessageBox = [&](const CMessageBoxRequest& r) {
        types << r.nType;
        EXPECT_EQ(r.caption, r.text == QStringLiteral("свой") ? QStringLiteral("Заголовок") : GetAppTitle());
        return r.nType & MB_YESNO ? IDYES : IDOK;
    };
    SetDialogTestHooks(hooks);
    EXPECT_EQ(AfxMessageBox(QStringLiteral("вопрос"), MB_YESNO), IDYES);
    EXPECT_EQ(AfxMessageBox(QStringLiteral("сообщение")), IDOK);
    EXPECT_EQ(ShowMessageBox(nullptr, QStringLiteral("свой"), QStringLiteral("Заголовок"), MB_OK | MB_ICONERROR), IDOK);
    EXPECT_EQ(types, (QList<unsigned>{MB_YESNO | MB_ICONQUESTION, MB_OK | MB_ICONEXCLAMATION, MB_OK | MB_ICONERROR}));
}

TEST_F(SheetTest, TheShellsBoxesGoThroughTheOneBoxOnceInstalled)
{
    SetMessageBoxHook(nullptr);
    COrvoApp app;
    InstallDialogHooks(&app);

    ShowCoreMessageBox(QStringLiteral("из ядра"));
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("из ядра")});

    // From a worker the box comes later on the UI thread; the worker does not wait for it.
    std::thread worker([] { ShowCoreMessageBox(QStringLiteral("из потока")); });
    worker.join();
    EXPECT_EQ(Boxes().size(), 1);
    ASSERT_TRUE(WaitFor([&] { return Boxes().size() == 2; }));
    EXPECT_EQ(Boxes().last(), QStringLiteral("из потока"));

    // The update installer's notice, through the application.
    app.SetStartDir(QDir::currentPath());
    app.SetStartUpdaterHook([](const QString&, const QStringList&, const QString&) { return true; });
    app.OnNewProgram();
    ASSERT_GE(Boxes().size(), 3);
    EXPECT_EQ(Boxes()[2], QStringLiteral("Новая версия программы загружена и готова к установке."));

    // The tree panel's.
    std::unique_ptr<CGpsDlg> pPanel(CreateGpsDlg(app, nullptr));
    ASSERT_TRUE(pPanel->m_hooks.fnMessageBox);
    const qsizetype nBefore = Boxes().size();
    pPanel->m_hooks.fnMessageBox(QStringLiteral("из панели"));
    ASSERT_EQ(Boxes().size(), nBefore + 1);
    EXPECT_EQ(Boxes().last(), QStringLiteral("из панели"));

    SetMessageBoxWindow(nullptr);
    CProgressWnd::SetRunMarker(nullptr);
}
