#pragma once
// A report written to a file is shown with the desktop's viewer for its kind. Where none can be
// started the report is there all the same: the user is told where it lies and may open its
// folder instead. Every written report (the workbooks and the HTML pages) says it alike.

#include <QString>
#include <functional>

class QWidget;

struct CWrittenReportHooks
{
    std::function<bool(const QString&)> fnOpen;  // null: the desktop's default application
    std::function<int(const QString&)> fnAsk;    // null: the program's Yes/No box
};

// True when a viewer took the file; false when the user was told where it was saved.
bool ShowWrittenReport(const QString& strPath, const CWrittenReportHooks& hooks, QWidget* pParent = nullptr);
