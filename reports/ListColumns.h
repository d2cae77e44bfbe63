#pragma once
// Column widths of a report list from what the columns show: each as wide as its heading and
// its widest text, within the width the list has.

#include <QList>
#include <Qt>

#include <functional>

class QTreeView;

// A model that makes its texts on demand may name the rows whose texts in a column are the
// longest: headerData of the column (horizontal) with this role, a QList<int>. The widths are
// then measured on those rows alone.
inline constexpr int c_nLongestRowsRole = Qt::UserRole + 0x100;

// The few rows of the longest texts among nRows (the first ones among equal lengths), the widest
// text is among them; lengthOf(row) gives a row's length.
QList<int> LongestTextRows(int nRows, const std::function<qsizetype(int)>& lengthOf);

// What the texts leave of the list's width goes to nSpareColumn. Where they do not fit, the
// column nElideColumn gives up width down to its heading's (its texts then end in "…") and
// every other column keeps its heading and its texts whole; beyond that the list scrolls.
void FitColumnsToContents(QTreeView& list, int nElideColumn, int nSpareColumn);

// The same whenever the list's rows or texts change or its width does (once the events of the
// change are through), for as long as the list lives.
void KeepColumnsFitted(QTreeView& list, int nElideColumn, int nSpareColumn);
