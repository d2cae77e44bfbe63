// The movement list's model: a trip's or stop's texts made from the figures the row was given,
// the boxes set by the page and by a view apart, and the rows it names as holding a column's
// longest texts, on which the list measures its column widths.

#include "reports/MovementModel.h"

#include "reports/ListColumns.h"
#include "support/RoverHistory.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

constexpr int32_t T = 1700000000;  // 15.11.23 01:13:20 in Moscow

// A segment as the history fixture makes it, with its speed.
CTrajSegment Segment(int32_t eType, int32_t t0, int32_t t1, double dRun, double dVel, const QString& place, int nFuel0,
                     int nFuel1)
{
    CTestRoverHistory h;
    h.Segment(eType, t0, t1, dRun, place, nFuel0, nFuel1);
    CTrajSegment s = h.Track().m_aSegments.back();
    s.dAvgVel = dVel;
    return s;
}

QStringList Texts(const CMovementModel& model, int nRow)
{
    QStringList a;
    for (int c = 0; c < model.columnCount(); ++c)
        a << model.index(nRow, c).data().toString();
    return a;
}

} // namespace

TEST(MovementModelTest, ARowsTextsComeFromItsFiguresAndItsBoxFromThePageOrTheView)
{
    CMovementModel model;
    model.BeginFill();
    model.AddSegment(Segment(CTrajSegment::TS_MOVE, T, T + 1800, 12.34, 24.6, {}, 100, 90), CTime32(T), 15, 0);
    model.AddSegment(Segment(CTrajSegment::TS_PARKING, T + 1900, T + 1900 + 26 * 3600, 0, 0,
                             QStringLiteral("ул. Ленина, 1"), -1, 85),
                     CTime32(T + 1800), 0, 3.4);
    model.AddTexts({QStringLiteral("Итого"), QStringLiteral("00:30:00")});
    model.EndFill();

    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(Texts(model, 0).mid(1), (QStringList{"00:30:00", "", "15.11.23 01:13:20", "15.11.23 01:43:20",
                                                    "12.3 км / 25 км/ч", "100", "90", "15", "", "25"}));
    EXPECT_TRUE(Texts(model, 0)[0].startsWith(QStringLiteral("Движение 30 мин"))) << Texts(model, 0)[0].toStdString();
    // The shown start, not the segment's; a missing level stays empty.
    EXPECT_EQ(Texts(model, 1).mid(1), (QStringList{"", "1 02:00:00", "15.11.23 01:43:20", "16.11.23 03:45:00",
                                                    "ул. Ленина, 1", "", "85", "", "3", ""}));
    EXPECT_EQ(Texts(model, 2), (QStringList{"Итого", "00:30:00", "", "", "", "", "", "", "", "", ""}));

    // Rows start checked; the finished rows have no box.
    const QModelIndex box0 = model.index(0, 0), box2 = model.index(2, 0);
    EXPECT_EQ(box0.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_TRUE(model.flags(box0) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(box2.data(Qt::CheckStateRole).isValid());
    EXPECT_FALSE(model.flags(box2) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model.flags(model.index(0, 3)) & Qt::ItemIsUserCheckable);

    // A view's toggle is told; the page's own setting is not; a finished row takes none.
    QSignalSpy toggled(&model, &CMovementModel::RowToggled);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    EXPECT_TRUE(model.setData(box0, int(Qt::Unchecked), Qt::CheckStateRole));
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled[0][0].toInt(), 0);
    EXPECT_FALSE(toggled[0][1].toBool());
    EXPECT_FALSE(model.IsChecked(0));
    model.SetChecked(0, true);
    EXPECT_TRUE(model.IsChecked(0));
    EXPECT_EQ(toggled.size(), 1);
    EXPECT_EQ(changed.size(), 2);
    EXPECT_FALSE(model.setData(box2, int(Qt::Checked), Qt::CheckStateRole));
    EXPECT_FALSE(model.IsChecked(2));

    model.Clear();
    EXPECT_EQ(model.rowCount(), 0);
}

// A column's longest text is on one of the rows the model names for it, wherever it lies among
// many short rows: long runs and speeds, a day-long stop, a long place, big and negative fuel
// figures, a long finished text.
TEST(MovementModelTest, TheRowsNamedForAColumnHoldItsLongestText)
{
    CMovementModel model;
    model.BeginFill();
    for (int i = 0; i < 20; ++i)
        model.AddSegment(Segment(i % 2 ? CTrajSegment::TS_MOVE : CTrajSegment::TS_STOP, T + i * 600,
                                 T + i * 600 + 300, 1.5, 18, QStringLiteral("ул. Мира"), 50, 49),
                         CTime32(T + i * 600), 0, 0);
    model.AddSegment(Segment(CTrajSegment::TS_MOVE, T + 20000, T + 30000, 1234.56, 123.5, {}, 1000, 5), CTime32(T + 20000),
                     1500.4, 0);
    for (int i = 0; i < 10; ++i)
        model.AddSegment(Segment(CTrajSegment::TS_MOVE, T + 40000 + i * 600, T + 40000 + i * 600 + 300, 9.5, 99.4, {},
                                 -1, 49),
                         CTime32(T + 40000 + i * 600), 0, 0);
    model.AddSegment(Segment(CTrajSegment::TS_PARKING, T + 50000, T + 50000 + 12 * 86400, 0, 0,
                             QStringLiteral("бульвар Генерала Карбышева, 12, корп. 3"), 10, 400),
                     CTime32(T + 50000), 0, 12345.6);
    for (int i = 0; i < 10; ++i)
        model.AddSegment(Segment(CTrajSegment::TS_NOPOWER, T + 2000000 + i * 600, T + 2000000 + i * 600 + 300, 0, 0,
                                 QStringLiteral("ул. Мира, 7"), -1, -1),
                         CTime32(T + 2000000 + i * 600), 0, 0);
    model.AddTexts({QStringLiteral("данные за 15.11.2023 прочитаны не полностью")});
    model.EndFill();

    for (int c = 0; c < model.columnCount(); ++c)
    {
        SCOPED_TRACE(c);
        const QVariant named = model.headerData(c, Qt::Horizontal, c_nLongestRowsRole);
        ASSERT_TRUE(named.isValid());
        const QList<int> rows = named.value<QList<int>>();
        EXPECT_LE(rows.size(), 8);
        qsizetype nLongest = 0, nNamed = 0;
        for (int r = 0; r < model.rowCount(); ++r)
            nLongest = std::max(nLongest, model.Text(r, c).size());
        for (int r : rows)
            nNamed = std::max(nNamed, model.Text(r, c).size());
        EXPECT_EQ(nNamed, nLongest);
    }
}
