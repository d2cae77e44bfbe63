#pragma once
// A property sheet that lives as a child window inside a pane (the report pane's pages): tabs
// without buttons, fitted to whatever rectangle the pane gives it, each page 5 pixels inside the
// tabs' frame, and a signal to the pane when another page becomes active.
//
//     m_sheet.AddPage(&m_trajPage);
//     m_sheet.AddPage(&m_fuelPage);
//     m_sheet.Create(this);                       // shows page 0
//     connect(&m_sheet, &CResizablePropertySheet::SelChange, this, &CDetailReportDlg::OnPageChanged);
//     m_sheet.FitPages(10, y, width() - 10, height() - 10);  // from the pane's layout code

#include "dialogs/PropertySheet.h"

#include <QRect>

class CResizablePropertySheet : public CPropertySheet
{
    Q_OBJECT
public:
    explicit CResizablePropertySheet(const QString& strCaption = QString(), QWidget* pParentWnd = nullptr,
                                     int nSelectPage = 0);

    // The sheet takes (left, top)-(right, bottom) of its parent's client area; the pages sit
    // 5 pixels inside the tab frame's display area.
    void FitPages(int left, int top, int right, int bottom);
    // Where the active page is, in the sheet's coordinates (set by the creation and by FitPages).
    QRect GetPageRect() const { return m_rcPage; }

    static constexpr int c_nPageMargin = 5;

signals:
    // Another page became active (its index); the pane follows it.
    void SelChange(int nPage);

protected:
    bool OnInitDialog() override;

private:
    // The page rectangle from the tab frame, and the active page moved there.
    void PlaceActivePage();

    QRect m_rcPage;
};
