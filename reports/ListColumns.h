#pragma once
// Column widths of a report list from what the columns show: each as wide as its heading and
// its widest text, within the width the list has.

class QTreeView;

// What the texts leave of the list's width goes to nSpareColumn. Where they do not fit, the
// column nElideColumn gives up width down to its heading's (its texts then end in "…") and
// every other column keeps its heading and its texts whole; beyond that the list scrolls.
void FitColumnsToContents(QTreeView& list, int nElideColumn, int nSpareColumn);

// The same whenever the list's rows or texts change or its width does (once the events of the
// change are through), for as long as the list lives.
void KeepColumnsFitted(QTreeView& list, int nElideColumn, int nSpareColumn);
