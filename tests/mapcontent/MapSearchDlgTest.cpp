// The search pane, offscreen: the delayed search with its limit and icons, the houses of a
// clicked street, and the map view's callbacks.

#include "GeoDictFixture.h"

#include "mapcontent/MapSearchDlg.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Qt widgets need a QApplication before the first one is built, so SetUp calls this ahead of
// creating the pane.
void EnsureApplication()
{
    EnsureTestApp<QApplication>("test_mapcontent");
}

// Types into the edit character by character, as keystrokes would.
void TypeText(QLineEdit* pEdit, const QString& text)
{
    // The character travels in the event's text, which is what a line edit inserts. Key_unknown
    // serves because Cyrillic letters need no key code of their own here.
    for (QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, pEdit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// One call of the show callback, held as plain values. strHouse is empty when the callback got a
// null house.
struct Shown
{
    int nType;
    int nId;
    QString strHouse;
};

// Each test gets a fresh dictionary file, a visible pane over it and two callbacks that only
// record. Tests drive the pane through its handlers or Qt input, then check m_shown and m_nFocus.
class MapSearchDlgTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureApplication();
        SynthGeoDict d = GeoFixture((5u << 16) | 1u);
        // More matches than the pane lists, and one without a position, which never appears.
        SynthGeoObject hidden = GeoObj(4, 50, 0, 45268123, QStringLiteral("Тверская застава"));
        // An all-zero rectangle is how this object goes without a position. Its text still matches
        // "тверск", so only the missing position can keep it out.
        hidden.left = hidden.top = hidden.width = hidden.height = 0;
        d.objects.push_back(hidden);
        // Ids run from 100 to 139 and the numbers in the texts from 1 to 40, so i = 0 gives id 100
        // and "1-я". Forty streets alone exceed the limit of 31.
        for (int i = 0; i < 40; ++i)
            d.objects.push_back(Street(100 + i, QStringLiteral("%1-я Тверская-Ямская улица").arg(i + 1), {45268123}));
        // A failed ASSERT here leaves m_pDlg null. GoogleTest then skips the test body but still
        // runs TearDown, where resetting a null pointer is harmless.
        ASSERT_TRUE(WriteSynthGeoDictFile(Path("area.gdb"), d));
        ASSERT_TRUE(m_dict.Open(Path("area.gdb"), 0, false));
        m_pDlg = std::make_unique<CMapSearchDlg>(m_dict);
        m_pDlg->SetMapCallbacks(
            [this](const CGeoObject& object, const CGeoBuilding* pHouse) {
                // Copies the values out, so the checks don't depend on the object or house
                // outliving the call.
                m_shown.push_back({object.m_nType, object.m_nId, pHouse ? pHouse->GetText() : QString()});
            },
            [this] { ++m_nFocus; });
        m_pDlg->resize(300, 500);
        m_pDlg->show();
    }
    void TearDown() override
    {
        // The pane goes first, while the dictionary and the members its callbacks capture still
        // exist.
        m_pDlg.reset();
        TempDirTest::TearDown();
    }
    // Types the text and lets the pause pass.
    void Search(const QString& text)
    {
        m_pDlg->SearchEdit()->clear();
        TypeText(m_pDlg->SearchEdit(), text);
        // In a helper, a failed ASSERT leaves only the helper, and the calling test goes on.
        ASSERT_NE(m_pDlg->GetSearchTimerId(), 0);
        // Calling the handler with the pending id replaces real waiting. Afterwards the id must be
        // 0, since the pause fires once per search.
        m_pDlg->OnTimer(m_pDlg->GetSearchTimerId());
        EXPECT_EQ(m_pDlg->GetSearchTimerId(), 0);
    }
    QStringList Found() const
    {
        QStringList texts;
        for (int i = 0; i < m_pDlg->ObjectList()->topLevelItemCount(); ++i)
            texts << m_pDlg->ObjectList()->topLevelItem(i)->text(0);
        return texts;
    }
    QStringList Houses() const
    {
        QStringList texts;
        for (int i = 0; i < m_pDlg->HouseList()->count(); ++i)
            texts << m_pDlg->HouseList()->item(i)->text();
        return texts;
    }

    // Declared before m_pDlg and so destroyed after it, because the pane is built over this
    // dictionary.
    CGeoDict m_dict;
    std::unique_ptr<CMapSearchDlg> m_pDlg;
    std::vector<Shown> m_shown;
    int m_nFocus = 0;
};

