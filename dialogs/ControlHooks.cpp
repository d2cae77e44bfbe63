#include "dialogs/ControlHooks.h"

#include "dialogs/StaticScroll.h"
#include "dialogs/XButtonXP.h"
#include "overlays/AnimateHistDlg.h"

#include <algorithm>

void InstallControlHooks(CMainFrame::CPaneFactories& panes)
{
    panes.fnScroll = [](QWidget* pParent) -> QWidget* { return new CStaticScroll(pParent); };
    // The player's buttons: icon on the left, play, pause and stop as toggles starting off,
    // none of them the dialog's default button.
    CAnimateHistDlg::SetButtonMaker([](QWidget* pParent, const QIcon& icon, const QString& text, bool bToggle) {
        auto* pButton = new CXButtonXP(pParent);
        if (icon.isNull())
        {
            pButton->setText(text);
            // A sign, as narrow as the icon buttons beside it.
            pButton->setFixedWidth(std::max(28, pButton->fontMetrics().horizontalAdvance(text) + 16));
        }
        else
            pButton->SetIcon(icon, CXButtonXP::ICON_LEFT);
        pButton->SetToggle(bToggle);
        pButton->SetToggleState(false);
        pButton->EnableDefault(false);
        return pButton;
    });
}
