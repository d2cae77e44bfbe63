#include "core/EmailCheck.h"

#include <gtest/gtest.h>

TEST(EmailCheckTest, Table)
{
    const QString longDomain = QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." +
                               QString(58, 'd') + ".ru";  // 253 characters
    ASSERT_EQ(longDomain.size(), 253);
    struct
    {
        QString address;
        bool valid;
    } cases[] = {
        {"user@example.com", true},
        {"  first.last@mail.example.ru \t", true},
        {"o'neil_{x}~=?^!$%&*-@host.org", true},
        {"name+tag@gmail.com", true},
        {"ivan@почта.рф", true},
        {"Иван.Петров@mail.ru", true},
        {"a b@example.com", false},
        {"a@b@example.com", false},
        {"example.com", false},
        {".user@example.com", false},
        {"user.@example.com", false},
        {"us..er@example.com", false},
        {"user@example..com", false},
        {"user@.example.com", false},
        {"user@example.com.", false},
        {"user@-host.com", false},
        {"user@host-.com", false},
        {"user@ho--st.com", false},
        {"user@ho-st.com", true},
        {"user@host.c0m", false},
        {"user@host.123", false},
        {"@example.com", false},
        {"user@", false},
        {"user@ho+st.com", false},
        {"us\"er@example.com", false},
        {"user@例子.com", false},
        {QString(64, 'l') + "@example.com", true},
        {QString(65, 'l') + "@example.com", false},
        {"user@" + longDomain, true},
        {"user@x" + longDomain, false},
        {"user@" + QString(63, 'a') + ".com", true},
        {"user@" + QString(64, 'a') + ".com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address.toStdString();
}
