// The exchange helpers: numbers read with a point or a comma, the leading-number readers as atoi
// and atof read (with a comma too), the failures' messages, radio groups as an index, dates and
// colours.

#include "support/SheetTestSupport.h"

#include "dialogs/DataExchange.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QRadioButton>

#include <clocale>

namespace {

// One input text and what three readers must make of it. dWhole is compared only where bWhole is
// true, so the 0 in a rejected row is just filler.
struct NumberCase
{
    const char* text;
    bool bWhole;      // ParseDouble accepts it
    double dWhole;
    // The leading readers take the longest number at the start and ignore the rest: "60 литров" is
    // refused as a whole, yet both read 60 from it.
    double dLeading;  // ReadLeadingDouble
    int nLeading;     // ReadLeadingInt
};

// Any control with the picker's two members.
struct CFakePicker : QWidget
{
    COLORREF GetValue() const { return cr; }
    void SetValue(COLORREF c) { cr = c; }
    COLORREF cr = 0;
};

}  // namespace

TEST(DataExchangeTest, NumbersReadWithAPointOrAComma)
{
    // The integer reader stops at the first character that is not a digit, so "2e3" gives it 2
    // while the double readers give 2000. Values beyond int are expected at the nearest limit.
    // "1e999" overflows a double: it is refused as a whole and reads as 0, though its leading
    // integer is still 1.
    const NumberCase cases[] = {
        {"1.5", true, 1.5, 1.5, 1},
        {"1,5", true, 1.5, 1.5, 1},
        {"  -12,25 ", true, -12.25, -12.25, -12},
        {"+3", true, 3, 3, 3},
        {"2e3", true, 2000, 2000, 2},
        {"2,5e-1", true, 0.25, 0.25, 2},
        {",5", true, 0.5, 0.5, 0},
        {"7.", true, 7, 7, 7},
        {"60 литров", false, 0, 60, 60},
        {"1,2,3", false, 0, 1.2, 1},
        {"1.2.3", false, 0, 1.2, 1},
        {"1e", false, 0, 1, 1},
        {"abc", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"-", false, 0, 0, 0},
        {"nan", false, 0, 0, 0},
        {"1e999", false, 0, 0, 1},
        {"99999999999", true, 99999999999.0, 99999999999.0, 2147483647},
        {"-99999999999", true, -99999999999.0, -99999999999.0, -2147483647 - 1},
    };
    for (const NumberCase& c : cases)
    {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        // No row expects -42, so a ParseDouble that returned true without storing a value would be
        // caught.
        double d = -42;
        EXPECT_EQ(ParseDouble(text, d), c.bWhole);
        if (c.bWhole)
        {
            EXPECT_DOUBLE_EQ(d, c.dWhole);
        }
        EXPECT_DOUBLE_EQ(ReadLeadingDouble(text), c.dLeading);
        EXPECT_EQ(ReadLeadingInt(text), c.nLeading);
    }
}