TEST_F(MapSearchDlgTest, TypingSearchesAfterThePauseUpToThirtyOneMatches)
{
    TypeText(m_pDlg->SearchEdit(), QStringLiteral("твер"));
    const int nTimer = m_pDlg->GetSearchTimerId();
    ASSERT_NE(nTimer, 0);
    // More typing during the pause must leave a timer pending, and the search then uses the whole
    // text "тверск".
    TypeText(m_pDlg->SearchEdit(), QStringLiteral("ск"));
    EXPECT_NE(m_pDlg->GetSearchTimerId(), 0);
    EXPECT_EQ(m_pDlg->ObjectList()->topLevelItemCount(), 0);  // nothing before the pause
    m_pDlg->OnTimer(m_pDlg->GetSearchTimerId() + 1000);        // another timer: ignored
    EXPECT_EQ(m_pDlg->ObjectList()->topLevelItemCount(), 0);
    m_pDlg->OnTimer(m_pDlg->GetSearchTimerId());

    const QStringList found = Found();
    // At least 42 objects match: the district, Тверская street and the 40 generated streets. The
    // list stops at the limit.
    ASSERT_EQ(found.size(), CMapSearchDlg::c_nMaxFound);
    // File order, full texts, any letter case; the unpositioned station is left out.
    EXPECT_EQ(found[0], QStringLiteral("Тверской р-н, адм. округ Центральный"));
    EXPECT_EQ(found[1], QStringLiteral("ул. Тверская, адм. округ Центральный"));
    EXPECT_EQ(found[2], QStringLiteral("1-я Тверская-Ямская ул., Тверской р-н"));
    // Two fixture objects come first, so index 30 is generated street i = 28, whose number is 29.
    EXPECT_EQ(found[30], QStringLiteral("29-я Тверская-Ямская ул., Тверской р-н"));
    const QTreeWidgetItem* pDistrict = m_pDlg->ObjectList()->topLevelItem(0);
    EXPECT_FALSE(pDistrict->icon(0).isNull());
    // QIcon has no equality operator, so the rendered pixels are compared. GetTypeIcon takes a
    // picture index, not an object type: the district has type 3 and picture 7.
    EXPECT_EQ(pDistrict->icon(0).pixmap(14, 14).toImage(),
              CMapSearchDlg::GetTypeIcon(7).pixmap(14, 14).toImage());
    EXPECT_EQ(m_pDlg->ObjectList()->topLevelItem(1)->icon(0).pixmap(14, 14).toImage(),
              CMapSearchDlg::GetTypeIcon(0).pixmap(14, 14).toImage());
}

TEST_F(MapSearchDlgTest, ACharacterFromTheMapStartsANewSearchText)
{
    m_pDlg->SearchEdit()->setText(QStringLiteral("старое"));
    m_pDlg->TypeChar(QChar(u'Ш'));
    EXPECT_EQ(m_pDlg->SearchEdit()->text(), QStringLiteral("Ш"));
    // The cursor must stand after the character, so that further typing appends to it.
    EXPECT_EQ(m_pDlg->SearchEdit()->cursorPosition(), 1);
    m_pDlg->OnTimer(m_pDlg->GetSearchTimerId());
    // A match may lie anywhere in a word and ignores case: "Ш" is found inside both "Балашиха" and
    // "Пушкинская".
    EXPECT_EQ(Found(), (QStringList{QStringLiteral("г. Балашиха"), QStringLiteral("м. Пушкинская")}));
}

TEST_F(MapSearchDlgTest, ClickingAStreetListsItsHousesInOrder)
{
    Search(QStringLiteral("тверск"));
    m_pDlg->OnClickObject(1);
    // Numbers sort by value, so 2 comes before 10, which a plain text sort would reverse. The
    // entry that starts with a word leads.
    EXPECT_EQ(Houses(), (QStringList{"строение 3", "1/2", "2", "10", "10а"}));
    // A new search keeps the houses; clearing the text empties the results only.
    m_pDlg->SearchEdit()->clear();
    m_pDlg->OnTimer(m_pDlg->GetSearchTimerId());
    EXPECT_TRUE(Found().isEmpty());
    EXPECT_EQ(Houses().size(), 5);

    Search(QStringLiteral("пушк"));
    m_pDlg->OnClickObject(0);  // a metro station has no houses
    EXPECT_TRUE(Houses().isEmpty());
    m_pDlg->OnClickObject(5);  // no such item: nothing changes
}

