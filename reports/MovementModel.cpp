/*
 * Turns stored trip and stop figures into cell texts when a view asks for them, and measures those
 * texts for the column widths. Rows come in between BeginFill and EndFill; after that data() leads
 * to Text(), which either looks up a finished text or formats the row's figures. headerData() with
 * c_nLongestRowsRole leads through LongestRows() to TextLength(), which avoids building most
 * texts. The const methods share mutable helpers (the clock, one scratch segment and the cached
 * longest rows), so they must not run on two threads at once.
 */
#include "reports/MovementModel.h"

#include "core/TextUtils.h"
#include "reports/ListColumns.h"
#include "reports/RoverRunRows.h"

#include <cmath>

namespace {

// Counts the characters of n in decimal, a minus sign included. The first division comes before
// the test, so 0 counts as one digit; -12 starts at 2 and ends at 3.
qsizetype Digits(int64_t n)
{
    qsizetype k = n < 0 ? 2 : 1;
    for (n /= 10; n != 0; n /= 10)
        ++k;
    return k;
}

// The length of v written "%.Nf", near enough to rank texts by length.
qsizetype FixedLength(double v, int nDecimals)
{
    // Values that are not finite or are too large for the integer arithmetic below get length 0
    // and rank as the shortest.
    if (!std::isfinite(v) || std::abs(v) >= 1e15)
        return 0;
    const double dScale = nDecimals == 0 ? 1 : std::pow(10.0, nDecimals);
    // Rounds at the last decimal before taking the whole part, so that a carry is counted: 9.96
    // with one decimal gives 100 / 10 = 10, two digits, plus 2 for the point and the decimal makes
    // 4, as in "10.0".
    const int64_t n = int64_t(std::llround(std::abs(v) * dScale) / int64_t(dScale));
    return Digits(n) + (v < 0 ? 1 : 0) + (nDecimals > 0 ? nDecimals + 1 : 0);
}

} // namespace

CMovementModel::CMovementModel(QObject* pParent) : QAbstractTableModel(pParent) {}

CMovementModel::~CMovementModel() = default;

void CMovementModel::SetHeadings(const QStringList& headings)
{
    m_headings = headings;
    emit headerDataChanged(Qt::Horizontal, 0, c_nColumns - 1);
}

void CMovementModel::BeginFill()
{
    beginResetModel();
    m_aRows.clear();
    m_aTexts.clear();
    // The cached row numbers belong to the rows just removed; kept, they would point the width
    // measuring at wrong or missing rows.
    m_aLongest.clear();
}

void CMovementModel::AddSegment(const CTrajSegment& s, CTime32 tShown, double dFills, double dDrains)
{
    CRow& row = m_aRows.emplace_back();
    // Filled by position, so the order here must follow the members of CSegmentFigures. The
    // segment's own start and the start to show are both kept: durations use the first, column 3
    // the second.
    row.seg = {s.eType, s.nID, s.tTime0, s.tTime1, tShown, s.dTotRun, s.dAvgVel,
               s.nFuel0, s.nFuel1, dFills, dDrains, s.strGeoName};
    row.bChecked = true;
}

void CMovementModel::AddTexts(const QStringList& texts)
{
    CRow& row = m_aRows.emplace_back();
    // The size before push_back is the index the new texts will get. A value of 0 or more also
    // marks the row as one of finished texts, without a check box.
    row.nTexts = int(m_aTexts.size());
    m_aTexts.push_back(texts);
}

void CMovementModel::EndFill()
{
    endResetModel();
}

void CMovementModel::Clear()
{
    BeginFill();
    EndFill();
}

bool CMovementModel::IsCheckable(int nRow) const
{
    return nRow >= 0 && size_t(nRow) < m_aRows.size() && m_aRows[size_t(nRow)].nTexts < 0;
}

bool CMovementModel::IsChecked(int nRow) const
{
    return IsCheckable(nRow) && m_aRows[size_t(nRow)].bChecked;
}

