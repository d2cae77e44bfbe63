/*
 * Checks a matrix and a vector of doubles and the solver for A * x = b that works on them. The two
 * helpers build operands from literal lists; SolveLinearSystem then writes its answer into x,
 * which the caller must have sized beforehand. Failures come in two kinds: sizes that do not fit
 * throw std::invalid_argument, while a fitting but singular system throws CMatrixException.
 */
#include "core/Matrix.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace {

CRMatrix MakeMatrix(std::initializer_list<std::initializer_list<double>> rows)
{
    // The first row sets the column count, so the list needs at least one row and no later row may
    // be longer.
    CRMatrix m(int32_t(rows.size()), int32_t(rows.begin()->size()));
    int32_t i = 0;
    for (const auto& row : rows) {
        int32_t j = 0;
        for (double v : row)
            m.ElementAt(i, j++) = v;
        ++i;
    }
    return m;
}

CRVector MakeVector(std::initializer_list<double> values)
{
    CRVector v(int32_t(values.size()));
    int32_t i = 0;
    for (double d : values)
        v.ElementAt(i++) = d;
    return v;
}

}  // namespace

TEST(Matrix, ConstructionZeroFillsAndEmptyOnHugeSizes)
{
    CRMatrix m(3, 4);
    ASSERT_EQ(m.GetRows(), 3);
    ASSERT_EQ(m.GetCols(), 4);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(m.ElementAt(i, j), 0.0);
    m.ElementAt(2, 3) = 7;
    EXPECT_EQ(m.GetData()[2 * 4 + 3], 7.0);  // row-major
    m.SetZero();
    EXPECT_EQ(m.ElementAt(2, 3), 0.0);

    // 0x20000000 elements or more count as a failed allocation: the object stays empty.
    CRMatrix huge(0x4000, 0x8000);
    // 0x4000 * 0x8000 is 2^14 * 2^15 = 2^29, exactly the limit. The dimensions must read 0 as
    // well, so that loops over them do not touch missing storage.
    EXPECT_TRUE(huge.IsEmpty());
    EXPECT_EQ(huge.GetRows(), 0);
    EXPECT_EQ(huge.GetCols(), 0);
    CRVector hugeV(0x20000000);
    EXPECT_TRUE(hugeV.IsEmpty());
    EXPECT_EQ(hugeV.GetCount(), 0);
    CRMatrix negative(-1, 5);
    EXPECT_TRUE(negative.IsEmpty());
}

TEST(Matrix, AssignmentKeepsAllocationOfEqualCountAndEmptiesFromEmpty)
{
    CRMatrix src = MakeMatrix({ { 1, 2, 3 }, { 4, 5, 6 } });
    // 3 x 2 and 2 x 3 both hold six elements, so the storage can be reused while the shape
    // changes; pointers from GetData stay valid in this case.
    CRMatrix dst(3, 2);
    const double* before = dst.GetData();
    dst = src;
    EXPECT_EQ(dst.GetData(), before);
    EXPECT_EQ(dst.GetRows(), 2);
    EXPECT_EQ(dst.GetCols(), 3);
    EXPECT_EQ(dst.ElementAt(1, 2), 6.0);

    dst = CRMatrix();
    EXPECT_TRUE(dst.IsEmpty());
    EXPECT_EQ(dst.GetRows(), 0);

    CRVector v = MakeVector({ 1, 2 });
    CRVector w(5);
    w = v;
    EXPECT_EQ(w.GetCount(), 2);
    EXPECT_EQ(w.ElementAt(1), 2.0);
}

TEST(Matrix, SolvesWithoutChangingInputs)
{
    const CRMatrix A = MakeMatrix({ { 2, 1 }, { 1, 3 } });
    const CRVector b = MakeVector({ 3, 5 });
    CRVector x(2);
    SolveLinearSystem(A, x, b);
    EXPECT_DOUBLE_EQ(x.ElementAt(0), 0.8);
    EXPECT_DOUBLE_EQ(x.ElementAt(1), 1.4);
    // Elimination done in place would show here: with the factor 1 / 2, b[1] would become 5 - 0.5
    // * 3 = 3.5.
    EXPECT_EQ(A.ElementAt(1, 0), 1.0);
    EXPECT_EQ(b.ElementAt(1), 5.0);
}

