/*
 * Runs IsValidEmail over a table of addresses, each with the verdict expected for it. The rows
 * cover blanks around the address, which are accepted, dots and hyphens in wrong places, non-Latin
 * letters, length limits and control characters.
 */
#include "core/EmailCheck.h"

#include <gtest/gtest.h>

TEST(EmailCheckTest, Table)
{
    // 63 + 1 + 63 + 1 + 63 + 1 + 58 + 3 = 253, and each part between dots stays within the limit
    // of 63.
    const QString longDomain = QString(63, 'a') + "." + QString(63, 'b') + "." + QString(63, 'c') + "." +
                               QString(58, 'd') + ".ru";  // 253 characters
    ASSERT_EQ(longDomain.size(), 253);
    // The limits come as neighbouring rows: 64 characters before the @ pass and 65 fail, a
    // 63-character label passes and a 64-character one fails.
    struct
    {
        // A QString rather than a C string, because some rows carry a NUL in the middle that would
        // end a C string early.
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
        // Control characters inside the address, NUL among them, in either part.
        {QStringLiteral("disp") + QChar(0) + QStringLiteral("evil@x.test"), false},
        {QStringLiteral("user@ho") + QChar(0) + QStringLiteral("st.com"), false},
        {QStringLiteral("user@host.co") + QChar(0), false},
        {QStringLiteral("us") + QChar(1) + QStringLiteral("er@example.com"), false},
        {QStringLiteral("us\ter@example.com"), false},
        {QStringLiteral("us\ner@example.com"), false},
        {QStringLiteral("us") + QChar(0x7F) + QStringLiteral("er@example.com"), false},
        {QStringLiteral("user@ex") + QChar(0x1F) + QStringLiteral("ample.com"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsValidEmail(c.address), c.valid) << c.address.toStdString();
}
