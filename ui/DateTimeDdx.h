#pragma once
// The exchange between a date-time editor and a time of the program.

#include "core/Time32.h"

class QDateTimeEdit;

// Saving: the editor's local date and time, or 0 when it shows no date. Loading: the value, or
// no date when it cannot be converted. A null editor raises std::invalid_argument.
void DDX_DateTimeCtrl32(bool bSaveAndValidate, QDateTimeEdit* pCtrl, CTime32& value);
