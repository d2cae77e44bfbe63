/*
 * Keeps the active page of a tabbed sheet at the inner rectangle of the tab control's stacked
 * widget. Dialog start, a page change and FitPages each end in PlaceActivePage, which reads the
 * stack's current geometry, so the layout has to be settled before it runs.
 */
#include "ResizablePropertySheet.h"

#include <QLayout>
#include <QStackedWidget>
#include <QTabWidget>

CResizablePropertySheet::CResizablePropertySheet(const QString& strCaption, QWidget* pParentWnd, int nSelectPage) :
    CPropertySheet(strCaption, pParentWnd, nSelectPage)
{
    // The pages' frame inside the tab control: every page gets the same 5-pixel margin.
    if (auto* pStack = GetTabControl()->findChild<QStackedWidget*>())
        pStack->setContentsMargins(c_nPageMargin, c_nPageMargin, c_nPageMargin, c_nPageMargin);
    connect(this, &CPropertySheet::ActivePageChanged, this, [this](int nPage) {
        PlaceActivePage();
        emit SelChange(nPage);
    });
}

bool CResizablePropertySheet::OnInitDialog()
{
    const bool bResult = CPropertySheet::OnInitDialog();
    PlaceActivePage();
    return bResult;
}

void CResizablePropertySheet::FitPages(int left, int top, int right, int bottom)
{
    setGeometry(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
    // Activating the layout now gives the stack its new size at once; otherwise PlaceActivePage
    // could still read the old rectangle.
    if (QLayout* pLayout = layout())
        pLayout->activate();
    PlaceActivePage();
}

void CResizablePropertySheet::PlaceActivePage()
{
    auto* pStack = GetTabControl()->findChild<QStackedWidget*>();
    if (!pStack)
        return;
    const QRect rcInStack = pStack->contentsRect();
    m_rcPage = QRect(pStack->mapTo(this, rcInStack.topLeft()), rcInStack.size());
    if (CPropertyPage* pPage = GetActivePage())
        pPage->setGeometry(rcInStack);
}
