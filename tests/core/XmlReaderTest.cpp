/*
 * Feeds byte strings through an in-memory file into the XML parser and compares the resulting
 * tree, or the exception, with what the input calls for. Parse serves input that must give a tree,
 * ParseError input that must throw. A parsed tree hangs below a nameless root, so the document's
 * element is child 0, or child 1 when an XML declaration comes first. Two tests also read the log
 * file that g_strLogFile names, because bad text bytes and short reads are reported there and not
 * by an exception.
 */
#include "core/Cp1251.h"
#include "core/Log.h"
#include "core/QelFile.h"
#include "core/XmlReader.h"
#include "support/TestSupport.h"

#include <QFile>

// Readable failure output.
static void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// The in-memory file is destroyed on return while the tree lives on, so the nodes must own their
// strings. With bUtf8 false the bytes are read as Windows-1251.
std::unique_ptr<CXmlNode> Parse(const QByteArray& xml, bool bUtf8 = true)
{
    CQelMemFile file(xml);
    return ParseXmlFile(file, bUtf8);
}

// Turns the thrown exception into a return value, so that a test can compare its fields. If
// nothing is thrown, ADD_FAILURE marks the test as failed without leaving the function, and an
// exception with empty fields lets the caller's comparisons go on.
CXmlException ParseError(const QByteArray& xml)
{
    try
    {
        Parse(xml);
    }
    catch (const CXmlException& e)
    {
        return e;
    }
    ADD_FAILURE() << "no CXmlException for " << xml.constData();
    return CXmlException({}, {}, {});
}

// A reverse-geocoding answer in the shape of the OpenStreetMap service's XML format.
const char kOsmAnswer[] = R"(<?xml version="1.0" encoding="UTF-8" ?>
<reversegeocode timestamp="Mon, 03 Mar 14 10:00:00 +0000" attribution='Data © OpenStreetMap contributors, ODbL 1.0.' querystring="format=xml&amp;lat=55.7539&amp;lon=37.6208">
  <result place_id="1234" osm_type="way" osm_id="4091377"
    lat="55.7539" lon="37.6208">Красная площадь, Тверской район, Москва, Россия</result>
  <addressparts>
    <road>Красная площадь</road>
    <suburb>Тверской район</suburb>
    <city>Москва</city>
    <shop>Чай &amp; кофе &lt;24&gt;</shop>
    <postcode>109012</postcode>
    <country>Россия</country>
    <country_code>ru</country_code>
  </addressparts>
</reversegeocode>
)";

// A reverse-geocoding answer in the shape of the GeoObjectCollection XML format.
const char kGeoObjectAnswer[] = R"(<?xml version="1.0" encoding="utf-8"?>
<ymaps xmlns="http://maps.yandex.ru/ymaps/1.x" xmlns:x="http://www.yandex.ru/xscript">
  <GeoObjectCollection>
    <metaDataProperty xmlns="http://www.opengis.net/gml">
      <GeocoderResponseMetaData xmlns="http://maps.yandex.ru/geocoder/1.x">
        <request>37.6208,55.7539</request>
        <found>7</found>
        <results>1</results>
      </GeocoderResponseMetaData>
    </metaDataProperty>
    <featureMember xmlns="http://www.opengis.net/gml">
      <GeoObject xmlns="http://maps.yandex.ru/ymaps/1.x">
        <metaDataProperty xmlns="http://www.opengis.net/gml">
          <GeocoderMetaData xmlns="http://maps.yandex.ru/geocoder/1.x">
            <kind>street</kind>
            <text>Россия, Москва, Красная площадь</text>
            <precision>street</precision>
          </GeocoderMetaData>
        </metaDataProperty>
        <name xmlns="http://www.opengis.net/gml">Красная площадь</name>
        <Point xmlns='http://www.opengis.net/gml'><pos>37.620800 55.753900</pos></Point>
      </GeoObject>
    </featureMember>
  </GeoObjectCollection>
</ymaps>
)";

}  // namespace

// Adds nothing to TempDirTest; the class exists to give the suite its own name.
class XmlReaderTest : public TempDirTest
{
};

