/*
 * Checks that a date and time put into a QDateTimeEdit by DDX_DateTimeCtrl32 reads back unchanged,
 * that -1 reads back as 0, and that a null widget throws.
 */
#include "WidgetApp.h"
#include "support/TestSupport.h"
#include "ui/DateTimeDdx.h"

#include <QDateTimeEdit>
#include <gtest/gtest.h>

TEST(Time32, DateTimeExchange)
{
    ScopedTimeZone tz("Europe/Moscow");
    EnsureWidgetApp();
    QDateTimeEdit edit;
    CTime32 t(2014, 3, 30, 12, 34, 56);
    DDX_DateTimeCtrl32(false, &edit, t);
    CTime32 back;
    DDX_DateTimeCtrl32(true, &edit, back);
    EXPECT_EQ(back.GetTime(), t.GetTime());

    CTime32 none(-1);
    DDX_DateTimeCtrl32(false, &edit, none);
    DDX_DateTimeCtrl32(true, &edit, back);
    EXPECT_EQ(back.GetTime(), 0);

    EXPECT_THROW(DDX_DateTimeCtrl32(true, nullptr, back), std::invalid_argument);
}
