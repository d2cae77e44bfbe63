#pragma once
// Full weekday names for the reports, apart from Time32.h so that few files depend on them.

#include "core/Time32.h"

#include <QString>

// The full lowercase Russian name ("понедельник"), from a table whatever the machine's locale;
// empty when the time cannot be converted. Beside GetWeekdayShortName in Time32.cpp.
QString GetWeekdayName(CTime32 t);
