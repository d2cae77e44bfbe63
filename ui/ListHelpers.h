#pragma once
// Helpers for report-style lists (rows of cells under column headings) over QTableWidget.

#include <QRect>
#include <QString>

class QTableWidget;

// Column fields the caller gives.
enum : unsigned { LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8 };
enum { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
// Areas of a cell.
enum { LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2 };

// Inserts a column at nColumn (past the end: appended) as wide as the heading in the list's
// font plus 15 pixels. nSubItem is accepted for the callers' sake; a table column shows its
// own cells. Returns the new column's index, or -1.
int InsertListColumn(QTableWidget* pList, const QString& heading, int nColumn, int nSubItem = -1,
                     unsigned nMask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM, int nFormat = LVCFMT_LEFT);
// Column 0 inserts a row at nRow (past the end: appended) and returns its index, or -1.
// Another column sets that cell of an existing row and returns 1, or 0 when there is none.
int SetListItem(QTableWidget* pList, int nRow, int nColumn, const QString& text);
// The rectangle of a cell in the list's viewport; empty for a cell that does not exist.
QRect GetListSubItemRect(QTableWidget* pList, int nRow, int nColumn, int nArea = LVIR_BOUNDS);
