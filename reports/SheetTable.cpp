/*
 * Writes table rows into spreadsheet cells. WriteRow passes each value to WriteCell, where the
 * value's own type picks the call that writes the cell and the column's kind picks the number
 * format through FormatOf. Nothing is remembered between calls, so rows can be written in any
 * order. WritePeriodTitle builds a small table of its own to get its date cells by the same path.
 */
#include "reports/SheetTable.h"

#include "reports/XLEzAutomation.h"

#include <algorithm>

// Null means that the cell's number format is left alone: for text, and for a number column that
// names no format.
const char* CSheetTable::FormatOf(ECellKind eKind, const char* pszColumnFormat)
{
    switch (eKind)
    {
    case ECellKind::number: return pszColumnFormat;
    case ECellKind::date: return "dd.mm.yyyy";
    case ECellKind::clock: return "hh:mm:ss";
    case ECellKind::dateTime: return "dd.mm.yyyy hh:mm:ss";
    // Hours run on past a day; two digits at least. Every workbook shows its durations alike.
    case ECellKind::duration: return "[hh]:mm:ss";
    case ECellKind::text: break;
    }
    return nullptr;
}

void CSheetTable::WriteHeadings(int nRow, int nFirst) const
{
    for (int c = nFirst; c <= Width(); ++c)
        m_xl.SetCellText(c, nRow, Column(c).strHeading);
}

void CSheetTable::WriteRow(int nRow, const CTableRow& row) const
{
    // The shorter width bounds the loop, so a row made for another table neither runs past its own
    // end nor writes beyond the last column.
    for (int c = 1; c <= std::min(Width(), row.Size()); ++c)
        WriteCell(c, nRow, row[c]);
}

bool CSheetTable::WriteCell(int nColumn, int nRow, const CCellValue& value, const char* pszFormat) const
{
    // A column number outside the table counts as text without a format instead of reaching
    // Column(), whose at() would throw.
    const ECellKind eKind = nColumn >= 1 && nColumn <= Width() ? Column(nColumn).eKind : ECellKind::text;
    const char* pszShown =
        pszFormat ? pszFormat : FormatOf(eKind, nColumn >= 1 && nColumn <= Width() ? Column(nColumn).pszFormat : nullptr);
    bool bWritten = false;
    switch (value.Type())
    {
    case CCellValue::empty: return false;
    case CCellValue::text: return m_xl.SetCellText(nColumn, nRow, value.String());
    case CCellValue::time:
    {
        // A date column holds the day itself, so that its cells group and compare by day.
        const CTime32 t(int32_t(value.Value()));
        bWritten = m_xl.SetCellDate(nColumn, nRow, eKind == ECellKind::date ? LocalMidnight(t) : t);
        break;
    }
    case CCellValue::number:
        // Spreadsheets count time in days: 5400 seconds become 0.0625, which "[hh]:mm:ss" shows as
        // 01:30:00.
        bWritten = m_xl.SetCellNumber(nColumn, nRow, eKind == ECellKind::duration ? value.Value() / 86400 : value.Value());
        break;
    }
    // Texts have returned above, so a "*" in a numeric column never gets that column's number
    // format.
    if (bWritten && pszShown)
        m_xl.SetCellNumberFormat(nColumn, nRow, QString::fromLatin1(pszShown));
    return bWritten;
}

void CSheetTable::WriteNote(int nRow, const QString& strText) const
{
    m_xl.SetCellText(1, nRow, strText);
    if (Width() > 1)
        m_xl.MergeCells(1, nRow, Width(), nRow);
}

void WritePeriodTitle(CXLEzAutomation& xl, int nRow, const QString& strTitle, CTime32 tFrom, CTime32 tTo)
{
    constexpr int c_nCentre = -4108;
    constexpr int c_nFillDates = 38;
    xl.SetCellText(1, nRow, strTitle);
    xl.SetCellFontSize(1, nRow, 12);
    xl.SetCellBold(1, nRow, true);
    // Only the kinds of columns 8 and 10 matter here. They make WriteCell cut the times to local
    // midnight and show them as dates; the other columns are there to bring the numbering up to
    // 10.
    const CSheetTable dates(xl, {{}, {}, {}, {}, {}, {}, {}, {QString(), ECellKind::date}, {}, {QString(), ECellKind::date}});
    xl.SetCellText(7, nRow, QStringLiteral("с"));
    dates.WriteCell(8, nRow, CCellValue::Time(tFrom));
    xl.SetCellText(9, nRow, QStringLiteral("по"));
    dates.WriteCell(10, nRow, CCellValue::Time(tTo));
    for (int c = 7; c <= 10; ++c)
    {
        xl.SetCellFontSize(c, nRow, 12);
        xl.SetCellBold(c, nRow, true);
        xl.SetCellAlignment(c, nRow, c_nCentre);
        if (c == 8 || c == 10)
            xl.SetCellInteriorColor(c, nRow, c_nFillDates);
    }
}

QString PeriodText(CTime32 tFrom, CTime32 tTo)
{
    const char* const pszFormat = "%d.%m.%y %H:%M:%S";
    return QStringLiteral("за период с %1 по %2").arg(tFrom.Format(pszFormat), tTo.Format(pszFormat));
}

void WriteListTitle(CXLEzAutomation& xl, const QString& strTitle, CTime32 tFrom, CTime32 tTo)
{
    xl.SetCellText(1, 1, strTitle);
    xl.SetCellText(1, 2, PeriodText(tFrom, tTo));
}
