#pragma once
// The workbook facade every report writes through: one object per workbook, cells addressed by
// (column, row) counted from 1, one call per formatting step. The workbook is held in memory and
// written as .xlsx when saved; a workbook nobody saved or quit is saved into the start
// directory's "Reports" folder and opened with the desktop's application when the object goes.

#include "core/SheetWriter.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CXLEzAutomation : public ISheetWriter
{
public:
    // What the facade needs of the desktop; tests put their own.
    struct CHooks
    {
        QString strStartDir;                             // empty: the current directory
        std::function<bool(const QString&)> fnOpen;      // null: QDesktopServices
        std::function<void(const QString&)> fnMessage;   // null: the program's message box
        std::function<int(const QString&)> fnAsk;        // null: the program's Yes/No box
    };
    static void SetHooks(CHooks hooks);

    // A workbook of one worksheet, "Лист1", current. The visible flag has no meaning here: the
    // workbook is shown when the object is released.
    CXLEzAutomation();
    explicit CXLEzAutomation(bool bVisible);
    ~CXLEzAutomation() override;
    CXLEzAutomation(const CXLEzAutomation&) = delete;
    CXLEzAutomation& operator=(const CXLEzAutomation&) = delete;

    bool IsReady() const;
    // What the user is told when a workbook is not ready.
    static QString NotReadyText();
    // Adds a sheet after the last one and makes it current; a refused name leaves it added
    // under a name of its own, with FALSE.
    bool AddWorksheet(const QString& strName);
    bool SelectWorksheet(int nIndex);
    bool SetWorksheetName(const QString& strName) override;

    bool SetCellText(int nColumn, int nRow, const QString& strText) override;
    bool SetCellNumber(int nColumn, int nRow, double dValue) override;
    bool SetCellDate(int nColumn, int nRow, CTime32 t) override;
    // Russian codes ("ДД.ММ.ГГГГ чч:мм") are taken as the invariant ones.
    bool SetCellNumberFormat(int nColumn, int nRow, const QString& strFormat);
    bool SetCellBold(int nColumn, int nRow, bool bBold);
    bool SetCellFontSize(int nColumn, int nRow, double dPoints);
    bool SetCellFontColor(int nColumn, int nRow, uint32_t crColor);  // 0x00BBGGRR
    // An index of the default palette, 1 to 56; -4142 removes the fill.
    bool SetCellInteriorColor(int nColumn, int nRow, int nColorIndex);
    // -4108 centre, -4152 right, -4131 left, 1 general.
    bool SetCellAlignment(int nColumn, int nRow, int nAlignment);
    bool SetCellWrapText(int nColumn, int nRow, bool bWrap);
    // The column's width from its content at the call; merged cells do not count.
    bool AutoFitColumn(int nColumn);
    bool MergeCells(int nColumn1, int nRow1, int nColumn2, int nRow2);
    // Thin lines between the columns, a medium frame around the block.
    bool SetRangeBorders(int nColumn1, int nRow1, int nColumn2, int nRow2);
    // Rows above and columns left of the cell stay in view; FALSE unfreezes.
    bool FreezePanes(int nColumn, int nRow, bool bFreeze);
    bool InsertPicture(int nColumn, int nRow, const QImage& image, double dWidthFactor, double dHeightFactor) override;
    // An embedded scatter chart of straight lines on the current sheet, without series yet.
    bool AddChart(const QString& strTitle);
    bool AddChartSheet();
    // A series of the active chart; the ranges are on the named sheet, or on "Лист1" when null.
    bool AddChartSeries(const QString& strName, int nXColumn1, int nXRow1, int nXColumn2, int nXRow2, int nYColumn1,
                        int nYRow1, int nYColumn2, int nYRow2, const QString* pSheetName);
    bool DeleteChartSeries();
    // Writes the workbook to the path (aside first, synced, then swapped in and the folder
    // synced); the format is ignored. Leftovers of saves killed in that folder go first.
    bool SaveAs(const QString& strPath, int nFormat = 51);
    // The workbook is dropped unsaved; always TRUE.
    bool Quit();
    // Saves into "Reports" of the start directory and opens the file, unless Quit came first;
    // the destructor does it when nobody did. pPath receives the file's path. FALSE only when
    // the file could not be written: a file no program opens is told with its place.
    bool Release(QString* pPath = nullptr);

    // "A".."Z", "AA"..; empty below 1.
    static QString ColumnLetters(int nColumn);
    static QString CellAddress(int nColumn, int nRow);
    // Days since 1899-12-30 of the time's local date and time.
    static double DateSerial(CTime32 t);
    static QString InvariantNumberFormat(const QString& strFormat);
    // Removes the unfinished files of workbook saves in the folder whose process is gone (the
    // aside files of the atomic writer, and "<name>.xlsx.<pid>-<n>.part" of earlier versions);
    // returns how many.
    static int RemoveLeftovers(const QString& strDir);

    static constexpr int c_nMaxRows = 1048576;
    static constexpr int c_nMaxColumns = 16384;
    static constexpr int c_nMaxText = 32767;

private:
    struct CStyle
    {
        bool bBold = false;
        bool bWrap = false;
        int8_t nInterior = 0;      // palette index; 0 none
        int16_t nAlign = 0;        // 0 general
        int32_t nFontColor = -1;   // 0xRRGGBB; -1 automatic
        double dFontSize = 0;      // 0 default
        int32_t nNumFormat = -1;   // index into m_aFormats
        uint8_t aBorder[4] = {0, 0, 0, 0};  // left, right, top, bottom: 0 none, 1 thin, 2 medium
        auto Key() const
        {
            return std::make_tuple(bBold, bWrap, nInterior, nAlign, nFontColor, dFontSize, nNumFormat, aBorder[0],
                                   aBorder[1], aBorder[2], aBorder[3]);
        }
        bool operator<(const CStyle& o) const { return Key() < o.Key(); }
    };
    enum : uint8_t { CELL_EMPTY, CELL_TEXT, CELL_NUMBER, CELL_DATE };
    struct CCell
    {
        uint8_t nType = CELL_EMPTY;
        uint32_t nStyle = 0;
        double dValue = 0;
        QString strText;
    };
    struct CRect
    {
        int c1, r1, c2, r2;
    };
    struct CPicture
    {
        int nColumn, nRow;
        QByteArray png;
        double dWidthFactor, dHeightFactor;
    };
    struct CSheet
    {
        QString strName;
        std::vector<std::vector<CCell>> aRows;  // [row - 1][column - 1]
        std::vector<CRect> aMerges;
        std::map<int, double> mapWidths;        // column → width in characters
        int nFreezeColumn = 0, nFreezeRow = 0;  // columns and rows kept in view
        std::vector<CPicture> aPictures;
        int nMaxColumn = 0;
    };
    struct CSeries
    {
        QString strName, strX, strY;
    };
    struct CChart
    {
        QString strTitle;
        int nSheet;  // -1: a chart sheet of its own
        std::vector<CSeries> aSeries;
    };

    CSheet* Current();
    // The cell for writing, or null (logged) when the address is refused.
    CCell* WritableCell(int nColumn, int nRow, const char* pszWhat);
    bool ValidRange(int nColumn1, int nRow1, int nColumn2, int nRow2) const;
    template <class F> bool Restyle(int nColumn, int nRow, const char* pszWhat, F change);
    uint32_t StyleIndex(const CStyle& style);
    QString DefaultSheetName() const;
    QString CheckSheetName(const QString& strName, int nExcept) const;
    void LogOnce(const QString& strReason);
    bool WriteFile(const QString& strPath, QString& strError) const;
    // Puts the sheets and charts into the file's writer (XLEzAutomation.cpp).
    class CBookWriter;
    bool Fail(const QString& strMessage, const QString& strLog);
    // The pixels of one line of text in the style's font, each text measured once per font.
    int LinePixels(const QString& strLine, const CStyle& style);

    bool m_bReady = true;
    int m_nCurrent = 0;
    std::vector<CSheet> m_aSheets;
    std::vector<CStyle> m_aStyles;
    std::map<CStyle, uint32_t> m_mapStyles;
    std::vector<QString> m_aFormats;
    std::vector<CChart> m_aCharts;
    int m_nActiveChart = -1;
    std::set<QString> m_setLogged;
    // The widths AutoFitColumn measured, by font: a table repeats its dates, numbers and places
    // down a column, and shaping a text is most of what fitting it costs.
    struct CTextWidths;
    std::unique_ptr<CTextWidths> m_pWidths;
};
