#pragma once
// The cells of a workbook's current sheet (columns and rows counted from 1) as the lower layers
// write them: the break search, the route export. The reports' workbook implements it; tests use
// a fake.

#include "Time32.h"

#include <QString>

class QImage;

class ISheetWriter
{
public:
    virtual ~ISheetWriter() = default;
    // Always a string, never a formula; an empty text is not written. False when the cell
    // cannot be written.
    virtual bool SetCellText(int nColumn, int nRow, const QString& strText) = 0;
    virtual bool SetCellNumber(int nColumn, int nRow, double dValue) = 0;
    // The local time, shown as a date and time unless the cell has a format of its own.
    virtual bool SetCellDate(int nColumn, int nRow, CTime32 t) = 0;
    // False, with the sheet keeping its name, for a name the workbook refuses.
    virtual bool SetWorksheetName(const QString& strName) = 0;
    // The picture's top left corner at the cell, scaled by the factors (0: not scaled).
    virtual bool InsertPicture(int nColumn, int nRow, const QImage& image, double dWidthFactor, double dHeightFactor) = 0;
};
