/*
 * Collects a workbook in memory and turns it into an xlsx file through libxlsxwriter when it is
 * saved. The setters fill cells, merges, pictures and charts on the current sheet, while looks are
 * pooled as styles that cells refer to by index; CBookWriter later walks all this once per save.
 * SaveAs writes the book and leaves it open, whereas Release writes it into the Reports folder,
 * closes it with Quit and shows the result. Editing and saving depend on m_bReady, which Quit
 * clears. Cells are counted from 1 here and from 0 in the library, and CBookWriter converts
 * between the two.
 */
#include "XLEzAutomation.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "dialogs/DialogHooks.h"
#include "reports/WrittenReport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <locale.h>
#include <signal.h>
#include <unistd.h>
#include <xlsxwriter.h>

namespace {

// One set of hooks serves the whole process. As a function-local static it is built at first use,
// whatever the order in which other statics are initialised.
CXLEzAutomation::CHooks& Hooks()
{
    static CXLEzAutomation::CHooks hooks;
    return hooks;
}

// The name also acts as a marker: Release names the file differently while the first sheet still
// bears it, and AddChartSeries refers to it when no sheet is given.
const QString c_strFirstSheet = QStringLiteral("Лист1");
const char* const c_pszDateFormat = "dd.mm.yyyy hh:mm:ss";

// The default palette behind ColorIndex 1 to 56.
const uint32_t c_aPalette[56] = {
    0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0xFF00FF, 0x00FFFF, 0x800000, 0x008000,
    0x000080, 0x808000, 0x800080, 0x008080, 0xC0C0C0, 0x808080, 0x9999FF, 0x993366, 0xFFFFCC, 0xCCFFFF,
    0x660066, 0xFF8080, 0x0066CC, 0xCCCCFF, 0x000080, 0xFF00FF, 0xFFFF00, 0x00FFFF, 0x800080, 0x800000,
    0x008080, 0x0000FF, 0x00CCFF, 0xCCFFFF, 0xCCFFCC, 0xFFFF99, 0x99CCFF, 0xFF99CC, 0xCC99FF, 0xFFCC99,
    0x3366FF, 0x33CCCC, 0x99CC00, 0xFFCC00, 0xFF9900, 0xFF6600, 0x666699, 0x969696, 0x003366, 0x339966,
    0x003300, 0x333300, 0x993300, 0x993366, 0x333399, 0x333333,
};

// These are the values of Excel's own object model, so callers pass the numbers they would give to
// Excel. The alignments fit the int16_t in which a style keeps them.
enum { ALIGN_GENERAL = 1, ALIGN_CENTER = -4108, ALIGN_RIGHT = -4152, ALIGN_LEFT = -4131, COLOR_NONE = -4142 };

// The width in characters of the default font that a text of these pixels needs.
double WidthForPixels(int nPixels)
{
    // A character counts 7 pixels and the cell's padding 7 more, rounded up to hundredths: 100
    // pixels give 107 / 7 = 15.2857, hence 15.29. Excel allows no column wider than 255.
    return std::min(255.0, std::ceil((nPixels + 7.0) / 7.0 * 100) / 100);
}

// Removes the PNG's resolution chunk: the sheet then shows the picture at its pixel size, as a
// pasted bitmap, instead of converting a resolution near 96 dpi into a size a little off.
void DropPngResolution(QByteArray& png)
{
    qsizetype pos = 8;  // past the signature
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so 12 bytes
    // is the smallest that can still follow.
    while (pos + 12 <= png.size())
    {
        const auto* p = reinterpret_cast<const unsigned char*>(png.constData() + pos);
        const qsizetype nLength = qsizetype((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
        // A length that runs past the buffer ends the walk and leaves the picture as it was.
        if (nLength < 0 || pos + 12 + nLength > png.size())
            return;
        if (memcmp(p + 4, "pHYs", 4) == 0)
        {
            png.remove(pos, 12 + nLength);
            return;
        }
        pos += 12 + nLength;
    }
}

} // namespace

void CXLEzAutomation::SetHooks(CHooks hooks)
{
    Hooks() = std::move(hooks);
}

// Remembers measured line widths for each font, so that AutoFitColumn measures a text repeated
// down a column once.
struct CXLEzAutomation::CTextWidths
{
    struct CFont
    {
        QFontMetrics metrics;
        QHash<QString, int> pixels;
    };
    // By point size and boldness.
    std::map<std::pair<double, bool>, CFont> fonts;
};

CXLEzAutomation::CXLEzAutomation()
{
    // Style 0 must be the plain one and must come first, because CBookWriter::Format gives index 0
    // no format at all. Vector and map are filled together here as in StyleIndex.
    m_aStyles.push_back(CStyle());
    m_mapStyles.emplace(CStyle(), 0);
    m_aSheets.emplace_back();
    m_aSheets.back().strName = c_strFirstSheet;
}

CXLEzAutomation::CXLEzAutomation(bool) : CXLEzAutomation()
{
}

// A book that is still open is written to the Reports folder when the object dies. Call Quit
// beforehand to discard it; after Release nothing is left to write.
CXLEzAutomation::~CXLEzAutomation()
{
    if (m_bReady)
        Release();
}

bool CXLEzAutomation::IsReady() const
{
    return m_bReady;
}

QString CXLEzAutomation::NotReadyText()
{
    return QStringLiteral("Не удалось запустить MS Excel. Может быть, он не установлен?");
}

QString CXLEzAutomation::ColumnLetters(int nColumn)
{
    QString s;
    // Letters are digits 1 to 26 without a zero, hence the n - 1. For 28 the first pass gives B
    // and leaves 1, the second puts A before it: AB. Zero or less gives an empty string.
    for (int n = nColumn; n > 0; n = (n - 1) / 26)
        s.prepend(QChar(u'A' + (n - 1) % 26));
    return s;
}

QString CXLEzAutomation::CellAddress(int nColumn, int nRow)
{
    return ColumnLetters(nColumn) + QString::number(nRow);
}

// Gives the local wall-clock time as a spreadsheet serial: whole days plus the fraction of the
// day. NaN means that the time has no local form, which SetCellDate tests for.
double CXLEzAutomation::DateSerial(CTime32 t)
{
    struct tm local = {};
    if (!t.GetLocalTm(&local))
        return std::nan("");
    // Days from 1899-12-30 by the civil calendar (days since 1970-01-01 plus 25569).
    const int y = local.tm_year + 1900 - (local.tm_mon < 2 ? 1 : 0);
    // Years run from March, so that a leap day comes last in its year; January and February belong
    // to the year before. An era is 400 such years, always 146097 days.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int m = local.tm_mon + 1;
    // With months counted from March as 0, (153 * month + 2) / 5 is the number of days before the
    // month: 0 for March, 31 for April, 61 for May.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + local.tm_mday - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1 January 1970: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080. Then 4 *
    // 146097 + 135080 - 719468 = 0, and the result is 25569.
    const double dDays = double(era) * 146097 + doe - 719468 + 25569;
    return dDays + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

// Turns the Russian date letters of a localised format into the letters the file format knows:
// "дд.мм.гггг" becomes "dd.mm.yyyy". Capitals come out as small letters too.
QString CXLEzAutomation::InvariantNumberFormat(const QString& strFormat)
{
    QString s;
    bool bQuoted = false;
    for (QChar ch : strFormat)
    {
        // Text between double quotes is literal and stays as written, so a "г" shown after a year
        // survives. The quotes themselves are copied.
        if (ch == u'"')
            bQuoted = !bQuoted;
        if (!bQuoted)
        {
            switch (ch.toLower().unicode())
            {
            case u'д': ch = u'd'; break;
            case u'м': ch = u'm'; break;
            case u'г': ch = u'y'; break;
            case u'ч': ch = u'h'; break;
            case u'с': ch = u's'; break;
            default: break;
            }
        }
        s += ch;
    }
    return s;
}

// Each distinct text is logged once, so a loop that fills thousands of refused cells does not
// flood the log. Keep cell addresses out of the reason, or each would count as new.
void CXLEzAutomation::LogOnce(const QString& strReason)
{
    if (m_setLogged.insert(strReason).second)
        LogMessage("CXLEzAutomation: %s\n", qUtf8Printable(strReason));
}

// Null when the book is closed or no sheet is selected; the editing methods take that as their
// sign to return false.
CXLEzAutomation::CSheet* CXLEzAutomation::Current()
{
    if (!m_bReady || m_nCurrent < 0 || m_nCurrent >= int(m_aSheets.size()))
        return nullptr;
    return &m_aSheets[size_t(m_nCurrent)];
}

// Gives the cell at a 1-based position and creates it when needed. The pointer holds until the row
// grows again, so use it at once.
CXLEzAutomation::CCell* CXLEzAutomation::WritableCell(int nColumn, int nRow, const char* pszWhat)
{
    CSheet* pSheet = Current();
    if (!pSheet || nColumn < 1 || nRow < 1)
        return nullptr;
    // Positions below 1 are refused silently above, while those past the sheet's limits leave a
    // log entry naming the calling method.
    if (nColumn > c_nMaxColumns || nRow > c_nMaxRows)
    {
        LogOnce(QStringLiteral("%1: a cell beyond the sheet's last row or column is refused").arg(QLatin1String(pszWhat)));
        return nullptr;
    }
    // Rows are as long as their last used cell: writing column 3 of row 5 on an empty sheet makes
    // five rows, of which only the fifth has cells, three of them.
    if (pSheet->aRows.size() < size_t(nRow))
        pSheet->aRows.resize(size_t(nRow));
    std::vector<CCell>& row = pSheet->aRows[size_t(nRow - 1)];
    if (row.size() < size_t(nColumn))
        row.resize(size_t(nColumn));
    // WriteChart places charts to the right of this column, and a cell that was merely styled
    // counts as well.
    pSheet->nMaxColumn = std::max(pSheet->nMaxColumn, nColumn);
    return &row[size_t(nColumn - 1)];
}

// Both corners belong to the range and must come in order, upper left first; a single cell passes.
bool CXLEzAutomation::ValidRange(int nColumn1, int nRow1, int nColumn2, int nRow2) const
{
    return nColumn1 >= 1 && nRow1 >= 1 && nColumn2 >= nColumn1 && nRow2 >= nRow1 && nColumn2 <= c_nMaxColumns &&
           nRow2 <= c_nMaxRows;
}

// Equal styles share one entry, and entries are only ever appended, so an index held by a cell
// stays good. The map's key comparison has to cover each field of CStyle, or two different looks
// would fall together.
uint32_t CXLEzAutomation::StyleIndex(const CStyle& style)
{
    auto it = m_mapStyles.find(style);
    if (it != m_mapStyles.end())
        return it->second;
    const uint32_t n = uint32_t(m_aStyles.size());
    m_aStyles.push_back(style);
    m_mapStyles.emplace(style, n);
    return n;
}

// Changes one property of a cell's look and keeps the others. An empty cell is created for it, so
// borders and colours can be set before or without a value.
template <class F> bool CXLEzAutomation::Restyle(int nColumn, int nRow, const char* pszWhat, F change)
{
    CCell* pCell = WritableCell(nColumn, nRow, pszWhat);
    if (!pCell)
        return false;
    // The style is copied because other cells may share the entry: changing it in place would
    // restyle them as well.
    CStyle style = m_aStyles[pCell->nStyle];
    change(style);
    pCell->nStyle = StyleIndex(style);
    return true;
}

// Tries Лист1, Лист2 and so on until one is free. The -1 exempts no sheet from the comparison, and
// the search ends because the book has finitely many sheets.
QString CXLEzAutomation::DefaultSheetName() const
{
    for (int n = 1;; ++n)
    {
        const QString s = QStringLiteral("Лист%1").arg(n);
        if (CheckSheetName(s, -1).isEmpty())
            return s;
    }
}

// Returns an empty string for a good name, otherwise the reason for the log. nExcept is the index
// of the sheet being renamed, which may thus keep its own name or change just its case.
QString CXLEzAutomation::CheckSheetName(const QString& strName, int nExcept) const
{
    if (strName.isEmpty() || strName.size() > 31)
        return QStringLiteral("a sheet name must have 1 to 31 characters");
    for (QChar ch : QStringLiteral("[]:*?/\\"))
        if (strName.contains(ch))
            return QStringLiteral("a sheet name may not contain []:*?/\\");
    if (strName.startsWith(u'\'') || strName.endsWith(u'\''))
        return QStringLiteral("a sheet name may not begin or end with an apostrophe");
    // Excel takes names that differ only in case as the same, hence the case-insensitive
    // comparison.
    for (size_t i = 0; i < m_aSheets.size(); ++i)
        if (int(i) != nExcept && m_aSheets[i].strName.compare(strName, Qt::CaseInsensitive) == 0)
            return QStringLiteral("the sheet name is taken");
    return QString();
}

bool CXLEzAutomation::AddWorksheet(const QString& strName)
{
    if (!m_bReady)
        return false;
    m_aSheets.emplace_back();
    // The new sheet has to be current before it is named, since SetWorksheetName works on the
    // current one. If strName is refused the result is false, yet the sheet remains under its
    // default name.
    m_nCurrent = int(m_aSheets.size()) - 1;
    m_aSheets.back().strName = QStringLiteral("\x1f");  // not a valid name: never equal to another
    m_aSheets.back().strName = DefaultSheetName();
    return SetWorksheetName(strName);
}

// Sheets are counted from 0 here, unlike rows and columns.
bool CXLEzAutomation::SelectWorksheet(int nIndex)
{
    if (!m_bReady || nIndex < 0 || nIndex >= int(m_aSheets.size()))
        return false;
    m_nCurrent = nIndex;
    return true;
}

bool CXLEzAutomation::SetWorksheetName(const QString& strName)
{
    CSheet* pSheet = Current();
    if (!pSheet)
        return false;
    const QString strError = CheckSheetName(strName, m_nCurrent);
    if (!strError.isEmpty())
    {
        LogMessage("CXLEzAutomation::SetWorksheetName: \"%s\": %s\n", qUtf8Printable(strName), qUtf8Printable(strError));
        return false;
    }
    // Chart series keep the sheet's name inside their reference text, so give a sheet its final
    // name before adding series that point to it.
    pSheet->strName = strName;
    return true;
}

bool CXLEzAutomation::SetCellText(int nColumn, int nRow, const QString& strText)
{
    // An empty text leaves the cell as it was; it does not erase an earlier value.
    if (strText.isEmpty())
        return false;
    // Refusing the text here costs one cell. Passed on to the library, it would come back as an
    // error that Check keeps and that fails the whole save.
    if (strText.size() > c_nMaxText)
    {
        LogOnce(QStringLiteral("SetCellText: a text over 32767 characters is refused"));
        return false;
    }
    CCell* pCell = WritableCell(nColumn, nRow, "SetCellText");
    if (!pCell)
        return false;
    pCell->nType = CELL_TEXT;
    pCell->strText = strText;
    return true;
}

bool CXLEzAutomation::SetCellNumber(int nColumn, int nRow, double dValue)
{
    // A cell in the file has no number for NaN or an infinity.
    if (!std::isfinite(dValue))
    {
        LogOnce(QStringLiteral("SetCellNumber: NaN or an infinity is refused"));
        return false;
    }
    CCell* pCell = WritableCell(nColumn, nRow, "SetCellNumber");
    if (!pCell)
        return false;
    pCell->nType = CELL_NUMBER;
    pCell->dValue = dValue;
    pCell->strText.clear();
    return true;
}

bool CXLEzAutomation::SetCellDate(int nColumn, int nRow, CTime32 t)
{
    const double dSerial = DateSerial(t);
    // The first test catches the NaN of DateSerial, the second a day before 1899-12-30, for which
    // the serial would be negative.
    if (!std::isfinite(dSerial) || dSerial < 0)
    {
        LogOnce(QStringLiteral("SetCellDate: a time without a local date is refused"));
        return false;
    }
    CCell* pCell = WritableCell(nColumn, nRow, "SetCellDate");
    if (!pCell)
        return false;
    // The separate type lets the writer apply the default date format when the cell's style has no
    // number format of its own.
    pCell->nType = CELL_DATE;
    pCell->dValue = dSerial;
    pCell->strText.clear();
    return true;
}

bool CXLEzAutomation::SetCellNumberFormat(int nColumn, int nRow, const QString& strFormat)
{
    if (strFormat.isEmpty())
        return false;
    const QString s = InvariantNumberFormat(strFormat);
    auto it = std::find(m_aFormats.begin(), m_aFormats.end(), s);
    // When the format is new, the distance to end() is the index it is about to get. It must be
    // taken before push_back, which may invalidate the iterator.
    const int32_t n = int32_t(it - m_aFormats.begin());
    if (it == m_aFormats.end())
        m_aFormats.push_back(s);
    return Restyle(nColumn, nRow, "SetCellNumberFormat", [n](CStyle& st) { st.nNumFormat = n; });
}

bool CXLEzAutomation::SetCellBold(int nColumn, int nRow, bool bBold)
{
    return Restyle(nColumn, nRow, "SetCellBold", [bBold](CStyle& st) { st.bBold = bBold; });
}

bool CXLEzAutomation::SetCellFontSize(int nColumn, int nRow, double dPoints)
{
    // Excel accepts font sizes from 1 to 409 points.
    if (!std::isfinite(dPoints) || dPoints < 1 || dPoints > 409)
        return false;
    return Restyle(nColumn, nRow, "SetCellFontSize", [dPoints](CStyle& st) { st.dFontSize = dPoints; });
}

bool CXLEzAutomation::SetCellFontColor(int nColumn, int nRow, uint32_t crColor)
{
    // The colour arrives with red in the lowest byte and the library wants it in the highest of
    // three: 0x0000FF becomes 0xFF0000. The fourth byte is dropped, so the result is never
    // negative, which NewFormat would read as no colour set.
    const int32_t rgb = int32_t(((crColor & 0xFF) << 16) | (crColor & 0xFF00) | ((crColor >> 16) & 0xFF));
    return Restyle(nColumn, nRow, "SetCellFontColor", [rgb](CStyle& st) { st.nFontColor = rgb; });
}

bool CXLEzAutomation::SetCellInteriorColor(int nColumn, int nRow, int nColorIndex)
{
    if (nColorIndex != COLOR_NONE && (nColorIndex < 1 || nColorIndex > 56))
        return false;
    // No fill is kept as 0, which is free because palette indexes begin at 1.
    const int8_t n = nColorIndex == COLOR_NONE ? 0 : int8_t(nColorIndex);
    return Restyle(nColumn, nRow, "SetCellInteriorColor", [n](CStyle& st) { st.nInterior = n; });
}

bool CXLEzAutomation::SetCellAlignment(int nColumn, int nRow, int nAlignment)
{
    if (nAlignment != ALIGN_GENERAL && nAlignment != ALIGN_CENTER && nAlignment != ALIGN_RIGHT && nAlignment != ALIGN_LEFT)
        return false;
    // General alignment is kept as 0, for which NewFormat sets no alignment.
    const int16_t n = nAlignment == ALIGN_GENERAL ? 0 : int16_t(nAlignment);
    return Restyle(nColumn, nRow, "SetCellAlignment", [n](CStyle& st) { st.nAlign = n; });
}

bool CXLEzAutomation::SetCellWrapText(int nColumn, int nRow, bool bWrap)
{
    return Restyle(nColumn, nRow, "SetCellWrapText", [bWrap](CStyle& st) { st.bWrap = bWrap; });
}

// Sets the width from what the column holds at this moment, so call it after the cells and merges
// are in place; later changes do not widen it.
bool CXLEzAutomation::AutoFitColumn(int nColumn)
{
    CSheet* pSheet = Current();
    if (!pSheet || nColumn < 1 || nColumn > c_nMaxColumns)
        return false;
    const bool bFonts = QGuiApplication::instance() != nullptr;
    int nWidest = -1;
    for (size_t r = 0; r < pSheet->aRows.size(); ++r)
    {
        const std::vector<CCell>& row = pSheet->aRows[r];
        if (row.size() < size_t(nColumn) || row[size_t(nColumn - 1)].nType == CELL_EMPTY)
            continue;
        // Text in a merged range spreads over several columns and would make this one too wide.
        // Merges count rows from 1 and r counts from 0, hence r + 1.
        const bool bMerged = std::any_of(pSheet->aMerges.begin(), pSheet->aMerges.end(), [&](const CRect& m) {
            return m.c1 <= nColumn && nColumn <= m.c2 && m.r1 <= int(r + 1) && int(r + 1) <= m.r2;
        });
        if (bMerged)
            continue;
        const CCell& cell = row[size_t(nColumn - 1)];
        const CStyle& style = m_aStyles[cell.nStyle];
        // Number formats are not applied for measuring: a number is taken with up to 11
        // significant digits, and a date as zeros in the default layout.
        QString strShown = cell.strText;
        if (cell.nType == CELL_NUMBER)
            strShown = QString::number(cell.dValue, 'g', 11);
        else if (cell.nType == CELL_DATE)
            strShown = QStringLiteral("00.00.0000 00:00:00");
        // Text with line breaks needs the room of its longest line, not of the whole.
        for (const QString& line : strShown.split(u'\n'))
        {
            // Without font metrics a character is taken as 7 pixels at 11 points and scaled by
            // size: 10 characters at 22 points make 140 pixels.
            int nPixels = 0;
            if (bFonts)
                nPixels = LinePixels(line, style);
            else
                nPixels = int(line.size() * 7 * (style.dFontSize > 0 ? style.dFontSize / 11 : 1));
            nWidest = std::max(nWidest, nPixels);
        }
    }
    // Still -1 means that no cell counted, and the column keeps the width it had.
    if (nWidest >= 0)
        pSheet->mapWidths[nColumn] = WidthForPixels(nWidest);
    return true;
}

// Looks a line up by font and then by text, and measures it on the first request. Size and
// boldness are what tells the fonts apart, as the family is fixed.
int CXLEzAutomation::LinePixels(const QString& strLine, const CStyle& style)
{
    if (!m_pWidths)
        m_pWidths = std::make_unique<CTextWidths>();
    // A size of 0 in a style means that none was set, and 11 points are assumed as in the estimate
    // of AutoFitColumn.
    const double dPoints = style.dFontSize > 0 ? style.dFontSize : 11;
    auto itFont = m_pWidths->fonts.find({dPoints, style.bBold});
    if (itFont == m_pWidths->fonts.end())
    {
        QFont font(QStringLiteral("Calibri"));
        font.setPointSizeF(dPoints);
        font.setBold(style.bBold);
        const std::pair<double, bool> key(dPoints, style.bBold);
        itFont = m_pWidths->fonts.emplace(key, CTextWidths::CFont{QFontMetrics(font), {}}).first;
    }
    CTextWidths::CFont& f = itFont->second;
    auto it = f.pixels.constFind(strLine);
    if (it == f.pixels.constEnd())
        it = f.pixels.insert(strLine, f.metrics.horizontalAdvance(strLine));
    return it.value();
}

bool CXLEzAutomation::MergeCells(int nColumn1, int nRow1, int nColumn2, int nRow2)
{
    CSheet* pSheet = Current();
    if (!pSheet || !ValidRange(nColumn1, nRow1, nColumn2, nRow2))
        return false;
    if (nColumn1 == nColumn2 && nRow1 == nRow2)
        return true;  // one cell is merged already
    // Two ranges overlap when both their column spans and their row spans meet: A1:B2 and B2:C3
    // share B2. Excel reports a file with overlapping merges as damaged, so the later range is
    // refused, even if it repeats an earlier one.
    for (const CRect& m : pSheet->aMerges)
        if (m.c1 <= nColumn2 && nColumn1 <= m.c2 && m.r1 <= nRow2 && nRow1 <= m.r2)
        {
            LogMessage("CXLEzAutomation::MergeCells: %s:%s overlaps a merged range\n",
                       qUtf8Printable(CellAddress(nColumn1, nRow1)), qUtf8Printable(CellAddress(nColumn2, nRow2)));
            return false;
        }
    pSheet->aMerges.push_back({nColumn1, nRow1, nColumn2, nRow2});
    pSheet->nMaxColumn = std::max(pSheet->nMaxColumn, nColumn2);
    return true;
}

bool CXLEzAutomation::SetRangeBorders(int nColumn1, int nRow1, int nColumn2, int nRow2)
{
    if (!Current() || !ValidRange(nColumn1, nRow1, nColumn2, nRow2))
        return false;
    // Draws a medium frame around the range and thin lines between its columns, but none between
    // its rows. Each cell in the range is created, even if it stays empty.
    for (int r = nRow1; r <= nRow2; ++r)
        for (int c = nColumn1; c <= nColumn2; ++c)
            Restyle(c, r, "SetRangeBorders", [&](CStyle& st) {
                // The entries are left, right, top and bottom; 1 is thin and 2 medium, as aKinds
                // in NewFormat reads them. In B2:D4 the cell C3 gets 1, 1 and keeps its top and
                // bottom.
                st.aBorder[0] = c == nColumn1 ? 2 : 1;
                st.aBorder[1] = c == nColumn2 ? 2 : 1;
                if (r == nRow1)
                    st.aBorder[2] = 2;
                if (r == nRow2)
                    st.aBorder[3] = 2;
            });
    return true;
}

bool CXLEzAutomation::FreezePanes(int nColumn, int nRow, bool bFreeze)
{
    CSheet* pSheet = Current();
    if (!pSheet || nColumn < 1 || nRow < 1 || nColumn > c_nMaxColumns || nRow > c_nMaxRows)
        return false;
    // The given cell is the first that scrolls: column 1, row 2 is kept as 0 and 1, which holds
    // the top row in place. Unfreezing stores 0 for both, and the writer then sets no panes.
    pSheet->nFreezeColumn = bFreeze ? nColumn - 1 : 0;
    pSheet->nFreezeRow = bFreeze ? nRow - 1 : 0;
    return true;
}

bool CXLEzAutomation::InsertPicture(int nColumn, int nRow, const QImage& image, double dWidthFactor, double dHeightFactor)
{
    CSheet* pSheet = Current();
    if (!pSheet || nColumn < 1 || nRow < 1 || nColumn > c_nMaxColumns || nRow > c_nMaxRows || image.isNull())
        return false;
    if (!std::isfinite(dWidthFactor) || !std::isfinite(dHeightFactor) || dWidthFactor < 0 || dHeightFactor < 0)
        return false;
    // The picture is encoded at once and the sheet keeps the PNG bytes, so the caller's image is
    // not needed at save time.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return false;
    DropPngResolution(png);
    // A picture is scaled only when both factors are given; one factor alone leaves it as it is.
    const bool bScale = dWidthFactor != 0 && dHeightFactor != 0;
    pSheet->aPictures.push_back({nColumn, nRow, png, bScale ? dWidthFactor : 1.0, bScale ? dHeightFactor : 1.0});
    return true;
}

bool CXLEzAutomation::AddChart(const QString& strTitle)
{
    if (!Current())
        return false;
    // The chart belongs to the sheet that is current now, and becomes the one to which
    // AddChartSeries adds, even after another sheet is selected.
    m_aCharts.push_back({strTitle, m_nCurrent, {}});
    m_nActiveChart = int(m_aCharts.size()) - 1;
    return true;
}

bool CXLEzAutomation::AddChartSheet()
{
    if (!m_bReady)
        return false;
    // A sheet index of -1 tells WriteChart to give the chart a sheet of its own.
    m_aCharts.push_back({QString(), -1, {}});
    m_nActiveChart = int(m_aCharts.size()) - 1;
    return true;
}

// Adds a series to the chart made last. The cells are referred to, not copied, so their values may
// be filled in before or after this call.
bool CXLEzAutomation::AddChartSeries(const QString& strName, int nXColumn1, int nXRow1, int nXColumn2, int nXRow2,
                                     int nYColumn1, int nYRow1, int nYColumn2, int nYRow2, const QString* pSheetName)
{
    if (!Current() || m_nActiveChart < 0)
        return false;
    if (!ValidRange(nXColumn1, nXRow1, nXColumn2, nXRow2) || !ValidRange(nYColumn1, nYRow1, nYColumn2, nYRow2))
        return false;
    // Without a name the reference goes to the sheet called Лист1, not to the current sheet.
    QString strSheet = pSheetName ? *pSheetName : c_strFirstSheet;
    // Inside a quoted sheet name an apostrophe is written twice: It's becomes 'It''s'.
    strSheet.replace(u'\'', QStringLiteral("''"));
    // Column 2, rows 3 to 10 of Лист1 become ='Лист1'!$B$3:$B$10. Passing the parts to a single
    // arg call matters: a sheet name that contains %2 is then not taken for a placeholder.
    const auto ref = [&](int c1, int r1, int c2, int r2) {
        return QStringLiteral("='%1'!$%2$%3:$%4$%5")
            .arg(strSheet, ColumnLetters(c1), QString::number(r1), ColumnLetters(c2), QString::number(r2));
    };
    m_aCharts[size_t(m_nActiveChart)].aSeries.push_back(
        {strName, ref(nXColumn1, nXRow1, nXColumn2, nXRow2), ref(nYColumn1, nYRow1, nYColumn2, nYRow2)});
    return true;
}

// The chart itself stays and can take new series; if it gets none, WriteFile leaves it out.
bool CXLEzAutomation::DeleteChartSeries()
{
    if (!m_bReady || m_nActiveChart < 0)
        return false;
    m_aCharts[size_t(m_nActiveChart)].aSeries.clear();
    return true;
}

// Drops the content without saving. Later edits and saves return false, and the destructor writes
// nothing.
bool CXLEzAutomation::Quit()
{
    m_bReady = false;
    m_nCurrent = -1;
    m_nActiveChart = -1;
    m_aSheets.clear();
    m_aCharts.clear();
    return true;
}

// Shows one text to the user and logs another. The result is false so that a caller can return it
// directly.
bool CXLEzAutomation::Fail(const QString& strMessage, const QString& strLog)
{
    LogMessage("%s\n", qUtf8Printable(strLog));
    if (Hooks().fnMessage)
        Hooks().fnMessage(strMessage);
    else
        ShowCoreMessageBox(strMessage);
    return false;
}

// The book stays open and can be edited and saved again. Unless Quit follows, Release or the
// destructor will write it to the Reports folder as well.
bool CXLEzAutomation::SaveAs(const QString& strPath, int)
{
    if (!m_bReady)
        return false;
    QString strError;
    if (!WriteFile(strPath, strError))
        return Fail(QStringLiteral("Не удалось сохранить книгу %1: %2").arg(QDir::toNativeSeparators(strPath), strError),
                    QStringLiteral("CXLEzAutomation::SaveAs: cannot write %1: %2").arg(strPath, strError));
    return true;
}

bool CXLEzAutomation::Release(QString* pPath)
{
    if (!m_bReady)
        return false;
    const QString strStart = Hooks().strStartDir.isEmpty() ? QDir::currentPath() : Hooks().strStartDir;
    const QString strDir = QDir(strStart).filePath(QStringLiteral("Reports"));
    // The name has to be read before Quit empties the list of sheets.
    QString strName = m_aSheets.front().strName;
    if (strName == c_strFirstSheet)
        strName = QStringLiteral("Отчет");
    const QString strBase = QDir(strDir).filePath(
        strName + u'-' + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QString strPath = strBase + QStringLiteral(".xlsx");
    // Two reports within the same second would share a name, so the later ones get -2, -3 and so
    // on before the extension.
    for (int n = 2; QFileInfo::exists(strPath); ++n)
        strPath = strBase + QStringLiteral("-%1.xlsx").arg(n);
    // The caller learns the path before the write, and so has it even when the write fails.
    if (pPath)
        *pPath = strPath;

    // If the folder cannot be made, the comma expression below stores the text for errno and
    // yields false, so both kinds of failure reach the same message.
    QString strError;
    // The folder made by the first report is synced into the start folder, as the workbook is
    // into it.
    const bool bWritten = MakeFolderPath(strDir) ? WriteFile(strPath, strError)
                                                 : (strError = QString::fromLocal8Bit(std::strerror(errno)), false);
    // The book is closed before a dialog appears and whether or not the write succeeded, so the
    // destructor does not try to write it a second time.
    Quit();
    if (!bWritten)
        return Fail(QStringLiteral("Не удалось сохранить книгу %1: %2").arg(QDir::toNativeSeparators(strPath), strError),
                    QStringLiteral("CXLEzAutomation: cannot write %1: %2").arg(strPath, strError));
    // A desktop without a spreadsheet program is told where the workbook lies.
    ShowWrittenReport(strPath, {Hooks().fnOpen, Hooks().fnAsk});
    // True means that the workbook was written, whether or not a program opened it.
    return true;
}

int CXLEzAutomation::RemoveLeftovers(const QString& strDir)
{
    // Saves of earlier versions wrote "<name>.xlsx.<pid>-<n>.part"; a save whose process is gone
    // will never finish it.
    static const QRegularExpression re(QStringLiteral("^.+\\.(\\d+)-\\d+\\.part$"));
    int nRemoved = RemoveStaleAsideFiles(strDir);
    const QDir dir(strDir);
    for (const QString& name : dir.entryList({QStringLiteral("*.part")}, QDir::Files | QDir::Hidden))
    {
        // For book.xlsx.4711-2.part the captured process number is 4711; other .part files do not
        // match and are left alone.
        const QRegularExpressionMatch m = re.match(name);
        if (!m.hasMatch())
            continue;
        const pid_t pid = pid_t(m.captured(1).toLongLong());
        // Signal 0 sends nothing and merely asks whether the process exists; ESRCH alone means
        // that it is gone, while a refusal for lack of rights means that it lives. Numbers of 0 or
        // less are skipped since kill would address process groups. The own number counts as
        // stale, as it can only have been reused.
        if (pid <= 0 || (pid != getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)))
            continue;
        if (QFile::remove(dir.filePath(name)))
        {
            LogMessage("Removed the unfinished workbook %s\n", qUtf8Printable(dir.filePath(name)));
            ++nRemoved;
        }
    }
    return nRemoved;
}

namespace {

// The writer formats numbers with the C library: under a numeric locale with a decimal comma the
// file would hold "12,5". The thread writes with C conventions while the object lives.
class CLocaleC
{
public:
    // uselocale switches the calling thread and no other. If newlocale fails, nothing is switched
    // and the destructor has nothing to undo.
    CLocaleC() : m_c(newlocale(LC_ALL_MASK, "C", locale_t(0))), m_old(m_c ? uselocale(m_c) : locale_t(0)) {}
    ~CLocaleC()
    {
        // The old locale must be back in place before the new one is freed, for a locale in use
        // may not be freed.
        if (m_c)
        {
            uselocale(m_old);
            freelocale(m_c);
        }
    }
    // A copy would free the same locale twice.
    CLocaleC(const CLocaleC&) = delete;
    CLocaleC& operator=(const CLocaleC&) = delete;

private:
    // The order of these two matters: members are initialised as declared, and m_old is computed
    // from m_c.
    locale_t m_c;
    locale_t m_old;
};

} // namespace

// Carries one book into one library workbook. WriteSheet comes first for each sheet in book order,
// then WriteChart, then Close once. Errors on the way do not stop the work; the first is kept for
// Close to return.
class CXLEzAutomation::CBookWriter
{
public:
    CBookWriter(const CXLEzAutomation& book, lxw_workbook* pBook) : m_book(book), m_pBook(pBook) {}

    // False when the sheet's name is refused.
    bool WriteSheet(const CSheet& sheet)
    {
        lxw_worksheet* ws = workbook_add_worksheet(m_pBook, sheet.strName.toUtf8().constData());
        if (!ws)
            return false;
        // Kept in the book's order, so that a chart's nSheet finds the library sheet by the same
        // index.
        m_aSheets.push_back(ws);
        for (const auto& [nColumn, dWidth] : sheet.mapWidths)
            Check(worksheet_set_column(ws, lxw_col_t(nColumn - 1), lxw_col_t(nColumn - 1), dWidth, nullptr));
        if (sheet.nFreezeColumn > 0 || sheet.nFreezeRow > 0)
            worksheet_freeze_panes(ws, lxw_row_t(sheet.nFreezeRow), lxw_col_t(sheet.nFreezeColumn));
        // Merges go before the cells because worksheet_merge_range fills its range with an empty
        // text and blanks. The cell loop below then puts the real value into the first cell; the
        // other way round it would be wiped.
        for (const CRect& m : sheet.aMerges)
        {
            // Merging does not create cells, so the corner may lie beyond the stored rows or
            // columns; the range then gets no format.
            const CCell* pFirst = size_t(m.r1) <= sheet.aRows.size() && size_t(m.c1) <= sheet.aRows[size_t(m.r1 - 1)].size()
                                      ? &sheet.aRows[size_t(m.r1 - 1)][size_t(m.c1 - 1)]
                                      : nullptr;
            Check(worksheet_merge_range(ws, lxw_row_t(m.r1 - 1), lxw_col_t(m.c1 - 1), lxw_row_t(m.r2 - 1),
                                        lxw_col_t(m.c2 - 1), "", pFirst ? Format(pFirst->nStyle, false) : nullptr));
        }
        for (size_t r = 0; r < sheet.aRows.size(); ++r)
            for (size_t c = 0; c < sheet.aRows[r].size(); ++c)
                WriteCell(ws, r, c, sheet.aRows[r][c]);
        for (const CPicture& p : sheet.aPictures)
        {
            lxw_image_options opt = {};
            opt.x_scale = p.dWidthFactor;
            opt.y_scale = p.dHeightFactor;
            Check(worksheet_insert_image_buffer_opt(ws, lxw_row_t(p.nRow - 1), lxw_col_t(p.nColumn - 1),
                                                    reinterpret_cast<const unsigned char*>(p.png.constData()),
                                                    size_t(p.png.size()), &opt));
        }
        return true;
    }

    // On its sheet, right of the sheet's last column, or on a chart sheet of its own.
    void WriteChart(const CChart& chart)
    {
        lxw_chart* pChart = workbook_add_chart(m_pBook, LXW_CHART_SCATTER_STRAIGHT);
        if (!chart.strTitle.isEmpty())
            chart_title_set_name(pChart, chart.strTitle.toUtf8().constData());
        chart_legend_set_position(pChart, LXW_CHART_LEGEND_RIGHT);
        for (const CSeries& s : chart.aSeries)
        {
            lxw_chart_series* pSeries =
                chart_add_series(pChart, s.strX.toUtf8().constData(), s.strY.toUtf8().constData());
            if (pSeries && !s.strName.isEmpty())
                chart_series_set_name(pSeries, s.strName.toUtf8().constData());
        }
        if (chart.nSheet >= 0)
        {
            const CSheet& sheet = m_book.m_aSheets[size_t(chart.nSheet)];
            // Row 1 is the second row, as the library counts from 0. With D as last column,
            // nMaxColumn is 4 and the chart starts at index 5, column F, leaving E free.
            Check(worksheet_insert_chart(m_aSheets[size_t(chart.nSheet)], 1, lxw_col_t(sheet.nMaxColumn + 1), pChart));
        }
        else
        {
            // Given no name, the library chooses one for the chart sheet.
            lxw_chartsheet* pChartSheet = workbook_add_chartsheet(m_pBook, nullptr);
            if (pChartSheet)
                Check(chartsheet_set_chart(pChartSheet, pChart));
        }
    }

    // Closes the file; the first error met on the way, else the close's.
    lxw_error Close()
    {
        // The close runs even after an error, because it also frees the workbook. Sheets, charts
        // and formats belong to the workbook and are gone after it.
        const lxw_error closed = workbook_close(m_pBook);
        return m_err == LXW_NO_ERROR ? closed : m_err;
    }

private:
    void Check(lxw_error e)
    {
        // Later errors are ignored, so that the message names the one that came first.
        if (e != LXW_NO_ERROR && m_err == LXW_NO_ERROR)
            m_err = e;
    }

    void WriteCell(lxw_worksheet* ws, size_t r, size_t c, const CCell& cell)
    {
        lxw_format* f = Format(cell.nStyle, cell.nType == CELL_DATE);
        switch (cell.nType)
        {
        case CELL_TEXT:
            Check(worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cell.strText.toUtf8().constData(), f));
            break;
        case CELL_NUMBER:
        case CELL_DATE:
            Check(worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), cell.dValue, f));
            break;
        default:
            // An empty cell is written when it has a look of its own, such as a border or a fill;
            // a plain one needs no entry in the file.
            if (f)
                Check(worksheet_write_blank(ws, lxw_row_t(r), lxw_col_t(c), f));
            break;
        }
    }

