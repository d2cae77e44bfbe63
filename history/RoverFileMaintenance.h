#pragma once
// Maintenance of a data file on disk: the block check, the cure and the dumps. None of them
// uses the facade's cache of loaded blocks.

#include "history/RoverFileFormat.h"

#include <QString>

class CDumpContext;

class CRoverFileMaintenance
{
public:
    // header is the file's header and index in memory; it and the path must outlive the object.
    CRoverFileMaintenance(CRoverHeader& header, const QString& strPath);
    CRoverFileMaintenance(const CRoverFileMaintenance&) = delete;
    CRoverFileMaintenance& operator=(const CRoverFileMaintenance&) = delete;

    // True when every used slot follows its predecessor and its block reads whole and in time
    // order; strText gets the report.
    bool CheckBlocks(QString& strText);
    // Rewrites the file from its readable blocks (of a damaged one, what reads whole before the
    // damage), packed behind the index, after copying it to "<file>.bak". The new file is built
    // aside and renamed in; on any failure the file and the header in memory stay as they were.
    // strText gets one result line, then a line for each day that lost something.
    bool Cure(QString& strText, bool bDropFuel);
    // A readable listing of the header, the day slots and the blocks.
    void Dump(CDumpContext& dc);
    // Every stored fuel sample, day block by day block: "dd.mm.yy HH:MM:SS\tlevel" lines.
    void DumpFuel(CDumpContext& dc);

private:
    CRoverHeader& m_h;
    const QString m_strPath;
};