TEST_F(XmlReaderTest, ParsesOsmReverseGeocodingAnswer)
{
    auto root = Parse(kOsmAnswer);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->m_strName.isEmpty());
    // The declaration is kept as a node of its own, so the document element is the second child.
    ASSERT_EQ(root->m_childs.size(), 2u);
    const CXmlNode& decl = *root->m_childs[0];
    EXPECT_EQ(decl.m_strName, "?xml");
    EXPECT_EQ(decl.m_attributes.value("version"), "1.0");
    EXPECT_EQ(decl.m_attributes.value("encoding"), "UTF-8");
    // The question mark that ends the declaration is stored as an attribute name, so a loop over
    // the attributes meets it beside version and encoding.
    EXPECT_TRUE(decl.m_attributes.contains("?"));
    EXPECT_TRUE(decl.m_childs.empty());

    const CXmlNode& rg = *root->m_childs[1];
    EXPECT_EQ(rg.m_strName, "reversegeocode");
    // The nameless root is not recorded as a parent: a walk up through m_pParent ends here with
    // null, though root owns this node.
    EXPECT_EQ(rg.m_pParent, nullptr);
    EXPECT_EQ(rg.m_attributes.value("attribution"), QString::fromUtf8("Data © OpenStreetMap contributors, ODbL 1.0."));
    // Attribute values keep their entities.
    EXPECT_EQ(rg.m_attributes.value("querystring"), "format=xml&amp;lat=55.7539&amp;lon=37.6208");

    // The search needs the recursive flag, since the direct children of root are just the
    // declaration and reversegeocode.
    CXmlNode* result = root->FindChild("result", true);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->m_pParent, &rg);
    EXPECT_EQ(result->m_strText, QString::fromUtf8("Красная площадь, Тверской район, Москва, Россия"));
    // Attributes on a continuation line keep plain names.
    EXPECT_EQ(result->m_attributes.value("lat"), "55.7539");
    EXPECT_EQ(result->m_attributes.value("lon"), "37.6208");

    CXmlNode* parts = root->FindChild("addressparts", true);
    ASSERT_TRUE(parts);
    ASSERT_EQ(parts->m_childs.size(), 7u);
    EXPECT_EQ(parts->FindChild("road", false)->m_strText, QString::fromUtf8("Красная площадь"));
    EXPECT_EQ(parts->FindChild("city", false)->m_strText, QString::fromUtf8("Москва"));
    // Unlike attribute values, element text has its entities decoded, here the ampersand and both
    // angle brackets.
    EXPECT_EQ(parts->FindChild("shop", false)->m_strText, QString::fromUtf8("Чай & кофе <24>"));
    // Children keep their document order, so the seventh tag is found at index 6.
    EXPECT_EQ(parts->m_childs[6]->m_strName, "country_code");
}

// Elements are found by their plain names although the nested xmlns declarations put them into
// different namespaces; a declaration itself comes back as an ordinary attribute.
TEST_F(XmlReaderTest, ParsesGeoObjectCollectionAnswer)
{
    auto root = Parse(kGeoObjectAnswer);
    ASSERT_TRUE(root);
    CXmlNode* member = root->FindChild("featureMember", true);
    ASSERT_TRUE(member);
    // Searching from featureMember keeps the response's own metaDataProperty, which stands earlier
    // in the document, out of the result.
    CXmlNode* text = member->FindChild("text", true);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->m_strText, QString::fromUtf8("Россия, Москва, Красная площадь"));
    CXmlNode* point = member->FindChild("Point", true);
    ASSERT_TRUE(point);
    EXPECT_EQ(point->m_attributes.value("xmlns"), "http://www.opengis.net/gml");
    EXPECT_EQ(point->FindChild("pos", false)->m_strText, "37.620800 55.753900");
}

// Two of the three x elements lie inside earlier children, and the direct one comes last and in
// upper case. Getting "direct" therefore shows that the direct children are compared before a
// subtree is entered.
TEST_F(XmlReaderTest, FindChildPrefersDirectChildrenAndIgnoresCase)
{
    auto root = Parse("<r><a><x>deep</x></a><B><x>second</x></B><X>direct</X></r>");
    ASSERT_TRUE(root);
    CXmlNode* r = root->m_childs[0].get();
    EXPECT_EQ(r->FindChild("x", true)->m_strText, "direct");
    EXPECT_EQ(r->FindChild("b", false)->m_strName, "B");
    EXPECT_EQ(r->FindChild("nothing", true), nullptr);
    // Without a direct match the earlier child's subtree wins.
    auto root2 = Parse("<r><a><q><x>1</x></q></a><b><x>2</x></b></r>");
    // Document order decides, not depth: the x below a and q is one level deeper than the one
    // below b, yet it is found first.
    EXPECT_EQ(root2->m_childs[0]->FindChild("x", true)->m_strText, "1");
    EXPECT_EQ(root2->m_childs[0]->FindChild("x", false), nullptr);
}

