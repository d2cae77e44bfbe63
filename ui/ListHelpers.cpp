/*
 * Fills a QTableWidget through calls that work with columns, rows and cell areas given by number.
 * The columns come first, then column 0 of a row, which creates that row, and then its other
 * cells. An index past the end appends when something is inserted, but is refused when an existing
 * cell is addressed.
 */
#include "ListHelpers.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableWidget>

namespace {

constexpr int kColumnPadding = 15;

Qt::Alignment AlignmentOf(int nFormat)
{
    // The low two bits hold the alignment; the value 3 falls to the left-aligned default.
    switch (nFormat & 3)
    {
    case LVCFMT_RIGHT:
        return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

QTableWidgetItem* NewCell(const QString& text)
{
    auto* cell = new QTableWidgetItem(text);
    cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);  // list cells are not edited in place
    return cell;
}

}  // namespace

int InsertListColumn(QTableWidget* pList, const QString& heading, int nColumn, int nSubItem, unsigned nMask,
                     int nFormat)
{
    if (!pList || nColumn < 0)
        return -1;
    const int column = std::min(nColumn, pList->columnCount());
    pList->insertColumn(column);
    auto* header = new QTableWidgetItem(nMask & LVCF_TEXT ? heading : QString());
    if (nMask & LVCF_FMT)
        header->setTextAlignment(AlignmentOf(nFormat));
    pList->setHorizontalHeaderItem(column, header);
    // The heading's width counts even when LVCF_TEXT is absent and the heading itself stays blank.
    if (nMask & LVCF_WIDTH)
        pList->setColumnWidth(column, QFontMetrics(pList->font()).horizontalAdvance(heading) + kColumnPadding);
    return column;
}

int SetListItem(QTableWidget* pList, int nRow, int nColumn, const QString& text)
{
    // The failure value follows the column: -1 where a row index is expected, 0 where a success
    // flag is.
    if (!pList || nRow < 0 || nColumn < 0)
        return nColumn == 0 ? -1 : 0;
    if (nColumn == 0)
    {
        // With 3 rows, an nRow of 10 becomes 3, so the caller must go on with the returned index.
        const int row = std::min(nRow, pList->rowCount());
        pList->insertRow(row);
        pList->setItem(row, 0, NewCell(text));
        return row;
    }
    if (nRow >= pList->rowCount() || nColumn >= pList->columnCount())
        return 0;
    if (QTableWidgetItem* cell = pList->item(nRow, nColumn))
        cell->setText(text);
    else
        pList->setItem(nRow, nColumn, NewCell(text));
    return 1;
}

QRect GetListSubItemRect(QTableWidget* pList, int nRow, int nColumn, int nArea)
{
    if (!pList || nRow < 0 || nColumn < 0 || nRow >= pList->rowCount() || nColumn >= pList->columnCount())
        return QRect();
    const QRect cell = pList->visualRect(pList->model()->index(nRow, nColumn));
    if (nArea != LVIR_ICON)
        return cell;
    QTableWidgetItem* item = pList->item(nRow, nColumn);
    // Without an icon the rectangle has no width but keeps the cell's left edge and height.
    if (!item || item->icon().isNull())
        return QRect(cell.topLeft(), QSize(0, cell.height()));
    QStyleOptionViewItem opt;
    opt.initFrom(pList);
    opt.rect = cell;
    opt.features = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    opt.decorationSize = pList->iconSize().isValid() ? pList->iconSize() : QSize(16, 16);
    opt.text = item->text();
    // The style places the icon, so the options above must describe the cell as it is drawn.
    return pList->style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, pList);
}
