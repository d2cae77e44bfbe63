/*
 * Moves values between dialog fields and Qt controls in the direction given by m_bSaveAndValidate,
 * and turns bad input into a message and an exception. Each DDX_ function first registers its
 * control with PrepareCtrl, so a failure in it or in a DDV_ check right after it knows where to
 * put the focus. Numeric text goes through LeadingNumber, which normalises it; the strict
 * ParseInt64 and ParseDouble demand that the whole text was consumed, while ReadLeadingInt and
 * ReadLeadingDouble accept a prefix. FailWith shows the text and calls Fail, whose exception
 * RunDataExchange turns into false.
 */
#include "DataExchange.h"

#include "dialogs/DialogHooks.h"
#include "ui/DateTimeDdx.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

const QString c_strParseInt = QStringLiteral("Введите целое число.");
const QString c_strParseReal = QStringLiteral("Введите число.");

QString IntRangeText(int64_t nMin, int64_t nMax)
{
    return QStringLiteral("Введите целое число от %1 до %2.").arg(nMin).arg(nMax);
}

// The part of text from its start that reads as a number: blanks, sign, digits, one decimal
// separator (point or comma) with digits, an exponent with digits. Empty when no digit comes.
QString LeadingNumber(const QString& text, bool bReal)
{
    // The result is normalised: leading blanks are dropped and a comma becomes a point. "
    // -1,5e3kg" gives "-1.5e3" when bReal is set and "-1" when it is not. Apart from the blanks,
    // each character consumed adds exactly one to the result; the strict parsers compare lengths
    // and depend on that.
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') || text[i] == QLatin1Char('\n') ||
                     text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\v') || text[i] == QLatin1Char('\f')))
        ++i;
    QString number;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        number += text[i++];
    int nDigits = 0;
    auto isDigit = [&](int k) { return k < n && text[k] >= QLatin1Char('0') && text[k] <= QLatin1Char('9'); };
    while (isDigit(i))
    {
        number += text[i++];
        ++nDigits;
    }
    // Digits on either side of the separator count, so ",5" gives ".5", while a lone "." has no
    // digit and ends up empty.
    if (bReal)
    {
        if (i < n && (text[i] == QLatin1Char('.') || text[i] == QLatin1Char(',')))
        {
            ++i;
            number += QLatin1Char('.');
            while (isDigit(i))
            {
                number += text[i++];
                ++nDigits;
            }
        }
        if (nDigits && i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E')))
        {
            // Looks ahead with k and commits to i only once an exponent digit is found, so "2em"
            // reads as "2" and not as a broken "2e".
            int k = i + 1;
            QString exponent = QStringLiteral("e");
            if (k < n && (text[k] == QLatin1Char('+') || text[k] == QLatin1Char('-')))
                exponent += text[k++];
            if (isDigit(k))
            {
                while (isDigit(k))
                    exponent += text[k++];
                number += exponent;
                i = k;
            }
        }
    }
    return nDigits ? number : QString();
}

// The message comes before Fail because Fail sets the focus and throws; the focus thus lands in
// the control after the box has closed. Control never returns to the caller, so callers may store
// the value right after the check.
[[noreturn]] void FailWith(CDataExchange* pDX, const QString& text)
{
    ShowMessageBox(text, MB_OK | MB_ICONEXCLAMATION, pDX->m_pDlgWnd);
    pDX->Fail();
}

// Parses in 64 bits and then compares with the limits of TInt, so nothing is cut off silently:
// "40000" for an int16_t parses but exceeds 32767 and fails. The limits are cast to int64_t, so
// TInt must be a type whose whole range fits there. On failure value is unchanged.
template <class TInt>
void ExchangeInt(CDataExchange* pDX, QLineEdit* pCtrl, TInt& value, const QString& strFailure)
{
    pDX->PrepareCtrl(pCtrl);
    if (!pDX->m_bSaveAndValidate)
    {
        pCtrl->setText(QString::number(value));
        return;
    }
    int64_t n = 0;
    if (!ParseInt64(pCtrl->text(), n) || n < int64_t(std::numeric_limits<TInt>::min()) ||
        n > int64_t(std::numeric_limits<TInt>::max()))
        FailWith(pDX, strFailure);
    value = TInt(n);
}

// nDigits is the count of significant digits written, chosen to suit TReal. The range test keeps
// the final cast defined: "1e39" is a valid double but too large for a float and is refused.
template <class TReal>
void ExchangeReal(CDataExchange* pDX, QLineEdit* pCtrl, TReal& value, int nDigits)
{
    pDX->PrepareCtrl(pCtrl);
    if (!pDX->m_bSaveAndValidate)
    {
        pCtrl->setText(FormatDouble(double(value), nDigits));
        return;
    }
    double d = 0;
    if (!ParseDouble(pCtrl->text(), d) ||
        std::fabs(d) > double(std::numeric_limits<TReal>::max()))
        FailWith(pDX, c_strParseReal);
    value = TReal(d);
}

}  // namespace

