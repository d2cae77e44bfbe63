#pragma once
// A sheet's table described once: each column's heading, the kind of value its cells hold and
// the number format that shows them. Writers fill a row of values and the table writes each
// cell as its column says: numbers, dates and durations as numbers with their format (so the
// spreadsheet can sum, sort and chart them; the decimal separator is the viewer's), texts as
// texts. A text in a numeric column ("*", "NA*") stays a text.

#include "core/Time32.h"

#include <QString>
#include <cstdint>
#include <vector>

class CXLEzAutomation;

enum class ECellKind : uint8_t
{
    text,
    number,    // the column's format: "0", "0.0", "0.00"
    date,      // the local date of a time, "dd.mm.yyyy"
    clock,     // a time shown as its time of day, "hh:mm:ss"
    dateTime,  // "dd.mm.yyyy hh:mm:ss"
    duration,  // seconds, stored as days, "[hh]:mm:ss" in every workbook
};

struct CSheetColumn
{
    QString strHeading;
    ECellKind eKind = ECellKind::text;
    const char* pszFormat = nullptr;  // numbers only; null: general
};

// One cell's value. Times and durations go into the columns of their kinds.
class CCellValue
{
public:
    enum EType : uint8_t { empty, text, number, time };

    CCellValue() = default;
    static CCellValue Text(const QString& s) { return CCellValue(text, 0, s); }
    static CCellValue Num(double d) { return CCellValue(number, d, {}); }
    static CCellValue Time(CTime32 t) { return CCellValue(time, t.GetTime(), {}); }
    // A length of time in a duration column.
    static CCellValue Seconds(int64_t n) { return CCellValue(number, double(n), {}); }

    EType Type() const { return m_eType; }
    double Value() const { return m_dValue; }
    const QString& String() const { return m_str; }

private:
    CCellValue(EType e, double d, const QString& s) : m_eType(e), m_dValue(d), m_str(s) {}
    EType m_eType = empty;
    double m_dValue = 0;
    QString m_str;
};

// A row's values by column number, from 1.
class CTableRow
{
public:
    explicit CTableRow(int nColumns) : m_a(size_t(nColumns)) {}
    CCellValue& operator[](int nColumn) { return m_a.at(size_t(nColumn - 1)); }
    const CCellValue& operator[](int nColumn) const { return m_a.at(size_t(nColumn - 1)); }
    int Size() const { return int(m_a.size()); }

private:
    std::vector<CCellValue> m_a;
};

class CSheetTable
{
public:
    // xl must outlive the table.
    CSheetTable(CXLEzAutomation& xl, std::vector<CSheetColumn> aColumns) : m_xl(xl), m_aColumns(std::move(aColumns)) {}

    int Width() const { return int(m_aColumns.size()); }
    const CSheetColumn& Column(int nColumn) const { return m_aColumns.at(size_t(nColumn - 1)); }
    CTableRow NewRow() const { return CTableRow(Width()); }

    // The headings' texts in the row, from column nFirst.
    void WriteHeadings(int nRow, int nFirst = 1) const;
    // The row's non-empty values.
    void WriteRow(int nRow, const CTableRow& row) const;
    // One cell as its column says; pszFormat replaces the column's format (a day's rows show
    // only the time of day). False when nothing was written.
    bool WriteCell(int nColumn, int nRow, const CCellValue& value, const char* pszFormat = nullptr) const;
    // A text across the table's whole width, e.g. a note about the period.
    void WriteNote(int nRow, const QString& strText) const;

    // The number format of a kind (the column's own for numbers).
    static const char* FormatOf(ECellKind eKind, const char* pszColumnFormat);

private:
    CXLEzAutomation& m_xl;
    std::vector<CSheetColumn> m_aColumns;
};

// A sheet's title row: the title in 12-point bold in column 1, and "с" start "по" end in columns
// 7 to 10 with the dates filled.
void WritePeriodTitle(CXLEzAutomation& xl, int nRow, const QString& strTitle, CTime32 tFrom, CTime32 tTo);

// "за период с" start "по" end, as the lists' titles say it.
QString PeriodText(CTime32 tFrom, CTime32 tTo);
// A list's title in row 1 and its period (PeriodText) in row 2.
void WriteListTitle(CXLEzAutomation& xl, const QString& strTitle, CTime32 tFrom, CTime32 tTo);
