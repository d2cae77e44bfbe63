#pragma once
// The mileage of several vehicles over one period: the group's page "GroupRun.htm" in the start
// directory, and the summary workbook of the vehicles chosen in the report sheet (records,
// first and last record, run and fuel balance, optionally day by day, with group totals).
// UI thread only.

#include <QString>
#include <functional>
#include <vector>

class CGpsCondition;
class CGpsFirmInfo;
class CGpsRoverInfo;
class CXLEzAutomation;

// What the page needs of the desktop; tests put their own.
struct CGroupRunHooks
{
    QString strStartDir;                         // empty: the application's start directory
    std::function<bool(const QString&)> fnOpen;  // null: the desktop's default application
    std::function<int(const QString&)> fnAsk;    // null: the program's Yes/No box
};

// Writes the page of the group's vehicles over the query's period (aside, then swapped in) and
// opens it. False when it could not be written; the user has been told.
bool ReportGroupRunHtml(const CGpsFirmInfo& group, const CGpsCondition& query, const CGroupRunHooks& hooks = {});

// The summary sheet into the current sheet of xl, from row 1.
void WriteGroupRunSheet(CXLEzAutomation& xl, const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query,
                        bool bByDays);
// The same in a new workbook, left open for the user. False without spreadsheet (told).
bool ReportGroupRun(const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query, bool bByDays);

// The vehicle's name, or "ТС <id>" when it has none.
QString GroupRunDisplayName(const CGpsRoverInfo& rover);
