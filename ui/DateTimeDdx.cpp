#include "DateTimeDdx.h"

#include <QDateTimeEdit>
#include <ctime>
#include <stdexcept>

void DDX_DateTimeCtrl32(bool bSaveAndValidate, QDateTimeEdit* pCtrl, CTime32& value)
{
    if (!pCtrl)
        throw std::invalid_argument("DDX_DateTimeCtrl32: no control");
    // "No date" is the editor's minimum shown as a blank special value. A time editor has no
    // "no date": its minimum is midnight, a time like any other.
    const bool bDate = (pCtrl->displayedSections() & QDateTimeEdit::DateSections_Mask) != 0;
    if (bDate && pCtrl->specialValueText().isEmpty())
        pCtrl->setSpecialValueText(QStringLiteral(" "));
    // A date or time editor starts in UTC here; the program's times are local.
    if (pCtrl->timeSpec() != Qt::LocalTime)
        pCtrl->setTimeSpec(Qt::LocalTime);
    if (bSaveAndValidate)
    {
        QDateTime dt = pCtrl->dateTime();
        if (!dt.isValid() || (bDate && dt == pCtrl->minimumDateTime()))
        {
            value = CTime32(0);
            return;
        }
        QDate d = dt.date();
        QTime tm = dt.time();
        CTime32 t(d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second());
        value = t.GetTime() == -1 ? CTime32(0) : t;
        return;
    }
    struct tm tm;
    if (!value.GetLocalTm(&tm))
    {
        pCtrl->setDateTime(pCtrl->minimumDateTime());
        return;
    }
    pCtrl->setDateTime(QDateTime(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
                                 QTime(tm.tm_hour, tm.tm_min, tm.tm_sec)));
}