TEST_F(XmlReaderTest, EmptyElementForms)
{
    auto root = Parse(R"(<r><a/><b /><c k="v"/><d k="v" /></r>)");
    ASSERT_TRUE(root);
    const auto& kids = root->m_childs[0]->m_childs;
    ASSERT_EQ(kids.size(), 4u);
    EXPECT_EQ(kids[0]->m_strName, "a/");  // a name directly followed by the slash keeps it
    EXPECT_EQ(kids[1]->m_strName, "b");
    EXPECT_EQ(kids[2]->m_strName, "c");
    EXPECT_EQ(kids[2]->m_attributes.value("k"), "v");
    EXPECT_EQ(kids[3]->m_strName, "d");
    // The closing slash adds no attribute, unlike the question mark of a declaration, so k stays
    // alone.
    EXPECT_EQ(kids[3]->m_attributes.size(), 1);
}

TEST_F(XmlReaderTest, TextRules)
{
    // Each row holds one element, whose m_strText must equal text. Leading white space is dropped,
    // which is why a text of nothing but blanks becomes empty although a tail is kept.
    struct Case
    {
        const char* xml;
        const char* text;
    } cases[] = {
        {"<a>x &amp;lt; y</a>", "x &lt; y"},        // each entity once
        {"<a>50&#37; &quot;</a>", "50% &quot;"},    // only four entities
        {"<a>first<b/>second</a>", "first"},        // text after a child is dropped
        {"<a>\n  lead and trail  \n</a>", "lead and trail  \n"},  // UTF-8 text keeps its tail
        {"<a>   </a>", ""},
    };
    for (const Case& c : cases)
    {
        auto root = Parse(c.xml);
        ASSERT_TRUE(root) << c.xml;
        EXPECT_EQ(root->m_childs[0]->m_strText, QString::fromUtf8(c.text)) << c.xml;
    }
}

// Without the UTF-8 flag the text is trimmed at both ends: the blank and line break after the
// words go too, where UTF-8 text would keep them. Attribute values take the same decoding.
TEST_F(XmlReaderTest, Windows1251InputWithoutUtf8Flag)
{
    QByteArray xml = "<a k=\"" + Cp1251Encode(QStringLiteral("ключ")) + "\">\r\n " +
                     Cp1251Encode(QStringLiteral("Москва &amp; область")) + " \r\n</a>";
    auto root = Parse(xml, false);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->m_childs[0]->m_strText, QStringLiteral("Москва & область"));
    EXPECT_EQ(root->m_childs[0]->m_attributes.value("k"), QStringLiteral("ключ"));
}

// The bytes FF and FE cannot occur in UTF-8, so this text cannot be decoded. The damage stays with
// the one element: parsing goes on, the sibling b is read, and a log line takes the place of an
// exception.
TEST_F(XmlReaderTest, InvalidUtf8TextStaysEmptyAndIsLogged)
{
    auto root = Parse("<r><a>bad \xff\xfe text</a><b>good</b></r>");
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->m_childs[0]->m_childs[0]->m_strText.isEmpty());
    EXPECT_EQ(root->m_childs[0]->m_childs[1]->m_strText, "good");
    EXPECT_TRUE(ReadFileBytes(g_strLogFile).contains("XmlNode::ParseChilds: No Unicode translation\r\n"));
}

TEST_F(XmlReaderTest, BothQuotingsAndAttributeEdgeCases)
{
    auto root = Parse("<a one='1' two=\"2\" three = 'x\"y' dup=\"a\" dup=\"b\"\n\tfour=\"4\" ='lost'></a>");
    ASSERT_TRUE(root);
    const auto& attrs = root->m_childs[0]->m_attributes;
    EXPECT_EQ(attrs.value("one"), "1");
    EXPECT_EQ(attrs.value("two"), "2");
    // A double quote inside single quotes belongs to the value; the quote that opened the value is
    // the one that ends it.
    EXPECT_EQ(attrs.value("three"), "x\"y");
    EXPECT_EQ(attrs.value("dup"), "b");
    EXPECT_EQ(attrs.value("four"), "4");
    // Seven attributes are written and five remain: the second dup replaces the first, and the
    // value without a name is dropped.
    EXPECT_EQ(attrs.size(), 5);
}