    // Formats are wanted at write time; each style used becomes one format (a date without a
    // number format of its own one more).
    lxw_format* Format(uint32_t nStyle, bool bDate)
    {
        const CStyle& st = m_book.m_aStyles[nStyle];
        const bool bDefaultDate = bDate && st.nNumFormat < 0;
        // A null format is the library's default look, so plain cells cost no format.
        if (nStyle == 0 && !bDefaultDate)
            return nullptr;
        // The flag is part of the key because a number and a date may share a style: the date then
        // needs the default date format and the number must not get it.
        auto it = m_formats.find({nStyle, bDefaultDate});
        if (it != m_formats.end())
            return it->second;
        lxw_format* f = NewFormat(st, bDefaultDate);
        m_formats.emplace(std::make_pair(nStyle, bDefaultDate), f);
        return f;
    }

    lxw_format* NewFormat(const CStyle& st, bool bDefaultDate)
    {
        lxw_format* f = workbook_add_format(m_pBook);
        if (st.bBold)
            format_set_bold(f);
        if (st.bWrap)
            format_set_text_wrap(f);
        if (st.dFontSize > 0)
            format_set_font_size(f, st.dFontSize);
        if (st.nFontColor >= 0)
            format_set_font_color(f, lxw_color_t(st.nFontColor));
        // ColorIndex begins at 1 and the table at 0: index 3 reads c_aPalette[2], which is
        // 0xFF0000, red.
        if (st.nInterior > 0)
        {
            format_set_pattern(f, LXW_PATTERN_SOLID);
            format_set_bg_color(f, c_aPalette[st.nInterior - 1]);
        }
        if (st.nAlign == ALIGN_CENTER)
            format_set_align(f, LXW_ALIGN_CENTER);
        else if (st.nAlign == ALIGN_RIGHT)
            format_set_align(f, LXW_ALIGN_RIGHT);
        else if (st.nAlign == ALIGN_LEFT)
            format_set_align(f, LXW_ALIGN_LEFT);
        // The cell's own number format goes before the default for dates.
        if (st.nNumFormat >= 0)
            format_set_num_format(f, m_book.m_aFormats[size_t(st.nNumFormat)].toUtf8().constData());
        else if (bDefaultDate)
            format_set_num_format(f, c_pszDateFormat);
        const uint8_t aKinds[3] = {LXW_BORDER_NONE, LXW_BORDER_THIN, LXW_BORDER_MEDIUM};
        if (st.aBorder[0])
            format_set_left(f, aKinds[st.aBorder[0]]);
        if (st.aBorder[1])
            format_set_right(f, aKinds[st.aBorder[1]]);
        if (st.aBorder[2])
            format_set_top(f, aKinds[st.aBorder[2]]);
        if (st.aBorder[3])
            format_set_bottom(f, aKinds[st.aBorder[3]]);
        return f;
    }