TEST_F(MapSearchDlgTest, ShowTakesTheSelectionOrTheFirstResult)
{
    m_pDlg->OnShow();  // an empty list: nothing
    EXPECT_TRUE(m_shown.empty());

    Search(QStringLiteral("тверск"));
    // Nothing is selected yet, so the first result is shown, and it also becomes selected, as
    // checked below.
    QTest::mouseClick(m_pDlg->ShowButton(), Qt::LeftButton);
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].nType, 3);
    EXPECT_EQ(m_shown[0].nId, 3);
    EXPECT_TRUE(m_shown[0].strHouse.isEmpty());
    EXPECT_EQ(m_nFocus, 1);
    EXPECT_TRUE(m_pDlg->ObjectList()->topLevelItem(0)->isSelected());

    // A street and one of its houses, chosen in the lists; Enter presses the button.
    m_pDlg->ObjectList()->setCurrentItem(m_pDlg->ObjectList()->topLevelItem(1));
    // The house list is filled by the click handler, so it's called here before a house row can be
    // chosen.
    m_pDlg->OnClickObject(1);
    // Row 3 of "строение 3", "1/2", "2", "10", "10а" is "10".
    m_pDlg->HouseList()->setCurrentRow(3);
    QTest::keyClick(m_pDlg->SearchEdit(), Qt::Key_Return);
    ASSERT_EQ(m_shown.size(), 2u);
    EXPECT_EQ(m_shown[1].nType, 6);
    EXPECT_EQ(m_shown[1].nId, 1);
    EXPECT_EQ(m_shown[1].strHouse, QStringLiteral("10"));

    m_pDlg->OnDblClkHouse(4);
    ASSERT_EQ(m_shown.size(), 3u);
    EXPECT_EQ(m_shown[2].strHouse, QStringLiteral("10а"));
    // Result 2 is the first generated street, id 100. It is shown without a house, though one was
    // chosen for the other street.
    m_pDlg->OnDblClkObject(2);
    ASSERT_EQ(m_shown.size(), 4u);
    EXPECT_EQ(m_shown[3].nId, 100);
    EXPECT_TRUE(m_shown[3].strHouse.isEmpty());
    // Each of the four shows also called the focus callback once.
    EXPECT_EQ(m_nFocus, 4);
}

TEST_F(MapSearchDlgTest, DoubleClickOnAHouseWithoutASelectedResultDoesNothing)
{
    Search(QStringLiteral("тверская"));
    m_pDlg->OnClickObject(0);
    ASSERT_EQ(Houses().size(), 5);
    // The houses stay listed, but without a selected result there is no street to show them with.
    m_pDlg->ObjectList()->clearSelection();
    m_pDlg->OnDblClkHouse(0);
    m_pDlg->OnDblClkHouse(99);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(MapSearchDlgTest, EscapeAndEnterNeverClose)
{
    QTest::keyClick(m_pDlg->SearchEdit(), Qt::Key_Escape);
    // Escape goes to the edit, which can pass an unhandled key to its parent, and also straight to
    // the pane.
    QTest::keyClick(m_pDlg.get(), Qt::Key_Escape);
    QTest::keyClick(m_pDlg->SearchEdit(), Qt::Key_Return);
    EXPECT_TRUE(m_pDlg->isVisible());
}

TEST_F(MapSearchDlgTest, ClosingTheDictionaryDropsTheResults)
{
    Search(QStringLiteral("тверск"));
    ASSERT_FALSE(Found().isEmpty());
    m_pDlg->OnClickObject(1);
    // The results must vanish during Close itself, as no timer or event runs before the check.
    m_dict.Close();
    EXPECT_TRUE(Found().isEmpty());
    EXPECT_EQ(Houses().size(), 5);  // copies stay
    m_pDlg->OnShow();
    m_pDlg->OnDblClkHouse(0);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(MapSearchDlgTest, LayoutSharesTheHeightTwoToOne)
{
    m_pDlg->resize(400, 600);
    QApplication::processEvents();
    const QRect objects = m_pDlg->ObjectList()->geometry();
    const QRect houses = m_pDlg->HouseList()->geometry();
    const QRect button = m_pDlg->ShowButton()->geometry();
    const QRect edit = m_pDlg->SearchEdit()->geometry();
    EXPECT_EQ(objects.left(), 10);
    // Margins of 10 on both sides of a width of 400 leave 380.
    EXPECT_EQ(objects.width(), 380);
    // QRect::right() is left + width - 1, hence the + 1 here and for bottom() below.
    EXPECT_EQ(button.right() + 1, 390);
    EXPECT_EQ(edit.right() + 1 + 10, button.left());
    EXPECT_EQ(houses.top(), objects.bottom() + 1 + 10);
    // The tolerance of 2 pixels absorbs integer rounding in the two-to-one split.
    EXPECT_NEAR(objects.height(), 2 * houses.height(), 2);
    EXPECT_LE(houses.bottom() + 1, 600 - 10);
}

TEST(MapSearchTypeImageTest, PicturesByType)
{
    // Pairs of object type and expected picture index, where several types may share a picture and
    // -1 means none.
    const std::pair<int, int> cases[] = {{6, 0},  {5, 1},  {7, 1},  {4, 2},  {1, 3},  {22, 3}, {24, 3},
                                         {25, 4}, {27, 4}, {29, 5}, {31, 5}, {2, 6},  {20, 6}, {3, 7},
                                         {21, 8}, {28, 9}, {0, -1}, {8, -1}, {19, -1}};
    for (const auto& [type, image] : cases) {
        CGeoObject object;
        object.m_nType = uint8_t(type);
        EXPECT_EQ(CMapSearchDlg::GetTypeImage(&object), image) << type;
    }
    EXPECT_EQ(CMapSearchDlg::GetTypeImage(nullptr), -1);
}

}  // namespace