TEST_F(SheetTest, TheExchangeWritesAndChecksEachKindOfField)
{
    QWidget page;
    auto* pInt = new QLineEdit(&page);
    auto* pUInt = new QLineEdit(&page);
    auto* pShort = new QLineEdit(&page);
    auto* pDouble = new QLineEdit(&page);
    auto* pFloat = new QLineEdit(&page);
    auto* pCheck = new QCheckBox(&page);
    auto* pDate = new QDateTimeEdit(&page);
    CFakePicker picker;
    QButtonGroup group;
    // These buttons live on the stack but have page as parent. Declared after page, they are
    // destroyed first and detach themselves; the other way round, page would try to delete them.
    QRadioButton byNumber(&page), byName(&page);
    group.addButton(&byNumber);
    group.addButton(&byName);

    int n = -5;
    // Above the largest signed 32-bit value, so a detour through int would show as a negative
    // number.
    uint32_t u = 4000000000u;
    int16_t s = 5;
    double d = 12.5;
    float f = 500.0f;
    bool b = true;
    int nRadio = 1;
    CTime32 t(2010, 6, 1, 10, 30, 0);
    COLORREF cr = RGB(1, 2, 3);
    // One lambda serves both directions, with the variables captured by reference. The order
    // matters: the failure cases below need the check box to come after every text field.
    auto exchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, pInt, n);
        DDX_Text(pDX, pUInt, u);
        DDX_Text(pDX, pShort, s);
        DDX_Text(pDX, pDouble, d);
        DDX_Text(pDX, pFloat, f);
        DDX_Check(pDX, pCheck, b);
        DDX_Radio(pDX, &group, nRadio);
        DDX_DateTimeCtrl32(pDX, pDate, t);
        DDX_Colour(pDX, &picker, cr);
    };
    // false writes the variables to the controls; true, further down, reads the controls back.
    ASSERT_TRUE(RunDataExchange(&page, false, exchange));
    EXPECT_EQ(pInt->text(), QStringLiteral("-5"));
    EXPECT_EQ(pUInt->text(), QStringLiteral("4000000000"));
    EXPECT_EQ(pDouble->text(), QStringLiteral("12.5"));
    EXPECT_EQ(pFloat->text(), QStringLiteral("500"));
    EXPECT_TRUE(pCheck->isChecked());
    EXPECT_TRUE(byName.isChecked());
    EXPECT_EQ(picker.cr, RGB(1, 2, 3));

    pDouble->setText(QStringLiteral("0,125"));
    pFloat->setText(QStringLiteral("1.5"));
    pCheck->setChecked(false);
    byNumber.setChecked(true);
    picker.cr = RGB(9, 9, 9);
    ASSERT_TRUE(RunDataExchange(&page, true, exchange));
    EXPECT_DOUBLE_EQ(d, 0.125);
    EXPECT_FLOAT_EQ(f, 1.5f);
    EXPECT_FALSE(b);
    EXPECT_EQ(nRadio, 0);
    // The date control was not touched, so the time must survive the round trip unchanged.
    EXPECT_EQ(t.GetTime(), CTime32(2010, 6, 1, 10, 30, 0).GetTime());
    EXPECT_EQ(cr, RGB(9, 9, 9));

    // No radio checked is -1, both ways.
    nRadio = -1;
    // byNumber is still checked from the step above, so writing -1 has to clear the whole group.
    ASSERT_TRUE(RunDataExchange(&page, false, exchange));
    EXPECT_EQ(group.checkedButton(), nullptr);
    ASSERT_TRUE(RunDataExchange(&page, true, exchange));
    EXPECT_EQ(nRadio, -1);

    // Each failure names its kind, stops at its control and leaves the later fields alone.
    struct Failure
    {
        QLineEdit* pCtrl;
        const char* text;
        QString message;
    };
    // Each text is a number, or starts with one, but does not suit its field: 40000 is beyond
    // int16_t, and 1e300 fits a double but not a float.
    const Failure failures[] = {
        {pInt, "1.5", QStringLiteral("Введите целое число.")},
        {pUInt, "-1", QStringLiteral("Введите целое число от 0 до 4294967295.")},
        {pShort, "40000", QStringLiteral("Введите целое число от -32768 до 32767.")},
        {pDouble, "12 км", QStringLiteral("Введите число.")},
        {pFloat, "1e300", QStringLiteral("Введите число.")},
    };
    for (const Failure& fail : failures)
    {
        SCOPED_TRACE(fail.text);
        // Refills every control first. Otherwise the bad text left by the previous row would stop
        // the exchange before it reached this row's control.
        ASSERT_TRUE(RunDataExchange(&page, false, exchange));
        m_pScript->ClearBoxes();
        fail.pCtrl->setText(QString::fromUtf8(fail.text));
        // The box now shows the opposite of b, so a save that ran on past the failing field would
        // change b.
        pCheck->setChecked(!b);
        const bool bOld = b;
        EXPECT_FALSE(RunDataExchange(&page, true, exchange));
        EXPECT_EQ(Boxes(), QStringList{fail.message});
        EXPECT_EQ(b, bOld) << "the fields after the failing one keep their values";
        EXPECT_EQ(fail.pCtrl->text(), QString::fromUtf8(fail.text));
    }
}

TEST_F(SheetTest, RangeChecksRunOnlyWhenSaving)
{
    QWidget page;
    auto* pEdit = new QLineEdit(&page);
    // Outside the range on purpose: writing it to the control must pass silently, while saving the
    // same value must fail with a message.
    float fRadius = -1;
    auto exchange = [&](CDataExchange* pDX) {
        DDX_Text(pDX, pEdit, fRadius);
        DDV_MinMaxFloat(pDX, fRadius, 0, 100000);
    };
    EXPECT_TRUE(RunDataExchange(&page, false, exchange));
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_FALSE(RunDataExchange(&page, true, exchange));
    EXPECT_EQ(Boxes(), QStringList{QStringLiteral("Введите число от 0 до 100000.")});
    // The lower bound itself is accepted.
    pEdit->setText(QStringLiteral("0"));
    EXPECT_TRUE(RunDataExchange(&page, true, exchange));
}

TEST(DataExchangeTest, NumbersAreWrittenWithTheCLibrarysConventions)
{
    // The program keeps the C conventions for numbers (as the tree's texts do).
    EXPECT_EQ(FormatDouble(0.1), QStringLiteral("0.1"));
    EXPECT_EQ(FormatDouble(1.0 / 3, 6), QStringLiteral("0.333333"));
    EXPECT_EQ(FormatDouble(1e20), QStringLiteral("1e+20"));
    // What a Russian numeric locale writes reads back.
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "ru_RU.UTF-8")) << "no ru_RU.UTF-8 (scripts/setup makes it)";
    // The number is formatted while the Russian locale is active. The locale is process-wide, so
    // "C" is set again before the checks, and the comma is then parsed under "C".
    const QString strRussian = FormatDouble(2.5);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(strRussian, QStringLiteral("2,5"));
    double d = 0;
    EXPECT_TRUE(ParseDouble(strRussian, d));
    EXPECT_DOUBLE_EQ(d, 2.5);
}