// The first end tag met closes the innermost open element whatever its name, provided the
// element's own end tag exists further on. ParseXmlElement is called directly here because it
// stops after one element and reports in next where it stopped.
TEST_F(XmlReaderTest, FirstEndTagClosesTheElement)
{
    // <b> is closed by </z>, <a> by </b> and <r> by </a>; </r> is left over.
    CXmlInput input("<r><a><b>x</z></b><c/></a></r>");
    qsizetype next = -1;
    auto r = ParseXmlElement(input, 0, nullptr, next, true);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->m_childs.size(), 2u);
    const CXmlNode& a = *r->m_childs[0];
    EXPECT_EQ(a.m_strName, "a");
    ASSERT_EQ(a.m_childs.size(), 1u);
    EXPECT_EQ(a.m_childs[0]->m_strText, "x");
    // Element a was already closed by the end tag named b, so c becomes its sibling and not its
    // child.
    EXPECT_EQ(r->m_childs[1]->m_strName, "c/");
    EXPECT_EQ(input.Data().mid(next), "</r>");
    // At the top level the surplus end tag is an error.
    EXPECT_EQ(ParseError("<r><a><b>x</z></b><c/></a></r>").m_strMessage, "Unexpected END tag");
}

// In the first two rows an end tag follows but none is named a, and that is enough for the error.
// In the fifth row the outer a does have such a tag ahead, but the inner a uses it up and the
// input ends with the outer one open. The tag field is filled for unexpected end tags, with blanks
// around the name cut off.
TEST_F(XmlReaderTest, StructuralErrors)
{
    struct Case
    {
        const char* xml;
        const char* message;
        const char* context;
        const char* tag;
    } cases[] = {
        {"<r>\n<a>x</b>\n</r>", "Matching end tag not found.", "<a>x</b>\n</r>", ""},
        {"<r>\n<a>x</b> and more\n</r>", "Matching end tag not found.", "<a>x</b> and more", ""},
        {"<r><></r>", "A node with empty name encountered", "<></r>", ""},
        {"  </r >", "Unexpected END tag", "  </r >", "/r"},
        {"<a><b><a></a></b>", "A node with invalid childs uncountered", "<a><b><a></a></b>", ""},
        {"<a>< /a>", "Unexpected END tag", "< /a>", "/a"},
    };
    for (const Case& c : cases)
    {
        CXmlException e = ParseError(c.xml);
        EXPECT_EQ(e.m_strMessage, c.message) << c.xml;
        EXPECT_EQ(e.m_strContext, c.context) << c.xml;
        EXPECT_EQ(e.m_strTag, c.tag) << c.xml;
    }
}

// The context starts at the failing element. A long line is given whole, here 3 + 150 = 153
// characters, which is more than 100. A first line as short as three characters does not stand
// alone: 100 characters are taken across the line break, here 4 + 96.
TEST_F(XmlReaderTest, ContextIsTheLineOrAtMost100Characters)
{
    QByteArray longLine = "<a>" + QByteArray(150, 'q') + "\nmore";
    EXPECT_EQ(ParseError(longLine).m_strContext, QString("<a>") + QString(150, 'q'));
    QByteArray shortLine = "<a>\n" + QByteArray(150, 'q');
    EXPECT_EQ(ParseError(shortLine).m_strContext, QString("<a>\n") + QString(96, 'q'));
}

TEST_F(XmlReaderTest, NestingDepthIsBounded)
{
    auto nested = [](int depth) {
        QByteArray xml;
        for (int i = 0; i < depth; ++i)
            xml += "<n>";
        xml += "leaf";
        for (int i = 0; i < depth; ++i)
            xml += "</n>";
        return xml;
    };
    // A chain exactly as deep as the limit must still parse; one level more, below, must not.
    auto root = Parse(nested(CXmlInput::kMaxDepth));
    ASSERT_TRUE(root);
    const CXmlNode* node = root->m_childs[0].get();
    // Starts at 1 for the outermost element, and each step to a first child adds one.
    int depth = 1;
    while (!node->m_childs.empty())
        node = node->m_childs[0].get(), ++depth;
    EXPECT_EQ(depth, CXmlInput::kMaxDepth);
    EXPECT_EQ(node->m_strText, "leaf");

    EXPECT_EQ(ParseError(nested(CXmlInput::kMaxDepth + 1)).m_strMessage, "Elements are nested too deeply");
    EXPECT_EQ(ParseError(nested(200000)).m_strMessage, "Elements are nested too deeply");
}

