/*
 * Holds matrices and vectors in zero-filled arrays of doubles and solves square linear systems on
 * private copies of them. Allocation goes through one helper that returns null where it cannot
 * deliver, and the sizes are set from that outcome, so a non-zero size goes with a present array.
 * The solver turns an empty copy into std::bad_alloc and a missing pivot into CMatrixException. It
 * writes to x only after elimination has succeeded, so a throw leaves x as it was.
 */
#include "Matrix.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

const char* const c_messages[] = { "Undefined exception", "Matrix is singular" };

// A product of this many elements or more counts as a failed allocation.
constexpr int64_t c_maxElements = 0x20000000;

std::unique_ptr<double[]> AllocateZeroed(int64_t count)
{
    // The caller passes the product in 64 bits, so 70000 x 70000 arrives as 4900000000 and is
    // refused here instead of wrapping to a small count.
    if (count <= 0 || count >= c_maxElements)
        return nullptr;
    return std::unique_ptr<double[]>(new (std::nothrow) double[size_t(count)]());
}

}  // namespace

// An index other than singular gives the first text. The pointer refers to static storage, so
// copies of the exception stay valid.
CMatrixException::CMatrixException(int nIndex)
    : m_pszMessage(c_messages[(nIndex == singular) ? 1 : 0])
{
}

CRMatrix::CRMatrix(int32_t nRows, int32_t nCols)
{
    Allocate(nRows, nCols);
}

CRMatrix::CRMatrix(const CRMatrix& src)
{
    *this = src;
}

void CRMatrix::Allocate(int32_t nRows, int32_t nCols)
{
    m_pElements = (nRows > 0 && nCols > 0) ? AllocateZeroed(int64_t(nRows) * nCols) : nullptr;
    m_nRows = m_pElements ? nRows : 0;
    m_nCols = m_pElements ? nCols : 0;
}

CRMatrix& CRMatrix::operator=(const CRMatrix& src)
{
    if (this == &src)
        return *this;
    if (src.m_nRows == 0 || src.m_nCols == 0 || !src.m_pElements) {
        m_pElements.reset();
        m_nRows = m_nCols = 0;
        return *this;
    }
    const int64_t count = int64_t(src.m_nRows) * src.m_nCols;
    // The array is reused whenever the element count matches, even if the shape differs: a 2 x 6
    // matrix assigned from a 3 x 4 one keeps its 12 elements and changes only the sizes.
    if (!m_pElements || int64_t(m_nRows) * m_nCols != count) {
        m_pElements = AllocateZeroed(count);
        if (!m_pElements) {
            m_nRows = m_nCols = 0;
            return *this;
        }
    }
    m_nRows = src.m_nRows;
    m_nCols = src.m_nCols;
    std::copy_n(src.m_pElements.get(), size_t(count), m_pElements.get());
    return *this;
}

void CRMatrix::SetZero()
{
    if (m_pElements)
        std::fill_n(m_pElements.get(), size_t(m_nRows) * size_t(m_nCols), 0.0);
}

CRVector::CRVector(int32_t nCount)
{
    m_pElements = nCount > 0 ? AllocateZeroed(nCount) : nullptr;
    m_nCount = m_pElements ? nCount : 0;
}

CRVector::CRVector(const CRVector& src)
{
    *this = src;
}

CRVector& CRVector::operator=(const CRVector& src)
{
    if (this == &src)
        return *this;
    m_pElements = (src.m_nCount > 0 && src.m_pElements) ? AllocateZeroed(src.m_nCount) : nullptr;
    m_nCount = m_pElements ? src.m_nCount : 0;
    if (m_pElements)
        std::copy_n(src.m_pElements.get(), size_t(m_nCount), m_pElements.get());
    return *this;
}

void CRVector::SetZero()
{
    if (m_pElements)
        std::fill_n(m_pElements.get(), size_t(m_nCount), 0.0);
}

void SolveLinearSystem(const CRMatrix& srcA, CRVector& x, const CRVector& srcB)
{
    const int32_t n = srcA.GetRows();
    if (n <= 0 || srcA.GetCols() != n || srcB.GetCount() != n || x.GetCount() != n)
        throw std::invalid_argument("SolveLinearSystem: sizes do not match");

    CRMatrix A(srcA);
    CRVector b(srcB);
    // The sizes were checked as positive above, so an empty copy can only mean that its allocation
    // failed.
    if (A.IsEmpty() || b.IsEmpty())
        throw std::bad_alloc();

    // A row exchange only where the pivot is exactly 0: a vertex at longitude 0 must not make
    // a valid triangle fail, and every other system keeps its old arithmetic.
    auto ensurePivot = [&](int32_t k) {
        if (A.ElementAt(k, k) != 0.0)
            return;
        for (int32_t r = k + 1; r < n; ++r) {
            if (A.ElementAt(r, k) != 0.0) {
                // Whole rows are exchanged; the columns left of k are already 0 in both. The right
                // side must move along, or the equations would no longer match.
                for (int32_t j = 0; j < n; ++j)
                    std::swap(A.ElementAt(k, j), A.ElementAt(r, j));
                std::swap(b.ElementAt(k), b.ElementAt(r));
                return;
            }
        }
        throw CMatrixException(CMatrixException::singular);
    };

    // For rows (2, 1) and (4, 5) with b = (3, 9): e = 2, the second row becomes (0, 3) and b
    // becomes (3, 3), so x = (1, 1).
    for (int32_t k = 0; k < n - 1; ++k) {
        ensurePivot(k);
        const double pivot = A.ElementAt(k, k);
        for (int32_t r = k + 1; r < n; ++r) {
            const double e = A.ElementAt(r, k) / pivot;
            A.ElementAt(r, k) = 0;
            for (int32_t j = k + 1; j < n; ++j)
                A.ElementAt(r, j) -= e * A.ElementAt(k, j);
            b.ElementAt(r) -= e * b.ElementAt(k);
        }
    }
    // The loop above stops before the last pivot, which has no row below to exchange with. For n =
    // 1 this is the only pivot test.
    if (A.ElementAt(n - 1, n - 1) == 0.0)
        throw CMatrixException(CMatrixException::singular);
    x.ElementAt(n - 1) = b.ElementAt(n - 1) / A.ElementAt(n - 1, n - 1);
    for (int32_t i = n - 2; i >= 0; --i) {
        double s = 0;
        for (int32_t j = i + 1; j < n; ++j)
            s += A.ElementAt(i, j) * x.ElementAt(j);
        x.ElementAt(i) = (b.ElementAt(i) - s) / A.ElementAt(i, i);
    }
}
