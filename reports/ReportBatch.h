#pragma once
// The detailed report of several vehicles: one vehicle workbook each, over one query, packed
// into "<first id>-<last id>-<period>.zip" in the start directory, which is then opened with the
// desktop's application. Each vehicle's map object serves as scratch for its history; what a
// vehicle showed before is shown again and the geocoding mode is restored on every way out.
// UI thread only.

#include <QString>
#include <functional>
#include <vector>

class CGeocoder;
class CGpsCondition;
class CGpsDlg;
class CGpsRoverInfo;
class CZipFile;

// What the batch needs of its surroundings; tests put their own.
struct CReportBatchHooks
{
    QString strStartDir;             // empty: the panel's, else the current directory
    CGeocoder* pGeocoder = nullptr;  // null: none
    // Opens the archive; null: the panel's opener.
    std::function<bool(const QString& path)> fnOpen;
    // Adds a workbook to the archive; null: CZipFile::AddFile.
    std::function<bool(CZipFile& zip, const QString& path, const QString& entry)> fnAddToArchive;
};

// Vehicles in the caller's order (the archive is named after the first and the last); every
// failure is told in a message box and the batch goes on, except an archive that cannot be
// created. A cancel keeps the archive with the workbooks made so far and opens nothing.
void ReportDetailedBatch(CGpsDlg& dlg, const std::vector<CGpsRoverInfo*>& aRovers, const CGpsCondition& query,
                         const CReportBatchHooks& hooks = {});