TEST(Matrix, ZeroPivotExchangesRows)
{
    // Without the exchange these solvable systems would be refused.
    CRVector x(2);
    SolveLinearSystem(MakeMatrix({ { 0, 1 }, { 1, 0 } }), x, MakeVector({ 2, 3 }));
    EXPECT_DOUBLE_EQ(x.ElementAt(0), 3);
    EXPECT_DOUBLE_EQ(x.ElementAt(1), 2);

    // A triangle with a vertex at longitude 0: rows (x, y, 1).
    CRVector c(3);
    // Subtracting the first row from the others gives 110 - 10 = 100 for x and 30 - 10 = 20 for y;
    // the constant is what remains at y = 50.
    SolveLinearSystem(MakeMatrix({ { 0, 50, 1 }, { 1, 50, 1 }, { 0, 51, 1 } }), c, MakeVector({ 10, 110, 30 }));
    EXPECT_NEAR(c.ElementAt(0), 100, 1e-9);
    EXPECT_NEAR(c.ElementAt(1), 20, 1e-9);
    EXPECT_NEAR(c.ElementAt(2), 10 - 20 * 50, 1e-9);
}

TEST(Matrix, EliminationMatchesThePlainArithmetic)
{
    // A system that never meets a zero pivot must give exactly the unpivoted result.
    const CRMatrix A = MakeMatrix({ { 1e-3, 2, 3 }, { 4, 5, 6 }, { 7, 8, 10 } });
    const CRVector b = MakeVector({ 1, 2, 3 });
    CRVector x(3);
    SolveLinearSystem(A, x, b);

    double a[3][3] = { { 1e-3, 2, 3 }, { 4, 5, 6 }, { 7, 8, 10 } };
    double r[3] = { 1, 2, 3 };
    for (int k = 0; k < 2; ++k)
        for (int i = k + 1; i < 3; ++i) {
            const double e = a[i][k] / a[k][k];
            // Column k below the pivot is not cleared, because back substitution never reads it.
            for (int j = k + 1; j < 3; ++j)
                a[i][j] -= e * a[k][j];
            r[i] -= e * r[k];
        }
    double s[3];
    s[2] = r[2] / a[2][2];
    s[1] = (r[1] - a[1][2] * s[2]) / a[1][1];
    // The products are summed before the subtraction. The comparison below is exact, so regrouping
    // the terms, here or in the solver, could break it by a rounding step.
    s[0] = (r[0] - (a[0][1] * s[1] + a[0][2] * s[2])) / a[0][0];
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(x.ElementAt(i), s[i]) << i;
}

TEST(Matrix, SingularSystemsThrow)
{
    struct Case
    {
        const char* name;
        CRMatrix A;
    };
    // The last collinear case meets its zero only at the end: elimination leaves the rows (0, -1,
    // -2) and (0, -2, -4), and then -4 - 2 * -2 = 0.
    const Case cases[] = {
        { "dependent rows", MakeMatrix({ { 1, 1, 1 }, { 2, 2, 2 }, { 0, 1, 1 } }) },
        { "collinear points", MakeMatrix({ { 0, 0, 1 }, { 1, 1, 1 }, { 2, 2, 1 } }) },
        { "collinear, last pivot only", MakeMatrix({ { 1, 2, 1 }, { 3, 5, 1 }, { 5, 8, 1 } }) },
        { "zero matrix", MakeMatrix({ { 0, 0 }, { 0, 0 } }) },
    };
    for (const Case& c : cases) {
        // Both vectors take their size from A, so the size checks pass. With b all zero, x = 0
        // would be a solution, yet a singular matrix must still be refused.
        CRVector x(c.A.GetRows()), b(c.A.GetRows());
        try {
            SolveLinearSystem(c.A, x, b);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const CMatrixException& e) {
            EXPECT_STREQ(e.GetMessageText(), "Matrix is singular") << c.name;
        }
    }
}

TEST(Matrix, MismatchedSizesAreRefused)
{
    // Only x has the wrong size in the first call. The later calls use a fitting x3, which leaves
    // the matrix, not square or empty, as the cause.
    CRVector x(2), b(3);
    EXPECT_THROW(SolveLinearSystem(CRMatrix(3, 3), x, b), std::invalid_argument);
    CRVector x3(3);
    EXPECT_THROW(SolveLinearSystem(CRMatrix(3, 2), x3, b), std::invalid_argument);
    EXPECT_THROW(SolveLinearSystem(CRMatrix(), x3, b), std::invalid_argument);
}