// Must run inside RunDataExchange, which catches the exception. A missing or disabled control is
// skipped, since it could not take the focus; a line edit also gets its text selected so that
// typing replaces it.
void CDataExchange::Fail()
{
    if (m_pLastCtrl && m_pLastCtrl->isEnabled())
    {
        m_pLastCtrl->setFocus(Qt::OtherFocusReason);
        if (auto* pEdit = qobject_cast<QLineEdit*>(m_pLastCtrl))
            pEdit->selectAll();
    }
    throw CDataExchangeFailure{};
}

void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, QString& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
        value = pCtrl->text();
    else
        pCtrl->setText(value);
}

void DDX_Text(CDataExchange* pDX, QPlainTextEdit* pCtrl, QString& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
        value = pCtrl->toPlainText();
    else
        pCtrl->setPlainText(value);
}

void DDX_Text(CDataExchange* pDX, QLabel* pCtrl, QString& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
        value = pCtrl->text();
    else
        pCtrl->setText(value);
}

// The range of int is enforced here too, although this message does not name it.
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, int& value)
{
    ExchangeInt(pDX, pCtrl, value, c_strParseInt);
}

void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, uint32_t& value)
{
    ExchangeInt(pDX, pCtrl, value, IntRangeText(0, UINT32_MAX));
}

void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, int16_t& value)
{
    ExchangeInt(pDX, pCtrl, value, IntRangeText(INT16_MIN, INT16_MAX));
}

void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, double& value)
{
    ExchangeReal(pDX, pCtrl, value, 15);
}

// Six digits hide the noise of widening a float: 0.1f is written as "0.1", where fifteen digits
// would give "0.100000001490116".
void DDX_Text(CDataExchange* pDX, QLineEdit* pCtrl, float& value)
{
    ExchangeReal(pDX, pCtrl, value, 6);
}

void DDX_Check(CDataExchange* pDX, QCheckBox* pCtrl, int& value)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
        value = pCtrl->isChecked() ? 1 : 0;
    else
        pCtrl->setChecked(value != 0);
}

void DDX_Check(CDataExchange* pDX, QCheckBox* pCtrl, bool& value)
{
    // Goes through the int overload; when loading, n comes back unchanged and so does value.
    int n = value ? 1 : 0;
    DDX_Check(pDX, pCtrl, n);
    value = n != 0;
}

void DDX_Radio(CDataExchange* pDX, QButtonGroup* pGroup, int& nIndex)
{
    const QList<QAbstractButton*> buttons = pGroup->buttons();
    pDX->PrepareCtrl(buttons.isEmpty() ? nullptr : buttons.first());
    if (pDX->m_bSaveAndValidate)
    {
        // With no button checked, checkedButton() is null and indexOf gives the -1 that stands for
        // none.
        nIndex = int(buttons.indexOf(pGroup->checkedButton()));
        return;
    }
    // An exclusive group keeps one button checked; -1 clears them all.
    const bool bExclusive = pGroup->exclusive();
    // Switched off only for the loop and then restored, so the group behaves as before for the
    // user.
    pGroup->setExclusive(false);
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setChecked(i == nIndex);
    pGroup->setExclusive(bExclusive);
}

// An index outside the list clears the selection instead of being passed on: 5 in a list of three
// loads as -1, and the next save stores -1 in the field.
void DDX_CBIndex(CDataExchange* pDX, QComboBox* pCtrl, int& nIndex)
{
    pDX->PrepareCtrl(pCtrl);
    if (pDX->m_bSaveAndValidate)
        nIndex = pCtrl->currentIndex();
    else
        pCtrl->setCurrentIndex(nIndex >= 0 && nIndex < pCtrl->count() ? nIndex : -1);
}

void DDX_DateTimeCtrl32(CDataExchange* pDX, QDateTimeEdit* pCtrl, CTime32& value)
{
    pDX->PrepareCtrl(pCtrl);
    DDX_DateTimeCtrl32(pDX->m_bSaveAndValidate, pCtrl, value);
}

