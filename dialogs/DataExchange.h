#pragma once
// The exchange between a dialog's or page's fields and its controls (DoDataExchange).
//
//     void CMyPage::DoDataExchange(CDataExchange* pDX)
//     {
//         DDX_Text(pDX, m_pName, m_strName);
//         DDX_Text(pDX, m_pRadius, m_fRadius);       // "1,5" and "1.5" both read
//         DDV_MinMaxFloat(pDX, m_fRadius, 0, 1e6);
//         DDX_Check(pDX, m_pShowName, m_bShowName);
//         DDX_Radio(pDX, m_pModeGroup, m_nMode);     // index in the group, -1 none
//         DDX_DateTimeCtrl32(pDX, m_pStartDate, m_tStartDate);
//         DDX_Colour(pDX, m_pPicker, m_crColour);    // any control with GetValue / SetValue
//     }
//
// Loading (m_bSaveAndValidate false) writes the fields into the controls; saving reads them back
// and checks them. A text that is not a number shows its message box, puts the focus into the
// control and ends the exchange: UpdateData then answers false and the fields read so far keep
// their new values, the rest their old ones.
//
// Numbers are written with the C library's numeric conventions (as the tree's texts) and read
// with a point or a comma as the decimal separator.

#include "core/Colors.h"
#include "core/Time32.h"

#include <QString>
#include <cstdint>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// Ends an exchange whose check failed (thrown by Fail, caught by UpdateData).
struct CDataExchangeFailure
{
};

class CDataExchange
{
public:
    CDataExchange(QWidget* pDlgWnd, bool bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    // The control the next checks are about (each DDX_ sets it).
    void PrepareCtrl(QWidget* pCtrl) { m_pLastCtrl = pCtrl; }
    // The check failed and its message was shown: focus to the last control, end the exchange.
    [[noreturn]] void Fail();

    bool m_bSaveAndValidate;
    QWidget* m_pDlgWnd;
    QWidget* m_pLastCtrl = nullptr;
};

// Runs fnExchange in a CDataExchange over pDlgWnd; false when a check failed.
template <class Fn>
bool RunDataExchange(QWidget* pDlgWnd, bool bSaveAndValidate, Fn&& fnExchange)
{
    CDataExchange dx(pDlgWnd, bSaveAndValidate);
    try
    {
        fnExchange(&dx);
    }
    catch (const CDataExchangeFailure&)
    {
        return false;
    }
    return true;
}

// Texts.
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, QString& value);
void DDX_Text(CDataExchange* pDX, QPlainTextEdit* pCtrl, QString& value);
void DDX_Text(CDataExchange* pDX, QLabel* pCtrl, QString& value);
// Numbers: the whole text (blanks around it allowed) must be the number and fit the type; else
// "Введите целое число." / "Введите число." (with the range where the type limits it).
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, int& value);
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, uint32_t& value);
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, int16_t& value);
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, double& value);  // "%.15g"
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, float& value);   // "%.6g"

// Check boxes: checked is 1 / true.
void DDX_Check(CDataExchange* pDX, QCheckBox* pCtrl, int& value);
void DDX_Check(CDataExchange* pDX, QCheckBox* pCtrl, bool& value);
// A radio group as the index of its checked button in the group's order (-1: none checked).
void DDX_Radio(CDataExchange* pDX, QButtonGroup* pGroup, int& nIndex);
// A list's selected index (-1: none).
void DDX_CBIndex(CDataExchange* pDX, QComboBox* pCtrl, int& nIndex);
// A date or time picker and a time of the program (0: no date), over DDX_DateTimeCtrl32 of ui/.
void DDX_DateTimeCtrl32(CDataExchange* pDX, QDateTimeEdit* pCtrl, CTime32& value);

// A colour control and a COLORREF field: the colour picker, or any control with
// COLORREF GetValue() and SetValue(COLORREF).
template <class TColourCtrl>
void DDX_Colour(CDataExchange* pDX, TColourCtrl* pCtrl, COLORREF& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
        value = pCtrl->GetValue();
    else
        pCtrl->SetValue(value);
}

// Range checks after the exchange of the last control (only when saving): the message
// "Введите целое число от %1 до %2." / "Введите число от %1 до %2.", then Fail.
void DDV_MinMaxInt(CDataExchange* pDX, int64_t value, int64_t nMin, int64_t nMax);
void DDV_MinMaxDouble(CDataExchange* pDX, double value, double dMin, double dMax);
void DDV_MinMaxFloat(CDataExchange* pDX, float value, float fMin, float fMax);
// At most nChars characters; loading sets the control's limit.
void DDV_MaxChars(CDataExchange* pDX, const QString& value, int nChars);

// The leading number of a text as the C library reads it (atoi, atof), with a point or a comma
// as the decimal separator: blanks and a sign first, reading stops at the first character that
// does not continue the number, 0 when there is none.
int ReadLeadingInt(const QString& text);
double ReadLeadingDouble(const QString& text);
// The whole text (blanks around allowed) as a number; false when it is not one.
bool ParseDouble(const QString& text, double& value);
bool ParseInt64(const QString& text, int64_t& value);
// A number as the exchange writes it ("%.15g" of the C library's conventions).
QString FormatDouble(double value, int nDigits = 15);