void CMovementModel::SetChecked(int nRow, bool bCheck)
{
    // An unchanged box sends no signal, so views do not repaint for nothing.
    if (!IsCheckable(nRow) || m_aRows[size_t(nRow)].bChecked == bCheck)
        return;
    m_aRows[size_t(nRow)].bChecked = bCheck;
    const QModelIndex cell = index(nRow, 0);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

// Copies the figures into the one scratch segment, so that GetName can be used without keeping a
// whole segment per row. Any further figure GetName comes to need must be kept in CSegmentFigures
// and copied here.
QString CMovementModel::Name(const CSegmentFigures& s) const
{
    m_named.eType = s.eType;
    m_named.nID = s.nID;
    m_named.tTime0 = s.tTime0;
    m_named.tTime1 = s.tTime1;
    m_named.dTotRun = s.dTotRun;
    m_named.nFuel0 = s.nFuel0;
    m_named.nFuel1 = s.nFuel1;
    m_named.strGeoName = s.strGeoName;
    return m_named.GetName(m_clock);
}

QString CMovementModel::Text(int nRow, int nColumn) const
{
    if (nRow < 0 || size_t(nRow) >= m_aRows.size() || nColumn < 0 || nColumn >= c_nColumns)
        return {};
    const CRow& row = m_aRows[size_t(nRow)];
    // value() gives an empty string for a column beyond the end, so a row of finished texts may
    // have fewer than c_nColumns entries.
    if (row.nTexts >= 0)
        return m_aTexts[size_t(row.nTexts)].value(nColumn);
    const CSegmentFigures& s = row.seg;
    const bool bMove = s.eType == CTrajSegment::TS_MOVE;
    // Widened before subtracting, so the difference of two 32-bit times cannot overflow.
    const int64_t nSeconds = int64_t(s.tTime1.GetTime()) - s.tTime0.GetTime();
    switch (nColumn)
    {
    case 0:
        return Name(s);
    case 1:
        return bMove ? FormatRunDuration(nSeconds) : QString();
    case 2:
        return bMove ? QString() : FormatRunDuration(nSeconds);
    case 3:
        return m_clock.DateTime(s.tShown);
    case 4:
        return m_clock.DateTime(s.tTime1);
    case 5:
        // "%.1f км / %.0f км/ч"
        return bMove ? CTextBuilder().Fixed(s.dTotRun, 1).Text(u" км / ").Fixed(s.dAvgVel, 0).Text(u" км/ч").Take()
                     : s.strGeoName;
    case 6:
        return FormatLevel(s.nFuel0);
    case 7:
        return FormatLevel(s.nFuel1);
    case 8:
        return FormatLitres(s.dFills);
    case 9:
        return FormatLitres(s.dDrains);
    // Only column 10 gets here, as the range check above has refused anything past it.
    default:
        return FormatConsumption(s.nFuel0, s.nFuel1, s.dFills, s.dDrains);
    }
}

// Must follow the formats in Text(), or the wrong rows are measured. Unlike Text() it does not
// check the row and column; LongestRows passes only existing ones.
qsizetype CMovementModel::TextLength(int nRow, int nColumn) const
{
    const CRow& row = m_aRows[size_t(nRow)];
    if (row.nTexts >= 0)
        return m_aTexts[size_t(row.nTexts)].value(nColumn).size();
    const CSegmentFigures& s = row.seg;
    const bool bMove = s.eType == CTrajSegment::TS_MOVE;
    const int64_t nSeconds = int64_t(s.tTime1.GetTime()) - s.tTime0.GetTime();
    switch (nColumn)
    {
    case 1:
    case 2:
        // A duration stands in column 1 for a trip and in column 2 for a stop, and the other of
        // the two is empty. 200000 seconds is 2 whole days, so the length is 8 + 1 + 1 = 10.
        if (bMove != (nColumn == 1))
            return 0;
        // "%H:%M:%S", from a day on with "%D " before it
        return nSeconds < 0 ? Text(nRow, nColumn).size() : 8 + (nSeconds >= 86400 ? Digits(nSeconds / 86400) + 1 : 0);
    case 3:
    case 4:
        // One fixed length for all rows, so no row of these columns ranks above another.
        return 17;
    case 5:
        // The 6 and 5 are the lengths of " км / " and " км/ч": 12.3 km at 45 km/h counts 4 + 6 + 2
        // + 5 = 17.
        return bMove ? FixedLength(s.dTotRun, 1) + 6 + FixedLength(s.dAvgVel, 0) + 5 : s.strGeoName.size();
    default:
        // The name is too many parts to count without writing it; the fuel figures are short.
        return Text(nRow, nColumn).size();
    }
}

QList<int> CMovementModel::LongestRows(int nColumn) const
{
    if (m_aLongest.empty())
        m_aLongest.resize(c_nColumns);
    QList<int>& rows = m_aLongest[size_t(nColumn)];
    // An empty list means not yet worked out. The result is kept until the next BeginFill, so the
    // pass over all rows is made once per column and fill.
    if (rows.isEmpty() && !m_aRows.empty())
        rows = LongestTextRows(rowCount(), [&](int r) { return TextLength(r, nColumn); });
    return rows;
}

int CMovementModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_aRows.size());
}

int CMovementModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : c_nColumns;
}

QVariant CMovementModel::data(const QModelIndex& index, int nRole) const
{
    if (!index.isValid())
        return {};
    if (nRole == Qt::DisplayRole || nRole == Qt::EditRole)
        return Text(index.row(), index.column());
    if (nRole == Qt::CheckStateRole && index.column() == 0 && IsCheckable(index.row()))
        return IsChecked(index.row()) ? Qt::Checked : Qt::Unchecked;
    return {};
}

bool CMovementModel::setData(const QModelIndex& index, const QVariant& value, int nRole)
{
    if (nRole != Qt::CheckStateRole || index.column() != 0 || !IsCheckable(index.row()))
        return false;
    // Anything but Checked, a partial check included, counts as unchecked.
    const bool bCheck = value.toInt() == Qt::Checked;
    if (m_aRows[size_t(index.row())].bChecked != bCheck)
    {
        // SetChecked tells the views first; RowToggled then tells the page that the change came
        // from a view. Setting the same state again still returns true but sends neither signal.
        SetChecked(index.row(), bCheck);
        emit RowToggled(index.row(), bCheck);
    }
    return true;
}

Qt::ItemFlags CMovementModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == 0 && IsCheckable(index.row()))
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant CMovementModel::headerData(int nSection, Qt::Orientation orientation, int nRole) const
{
    if (orientation != Qt::Horizontal || nSection < 0 || nSection >= c_nColumns)
        return QAbstractTableModel::headerData(nSection, orientation, nRole);
    if (nRole == Qt::DisplayRole)
        return m_headings.value(nSection);
    if (nRole == c_nLongestRowsRole)
        return QVariant::fromValue(LongestRows(nSection));
    return QAbstractTableModel::headerData(nSection, orientation, nRole);
}