TEST_F(XmlReaderTest, ManySiblingsParseInLinearTime)
{
    // With a forward search for every end tag this takes minutes.
    QByteArray xml = "<r>";
    for (int i = 0; i < 50000; ++i)
        xml += "<item k=\"v\">text</item>";
    xml += "</r>";
    auto root = Parse(xml);
    ASSERT_TRUE(root);
    // No time limit is asserted, so a slow parser shows as a test that runs very long; the count
    // shows that no sibling got lost.
    EXPECT_EQ(root->m_childs[0]->m_childs.size(), 50000u);
}

// Names are decoded once per input and shared; every element must still get its own name,
// attributes and text, in both encodings, with names differing only in case kept apart.
TEST_F(XmlReaderTest, LargeAnswerKeepsEveryPlace)
{
    for (bool bUtf8 : {true, false})
    {
        // The markup and the Latin names are ASCII and the same in both encodings, so just the
        // Cyrillic parts pass through enc.
        auto enc = [&](const QString& s) { return bUtf8 ? s.toUtf8() : Cp1251Encode(s); };
        QByteArray xml = "<?xml version=\"1.0\"?>\n<searchresults>\n";
        const int nPlaces = 3000;
        for (int i = 0; i < nPlaces; ++i)
            xml += "  <place place_id=\"" + QByteArray::number(i) + "\" lat=\"55." + QByteArray::number(i) +
                   "\" Lat='x'>\n    <road>" + enc(QStringLiteral("Улица №%1").arg(i)) + "</road>\n    <" +
                   enc(QStringLiteral("город")) + ">" + enc(QStringLiteral("Москва")) + "</" +
                   enc(QStringLiteral("город")) + ">\n  </place>\n";
        xml += "</searchresults>\n";
        auto root = Parse(xml, bUtf8);
        ASSERT_TRUE(root);
        ASSERT_EQ(root->m_childs.size(), 2u);
        const CXmlNode& results = *root->m_childs[1];
        ASSERT_EQ(results.m_childs.size(), size_t(nPlaces));
        for (int i = 0; i < nPlaces; ++i)
        {
            const CXmlNode& place = *results.m_childs[size_t(i)];
            // ASSERT ends the test at the first wrong place, where EXPECT could repeat one failure
            // for thousands of places.
            ASSERT_EQ(place.m_strName, "place");
            // Attribute names are compared with their case, unlike the names given to FindChild:
            // lat and Lat are two entries beside place_id.
            ASSERT_EQ(place.m_attributes.size(), 3);
            ASSERT_EQ(place.m_attributes.value("place_id"), QString::number(i));
            ASSERT_EQ(place.m_attributes.value("lat"), QStringLiteral("55.%1").arg(i));
            ASSERT_EQ(place.m_attributes.value("Lat"), "x");
            ASSERT_EQ(place.m_childs.size(), 2u);
            ASSERT_EQ(place.m_childs[0]->m_strName, "road");
            ASSERT_EQ(place.m_childs[0]->m_strText, QStringLiteral("Улица №%1").arg(i));
            ASSERT_EQ(place.m_childs[1]->m_strName, QStringLiteral("город"));
            ASSERT_EQ(place.m_childs[1]->m_strText, QStringLiteral("Москва"));
        }
    }
}

TEST_F(XmlReaderTest, ReadsFromTheCurrentPositionAndHandlesEmptyInput)
{
    CQelMemFile file(QByteArray("garbage<<a>x</a>"));
    // Offset 7 is the first of the two opening brackets, so parsing starts at a doubled bracket
    // and must still give one element with the text x.
    file.Seek(7, CQelFile::begin);
    auto root = ParseXmlFile(file, true);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->m_childs.size(), 1u);
    EXPECT_EQ(root->m_childs[0]->m_strText, "x");

    auto empty = Parse("");
    // Empty input is a valid document without children; a null result is kept for a file that
    // could not be read.
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->m_childs.empty());
}

TEST_F(XmlReaderTest, UnreadableFileGivesNullAndALogLine)
{
    // A file that reports more bytes than it delivers.
    class ShortFile : public CQelMemFile
    {
    public:
        using CQelMemFile::CQelMemFile;
        uint64_t GetLength() const override { return 10; }
    } file(QByteArray("<a>"));
    // A short read gives null instead of an exception, so a caller has to check the pointer as
    // well as catch CXmlException.
    EXPECT_EQ(ParseXmlFile(file, true), nullptr);
    EXPECT_TRUE(ReadFileBytes(g_strLogFile).contains("Cannot read XML files of 10 bytes (read 3)\r\n"));
}