// Both bounds are allowed values. Call it directly after the DDX_ of the same field, because the
// focus goes to the control registered last.
void DDV_MinMaxInt(CDataExchange* pDX, int64_t value, int64_t nMin, int64_t nMax)
{
    if (pDX->m_bSaveAndValidate && (value < nMin || value > nMax))
        FailWith(pDX, IntRangeText(nMin, nMax));
}

void DDV_MinMaxDouble(CDataExchange* pDX, double value, double dMin, double dMax)
{
    // Written as a negated "inside" test so that a NaN, for which both comparisons are false,
    // counts as out of range.
    if (pDX->m_bSaveAndValidate && !(value >= dMin && value <= dMax))
        FailWith(pDX, QStringLiteral("Введите число от %1 до %2.").arg(FormatDouble(dMin)).arg(FormatDouble(dMax)));
}

void DDV_MinMaxFloat(CDataExchange* pDX, float value, float fMin, float fMax)
{
    if (pDX->m_bSaveAndValidate && !(value >= fMin && value <= fMax))
        FailWith(pDX, QStringLiteral("Введите число от %1 до %2.")
                          .arg(FormatDouble(double(fMin), 6))
                          .arg(FormatDouble(double(fMax), 6)));
}

// When loading, the limit goes to the last registered control if it is a line edit, so the
// DDX_Text of the field must come first; Qt cuts a text already longer than the limit. Other
// controls get just the check on saving. Length is counted in UTF-16 units.
void DDV_MaxChars(CDataExchange* pDX, const QString& value, int nChars)
{
    if (!pDX->m_bSaveAndValidate)
    {
        if (auto* pEdit = qobject_cast<QLineEdit*>(pDX->m_pLastCtrl))
            pEdit->setMaxLength(nChars);
        return;
    }
    if (value.size() > nChars)
        FailWith(pDX, QStringLiteral("Введите не более %1 символов.").arg(nChars));
}

// Never fails: text without a number gives 0 and values beyond int are held at its ends. "12abc"
// gives 12 and "3000000000", which fits 64 bits, is clamped to 2147483647.
int ReadLeadingInt(const QString& text)
{
    const QString number = LeadingNumber(text, false);
    if (number.isEmpty())
        return 0;
    bool bOk = false;
    const qlonglong n = number.toLongLong(&bOk);
    if (!bOk)  // too many digits: the nearest end of the range
        return number.startsWith(QLatin1Char('-')) ? INT_MIN : INT_MAX;
    return int(std::clamp<qlonglong>(n, INT_MIN, INT_MAX));
}

double ReadLeadingDouble(const QString& text)
{
    const QString number = LeadingNumber(text, true);
    if (number.isEmpty())
        return 0;
    bool bOk = false;
    // The C locale matches the point that LeadingNumber writes, whatever the user's regional
    // settings are.
    const double d = QLocale::c().toDouble(number, &bOk);
    return bOk ? d : 0;
}

// Trimming comes first because LeadingNumber drops leading blanks, which would upset the length
// comparison. "1,5" becomes "1.5", three characters each, and passes; "1,5 m" has five against
// three and fails. Infinite results are refused, and value is written only on success.
bool ParseDouble(const QString& text, double& value)
{
    const QString trimmed = text.trimmed();
    const QString number = LeadingNumber(trimmed, true);
    // The whole text must be the number ("1,5" and "1.5" alike; the separator counted once).
    if (number.isEmpty() || number.size() != trimmed.size())
        return false;
    bool bOk = false;
    const double d = QLocale::c().toDouble(number, &bOk);
    if (!bOk || !std::isfinite(d))
        return false;
    value = d;
    return true;
}

// Same length test as ParseDouble, without a fraction or exponent: "12.5" yields "12", two
// characters against four, and is refused. Digits beyond the 64-bit range fail in toLongLong.
bool ParseInt64(const QString& text, int64_t& value)
{
    const QString trimmed = text.trimmed();
    const QString number = LeadingNumber(trimmed, false);
    if (number.isEmpty() || number.size() != trimmed.size())
        return false;
    bool bOk = false;
    const qlonglong n = number.toLongLong(&bOk);
    if (!bOk)
        return false;
    value = n;
    return true;
}

// nDigits counts significant digits, not decimals, and large values switch to an exponent: 1500000
// with 6 digits gives "1.5e+06", a form ParseDouble reads back. The buffer is ample for the 6 and
// 15 digits used here; a much larger nDigits could be cut off by snprintf.
QString FormatDouble(double value, int nDigits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", nDigits, value);
    return QString::fromLatin1(buf);
}
