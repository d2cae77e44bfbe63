/*
 * Sizes a tree view's columns to their headings and texts, and does so again after model changes
 * and viewport resizes. KeepColumnsFitted attaches an object that funnels these events into one
 * queued call of FitColumnsToContents. That measures a few candidate rows per column, named by the
 * model through c_nLongestRowsRole or else found by LongestTextRows, and then adjusts one column
 * to the viewport. The list needs its model before KeepColumnsFitted, which connects to the model
 * set at that moment.
 */
#include "reports/ListColumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

// Rows whose texts in a column are the longest: the widest text is among them (the fonts' widths
// differ little between letters against the differences of length in a report's column).
constexpr int c_nCandidates = 8;

int WidestText(const QTreeView& list, int nColumn)
{
    // Only top-level rows are measured; without any rows the result is 0 and the heading alone
    // decides the width.
    const QAbstractItemModel* pModel = list.model();
    const QVariant named = pModel->headerData(nColumn, Qt::Horizontal, c_nLongestRowsRole);
    const QList<int> rows = named.isValid() ? named.value<QList<int>>()
                                            : LongestTextRows(pModel->rowCount(), [&](int r) {
                                                  return pModel->index(r, nColumn).data(Qt::DisplayRole).toString().size();
                                              });
    int w = 0;
    for (int r : rows)
        w = std::max(w, list.sizeHintForIndex(pModel->index(r, nColumn)).width());
    return w;
}

// Fits the columns once after a burst of changes.
class CColumnFitter : public QObject
{
public:
    CColumnFitter(QTreeView& list, int nElideColumn, int nSpareColumn)
        : QObject(&list), m_list(list), m_nElide(nElideColumn), m_nSpare(nSpareColumn)
    {
        list.viewport()->installEventFilter(this);
        const QAbstractItemModel* pModel = list.model();
        connect(pModel, &QAbstractItemModel::rowsInserted, this, &CColumnFitter::Schedule);
        connect(pModel, &QAbstractItemModel::rowsRemoved, this, &CColumnFitter::Schedule);
        connect(pModel, &QAbstractItemModel::modelReset, this, &CColumnFitter::Schedule);
        connect(pModel, &QAbstractItemModel::dataChanged, this, &CColumnFitter::Schedule);
        connect(pModel, &QAbstractItemModel::layoutChanged, this, &CColumnFitter::Schedule);
    }
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::Resize && pWatched == m_list.viewport())
            Schedule();
        return false;
    }

private:
    void Schedule()
    {
        if (m_bScheduled)
            return;
        m_bScheduled = true;
        // The zero timer runs once control is back in the event loop, so a burst of signals costs
        // one fit. The flag drops before the fit, so a change arriving during it can schedule
        // another.
        QTimer::singleShot(0, this, [this] {
            m_bScheduled = false;
            FitColumnsToContents(m_list, m_nElide, m_nSpare);
        });
    }

    QTreeView& m_list;
    int m_nElide, m_nSpare;
    bool m_bScheduled = false;
};

}  // namespace

QList<int> LongestTextRows(int nRows, const std::function<qsizetype(int)>& lengthOf)
{
    std::vector<std::pair<qsizetype, int>> longest;  // (length, row), the longest few
    for (int r = 0; r < nRows; ++r)
    {
        const qsizetype n = lengthOf(r);
        if (longest.size() < size_t(c_nCandidates))
            longest.emplace_back(n, r);
        else if (n > longest.back().first)
            longest.back() = {n, r};
        else
            continue;
        std::sort(longest.begin(), longest.end(), std::greater<>());
    }
    QList<int> rows;
    for (const auto& [n, r] : longest)
        rows.append(r);
    return rows;
}

void KeepColumnsFitted(QTreeView& list, int nElideColumn, int nSpareColumn)
{
    // The list is the fitter's QObject parent and deletes it; a second call would add a second
    // fitter.
    new CColumnFitter(list, nElideColumn, nSpareColumn);
}

void FitColumnsToContents(QTreeView& list, int nElideColumn, int nSpareColumn)
{
    QHeaderView* pHeader = list.header();
    const int nColumns = pHeader->count();
    if (nColumns == 0)
        return;
    // A little air between one column's text and the next one's.
    const int nGap = list.fontMetrics().averageCharWidth();
    std::vector<int> natural(static_cast<size_t>(nColumns)), least(static_cast<size_t>(nColumns));
    for (int c = 0; c < nColumns; ++c)
    {
        const int nHeading = pHeader->sectionSizeHint(c);
        natural[size_t(c)] = std::max(nHeading, WidestText(list, c) + nGap);
        least[size_t(c)] = c == nElideColumn ? nHeading : natural[size_t(c)];
    }
    const int nWidth = list.viewport()->width();
    const int nNatural = std::accumulate(natural.begin(), natural.end(), 0);
    const int nLeast = std::accumulate(least.begin(), least.end(), 0);
    std::vector<int> widths = natural;
    // With natural widths 100 and 200 in a viewport of 400, the spare column gains 100. With 100
    // and 300 in 250, an elided second column whose heading needs 60 gets 60 + (250 - 160) = 150.
    // It never goes below its heading, so in a still narrower viewport the columns overrun the
    // width.
    if (nNatural <= nWidth && nSpareColumn >= 0 && nSpareColumn < nColumns)
        widths[size_t(nSpareColumn)] += nWidth - nNatural;
    else if (nNatural > nWidth && nElideColumn >= 0 && nElideColumn < nColumns)
        widths[size_t(nElideColumn)] = least[size_t(nElideColumn)] + std::max(0, nWidth - nLeast);
    for (int c = 0; c < nColumns; ++c)
        pHeader->resizeSection(c, widths[size_t(c)]);
}
