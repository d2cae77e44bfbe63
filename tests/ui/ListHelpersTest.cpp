/*
 * Pins down how the list helpers place columns and rows in a QTableWidget and what they return. An
 * index past the end appends, a negative one is refused with -1. Rows come into being only through
 * column 0; the other columns fill rows that already exist.
 */
#include "WidgetApp.h"
#include "ui/ListHelpers.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <gtest/gtest.h>

class ListHelpersTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { EnsureWidgetApp(); }

    QString Cell(int row, int column) const
    {
        // A cell never filled has no item at all, which this keeps apart from an empty text.
        QTableWidgetItem* item = m_list.item(row, column);
        return item ? item->text() : QString("<none>");
    }

    QTableWidget m_list;
};

TEST_F(ListHelpersTest, ColumnsAreAsWideAsTheirHeadingPlus15)
{
    EXPECT_EQ(InsertListColumn(&m_list, "Тип", 0), 0);
    EXPECT_EQ(InsertListColumn(&m_list, "Куда отправить", 1), 1);
    EXPECT_EQ(InsertListColumn(&m_list, "Хвост", 7), 2);  // past the end: appended
    // Pushes the three earlier columns right, which gives the order in headings below.
    EXPECT_EQ(InsertListColumn(&m_list, "Первый", 0), 0);
    EXPECT_EQ(InsertListColumn(&m_list, "x", -1), -1);
    ASSERT_EQ(m_list.columnCount(), 4);
    QFontMetrics fm(m_list.font());
    const QStringList headings = {"Первый", "Тип", "Куда отправить", "Хвост"};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ(m_list.horizontalHeaderItem(i)->text(), headings[i]);
        EXPECT_EQ(m_list.columnWidth(i), fm.horizontalAdvance(headings[i]) + 15) << i;
    }
    EXPECT_GT(m_list.columnWidth(2), m_list.columnWidth(1));
    EXPECT_TRUE(m_list.horizontalHeaderItem(1)->textAlignment() & Qt::AlignLeft);
}

TEST_F(ListHelpersTest, RowsAreInsertedByColumnZeroAndFilledByTheOthers)
{
    InsertListColumn(&m_list, "Тип", 0);
    InsertListColumn(&m_list, "Куда", 1);
    EXPECT_EQ(SetListItem(&m_list, 0, 0, "Email"), 0);
    EXPECT_EQ(SetListItem(&m_list, 0, 1, "a@b.ru"), 1);
    EXPECT_EQ(SetListItem(&m_list, 5, 0, "?"), 1);  // past the end: appended
    // For a column other than 0 the result is 1 for success, not a row index; here it fills the
    // appended row.
    EXPECT_EQ(SetListItem(&m_list, 1, 1, "c@d.ru"), 1);
    // Email moves to row 1 and ? to row 2, so the new row 0 has no item in column 1.
    EXPECT_EQ(SetListItem(&m_list, 0, 0, "first"), 0);  // inserted before the others
    // Row 3 of three does not exist, and column 1 does not append one as column 0 would.
    EXPECT_EQ(SetListItem(&m_list, 3, 1, "no row"), 0);
    EXPECT_EQ(SetListItem(&m_list, 0, 2, "no column"), 0);
    EXPECT_EQ(SetListItem(&m_list, -1, 0, "bad"), -1);
    ASSERT_EQ(m_list.rowCount(), 3);
    EXPECT_EQ(Cell(0, 0), "first");
    EXPECT_EQ(Cell(0, 1), "<none>");
    EXPECT_EQ(Cell(1, 0), "Email");
    EXPECT_EQ(Cell(1, 1), "a@b.ru");
    EXPECT_EQ(Cell(2, 0), "?");
    EXPECT_EQ(Cell(2, 1), "c@d.ru");
    EXPECT_FALSE(m_list.item(1, 1)->flags() & Qt::ItemIsEditable);

    m_list.resize(400, 200);
    m_list.show();
    // The rectangles below are only meaningful once the shown table has been laid out.
    QApplication::processEvents();
    const QRect r = GetListSubItemRect(&m_list, 1, 1);
    EXPECT_EQ(r.left(), m_list.columnViewportPosition(1));
    EXPECT_EQ(r.top(), m_list.rowViewportPosition(1));
    EXPECT_NEAR(r.width(), m_list.columnWidth(1), 1);  // less the grid line
    EXPECT_TRUE(GetListSubItemRect(&m_list, 3, 0).isNull());
}
