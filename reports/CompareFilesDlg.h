#pragma once
// A diagnostic dialog: compares two vehicle data files (or archives) day by day over a period
// and writes the differing records side by side into a new workbook, file 1 in columns 1 to 5
// and file 2 in columns 7 to 11. The files are only read. It stays open after each comparison.

#include "core/Time32.h"
#include "dialogs/Dialog.h"
#include "history/EpochFullData.h"

#include <QString>
#include <vector>

class CXLEzAutomation;
class QDateEdit;
class QLineEdit;
class QPushButton;
class QTimeEdit;

class CCompareFilesDlg : public CDialog
{
public:
    explicit CCompareFilesDlg(QWidget* pParent = nullptr);
    ~CCompareFilesDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    // Compares; the dialog stays open.
    void OnOK() override;
    void OnBrowseFile1();
    void OnBrowseFile2();

    // Reads the controls into m_tStart and m_tEnd; false (told) when the period is wrong.
    bool GetPeriod();
    // The records of one day of both files; false when the sheet is full (told).
    bool CompareDay(const std::vector<CEpochFullData>& a1, const std::vector<CEpochFullData>& a2, CXLEzAutomation& xl,
                    int& nRow);
    // One record from column nOffset + 1 of the row.
    void WriteRecord(const CEpochFullData& e, int nOffset, int nRow, CXLEzAutomation& xl);

    QString m_strFile1;
    QString m_strFile2;
    CTime32 m_tStartDate, m_tStartTime, m_tEndDate, m_tEndTime;
    CTime32 m_tStart, m_tEnd;
    // The last row the sheet takes; tests lower it.
    int m_nLastRow;

private:
    void Browse(QLineEdit* pEdit, QString& strPath);
    // The headings in row 2 before the first row below them.
    void StartRows(CXLEzAutomation& xl, int& nRow);
    bool RowFits(int nRow);

    QLineEdit* m_pFile1;
    QLineEdit* m_pFile2;
    QDateEdit* m_pStartDate;
    QTimeEdit* m_pStartTime;
    QDateEdit* m_pEndDate;
    QTimeEdit* m_pEndTime;
    bool m_bSheetFull = false;
};
