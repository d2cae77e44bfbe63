#pragma once
// The rows of the movement list as a model: each trip's or stop's row keeps the few figures its
// texts are made from, and a text is made when a view asks for it, so that a year's list opens
// without making the texts of the rows nobody looks at. The figures are copied when the list is
// filled: a row outlives the history it came from (the vehicle replaces its history when it gets
// a new map object). Rows of finished texts (a day that could not be read, the totals) have no
// check box. UI thread only.

#include "core/Time32.h"
#include "history/TrajSegment.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>
#include <vector>

class CMovementModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int c_nColumns = 11;

    explicit CMovementModel(QObject* pParent = nullptr);
    ~CMovementModel() override;

    void SetHeadings(const QStringList& headings);

    // The rows are replaced between BeginFill and EndFill; views learn of them at EndFill.
    void BeginFill();
    // A trip's or stop's row, checked, showing tShown as its start.
    void AddSegment(const CTrajSegment& s, CTime32 tShown, double dFills, double dDrains);
    // A row of finished texts (column by column) without a check box.
    void AddTexts(const QStringList& texts);
    void EndFill();
    void Clear();

    bool IsCheckable(int nRow) const;
    bool IsChecked(int nRow) const;
    // Sets a row's box as the page decides it (RowToggled is not emitted).
    void SetChecked(int nRow, bool bCheck);
    // The text of a cell, made now.
    QString Text(int nRow, int nColumn) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int nRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int nRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int nSection, Qt::Orientation orientation, int nRole) const override;

signals:
    // The user toggled a row's box (a view set it).
    void RowToggled(int nRow, bool bChecked);

private:
    struct CSegmentFigures
    {
        int32_t eType = 0;
        int32_t nID = 0;
        CTime32 tTime0, tTime1;
        CTime32 tShown;
        double dTotRun = 0;
        double dAvgVel = 0;
        int32_t nFuel0 = -1, nFuel1 = -1;
        double dFills = 0, dDrains = 0;
        QString strGeoName;
    };
    struct CRow
    {
        CSegmentFigures seg;
        int nTexts = -1;    // index into m_aTexts for a row of finished texts
        bool bChecked = false;
    };

    QString Name(const CSegmentFigures& s) const;
    // The length of a cell's text, for the widest-text candidates: counted from the figures where
    // that is cheap.
    qsizetype TextLength(int nRow, int nColumn) const;
    QList<int> LongestRows(int nColumn) const;

    QStringList m_headings;
    std::vector<CRow> m_aRows;
    std::vector<QStringList> m_aTexts;
    mutable CLocalClock m_clock;
    mutable CTrajSegment m_named;  // a segment of one row's figures, for its name
    // Per column, the rows whose texts are the longest; made when first asked for.
    mutable std::vector<QList<int>> m_aLongest;
};
