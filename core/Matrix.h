#pragma once
// Small dense linear algebra in double precision: the georeference's 3 x 3 affine systems and
// the curve fitting's least-squares systems.

#include <cstdint>
#include <exception>
#include <memory>

// Raised for a singular system; caught by type.
class CMatrixException : public std::exception
{
public:
    enum { undefined = 0, singular = 1 };

    explicit CMatrixException(int nIndex = singular);
    const char* what() const noexcept override { return m_pszMessage; }
    const char* GetMessageText() const { return m_pszMessage; }

private:
    const char* m_pszMessage;
};

// Row-major matrix; element (i, j) at i * cols + j. A failed allocation leaves it empty
// (rows = cols = 0) instead of throwing.
class CRMatrix
{
public:
    CRMatrix() = default;
    CRMatrix(int32_t nRows, int32_t nCols);
    CRMatrix(const CRMatrix& src);
    CRMatrix& operator=(const CRMatrix& src);

    // No range check: the caller keeps i < rows and j < cols.
    double& ElementAt(int32_t i, int32_t j) { return m_pElements[size_t(i) * size_t(m_nCols) + size_t(j)]; }
    double ElementAt(int32_t i, int32_t j) const { return m_pElements[size_t(i) * size_t(m_nCols) + size_t(j)]; }
    void SetZero();

    int32_t GetRows() const { return m_nRows; }
    int32_t GetCols() const { return m_nCols; }
    bool IsEmpty() const { return !m_pElements; }
    const double* GetData() const { return m_pElements.get(); }

private:
    void Allocate(int32_t nRows, int32_t nCols);

    std::unique_ptr<double[]> m_pElements;
    int32_t m_nRows = 0;
    int32_t m_nCols = 0;
};

class CRVector
{
public:
    CRVector() = default;
    explicit CRVector(int32_t nCount);
    CRVector(const CRVector& src);
    CRVector& operator=(const CRVector& src);

    double& ElementAt(int32_t i) { return m_pElements[size_t(i)]; }
    double ElementAt(int32_t i) const { return m_pElements[size_t(i)]; }
    void SetZero();

    int32_t GetCount() const { return m_nCount; }
    bool IsEmpty() const { return !m_pElements; }

private:
    std::unique_ptr<double[]> m_pElements;
    int32_t m_nCount = 0;
};

// Solves A * x = b for a square A by Gaussian elimination without pivoting, then back
// substitution; A and b are not changed, x must already hold n elements. A pivot that is
// exactly 0 is replaced by the next row below with a non-zero entry in its column, so the
// results of every system that never meets a zero pivot stay as they always were.
// Throws CMatrixException("Matrix is singular") when no row can serve as the pivot, and
// std::invalid_argument when the sizes do not fit together.
void SolveLinearSystem(const CRMatrix& A, CRVector& x, const CRVector& b);