    // Held by reference, so the book must outlive the writer and keep its sheets and styles
    // unchanged meanwhile.
    const CXLEzAutomation& m_book;
    lxw_workbook* m_pBook;
    std::map<std::pair<uint32_t, bool>, lxw_format*> m_formats;
    std::vector<lxw_worksheet*> m_aSheets;
    lxw_error m_err = LXW_NO_ERROR;
};

// Writes the whole book under a temporary name and then puts it in place of the target. The book
// is not changed, so it can be written again. On failure strError holds the reason.
bool CXLEzAutomation::WriteFile(const QString& strPath, QString& strError) const
{
    RemoveLeftovers(QFileInfo(strPath).absolutePath());
    // The writer fills the aside file by its name; the file object syncs it, renames it over the
    // target and syncs the folder.
    CAtomicFile file(strPath);
    if (!file.Open())
    {
        strError = file.ErrorString();
        return false;
    }
    const QString strTemp = file.GetAsidePath();
    const QByteArray tempName = QFile::encodeName(strTemp);
    // Has to live until after writer.Close, since the library turns the numbers into text while it
    // closes the workbook.
    const CLocaleC localeC;

    lxw_workbook_options options = {};
    // With constant memory a row is flushed once a later one is begun. The merges are written
    // ahead of the cells and touch rows that WriteCell returns to, so the sheet must stay in
    // memory.
    options.constant_memory = LXW_FALSE;
    lxw_workbook* pBook = workbook_new_opt(tempName.constData(), &options);
    if (!pBook)
    {
        strError = QStringLiteral("no memory for the workbook");
        return false;
    }

    CBookWriter writer(*this, pBook);
    for (const CSheet& sheet : m_aSheets)
        if (!writer.WriteSheet(sheet))
        {
            strError = QStringLiteral("the sheet name \"%1\" is refused").arg(sheet.strName);
            // Closing is needed here to free the workbook. Whatever it writes stays in the aside
            // file, as Commit is not reached.
            workbook_close(pBook);
            return false;
        }
    // Charts without a series are left out: an empty chart cannot be stored.
    for (const CChart& chart : m_aCharts)
        if (!chart.aSeries.empty())
            writer.WriteChart(chart);

    // The file is complete only once the workbook is closed, so this must come before Commit, and
    // an error here keeps the target from being replaced.
    const lxw_error err = writer.Close();
    if (err != LXW_NO_ERROR)
    {
        strError = QString::fromUtf8(lxw_strerror(err));
        return false;
    }
    if (!file.Commit())
    {
        strError = file.ErrorString();
        return false;
    }
    return true;
}
