/*
 * Turns XML bytes into a tree of CXmlNode. ParseXmlFile reads the input into a CXmlInput and calls
 * ParseXmlElement until no tag is left; that function reads one start tag, lets ParseAttributes
 * split it and, unless the tag closes itself, hands over to ParseChilds, which calls
 * ParseXmlElement again for each child. Positions are byte offsets into the one CXmlInput, passed
 * down as pos and back as next. The CXmlInput also carries the end tag index and the nesting
 * depth, so one object must serve the whole parse.
 */
#include "XmlReader.h"

#include "Cp1251.h"
#include "Log.h"
#include "QelFile.h"

#include <QStringDecoder>
#include <climits>
#include <cstring>

namespace {

bool IsWs(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

QByteArrayView TrimWs(QByteArrayView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsWs(s[b]))
        ++b;
    while (e > b && IsWs(s[e - 1]))
        --e;
    return s.sliced(b, e - b);
}

qsizetype IndexOf(QByteArrayView s, char c, qsizetype from)
{
    if (from >= s.size())
        return -1;
    const void* p = std::memchr(s.data() + from, c, size_t(s.size() - from));
    return p ? static_cast<const char*>(p) - s.data() : -1;
}

QString Decode(QByteArrayView bytes, bool bUtf8)
{
    return bUtf8 ? QString::fromUtf8(bytes) : Cp1251Decode(bytes.data(), bytes.size());
}

// Each entity is replaced in one pass, in this order, so "&amp;lt;" becomes "&lt;".
void DecodeEntities(QString& text)
{
    if (!text.contains(QLatin1Char('&')))
        return;
    text.replace(QLatin1String("&gt;"), QLatin1String(">"));
    text.replace(QLatin1String("&lt;"), QLatin1String("<"));
    text.replace(QLatin1String("&amp;"), QLatin1String("&"));
    text.replace(QLatin1String("&#37;"), QLatin1String("%"));
}

int ClampInt(uint64_t v)
{
    return v > uint64_t(INT_MAX) ? INT_MAX : int(v);
}

struct Tag
{
    qsizetype lt = -1;     // the first "<"
    qsizetype after = -1;  // just after ">"
    QByteArrayView text;   // trimmed, inside the input
};

// Finds the next complete tag at or after pos and leaves tag unchanged when there is none. A run
// of "<" counts as one, so "<<a >" gives the text "a" with lt at the first of them. The first ">"
// ends the tag, even inside a quoted value.
bool ReadTag(const QByteArray& data, qsizetype pos, Tag& tag)
{
    const qsizetype lt = data.indexOf('<', pos);
    if (lt < 0)
        return false;
    qsizetype q = lt;
    while (q < data.size() && data[q] == '<')
        ++q;
    const qsizetype gt = data.indexOf('>', q);
    if (gt < 0)
        return false;
    tag.lt = lt;
    tag.after = gt + 1;
    tag.text = TrimWs(QByteArrayView(data).sliced(q, gt - q));
    return true;
}

QByteArrayView RawName(QByteArrayView tag)
{
    qsizetype i = 0;
    while (i < tag.size() && !IsWs(tag[i]))
        ++i;
    return tag.first(i);
}

}  // namespace

CXmlException::CXmlException(QString context, QString message, QString tag)
    : m_strContext(std::move(context)), m_strMessage(std::move(message)), m_strTag(std::move(tag))
{
    m_what = m_strMessage.toStdString();
}

CXmlInput::CXmlInput(QByteArray data) : m_data(std::move(data))
{
    // One forward pass. The end of a name token and the blanks after it are remembered, so
    // that runs of "</" inside one token do not make the pass quadratic.
    const qsizetype n = m_data.size();
    const char* d = m_data.constData();
    qsizetype tokenEnd = -1;  // first blank or ">" at or after the current token start
    qsizetype afterBlanks = -1;
    qsizetype blanksFrom = -1;
    // In "<a></a>" the "<" at 0 starts no end tag and is passed over; the one at 3 has its name
    // from 5 to 6 and a ">" at 6, so "a" is stored with position 3. A later end tag of the same
    // name overwrites that position.
    for (qsizetype i = m_data.indexOf('<'); i >= 0 && i < n; i = m_data.indexOf('<', i + 1))
    {
        qsizetype j = i + 1;
        while (j < n && IsWs(d[j]))
            ++j;
        if (j >= n || d[j] != '/')
            continue;
        ++j;
        while (j < n && IsWs(d[j]))
            ++j;
        const qsizetype start = j;
        if (tokenEnd < start)
        {
            tokenEnd = start;
            while (tokenEnd < n && !IsWs(d[tokenEnd]) && d[tokenEnd] != '>')
                ++tokenEnd;
        }
        if (tokenEnd == start)
            continue;
        if (blanksFrom != tokenEnd)
        {
            blanksFrom = tokenEnd;
            afterBlanks = tokenEnd;
            while (afterBlanks < n && IsWs(d[afterBlanks]))
                ++afterBlanks;
        }
        if (afterBlanks < n && d[afterBlanks] == '>')
            m_lastEndTag.insert_or_assign(std::string_view(d + start, size_t(tokenEnd - start)), i);
    }
}

// The last position is enough: if it lies before pos, so do all the others. Names are compared
// byte for byte, so letter case counts here, unlike in FindChild. A true result does not say which
// element that end tag closes.
bool CXmlInput::HasEndTagFrom(QByteArrayView name, qsizetype pos) const
{
    auto it = m_lastEndTag.find(View(name));
    return it != m_lastEndTag.end() && it->second >= pos;
}

QString CXmlInput::DecodeName(QByteArrayView raw, bool bUtf8)
{
    // Only names inside the input are kept: the keys point into its bytes.
    const bool bInside = raw.data() >= m_data.constData() && raw.data() + raw.size() <= m_data.constData() + m_data.size();
    auto& names = m_names[bUtf8 ? 1 : 0];
    // Once it holds 4096 names the map is bypassed, which bounds its memory; the returned text is
    // the same either way.
    if (!bInside || names.size() >= 4096)
        return Decode(raw, bUtf8);
    auto it = names.find(View(raw));
    if (it == names.end())
        it = names.emplace(View(raw), Decode(raw, bUtf8)).first;
    return it->second;
}

QString CXmlInput::ContextAt(qsizetype pos, bool bUtf8) const
{
    if (pos < 0 || pos > m_data.size())
        pos = m_data.size();
    qsizetype e = pos;
    while (e < m_data.size() && m_data[e] != '\r' && m_data[e] != '\n')
        ++e;
    QString line = Decode(m_data.mid(pos, e - pos), bUtf8);
    if (line.size() > 9)
        return line;
    // 400 bytes are enough for 100 characters, as UTF-8 uses at most 4 bytes for one; cutting
    // after decoding keeps a character's bytes together.
    return Decode(m_data.mid(pos, 400), bUtf8).left(100);
}

// Two passes, so that a direct child wins over a deeper one: under a root with the children x
// (holding an n) and n, a search for n returns the second child, not the n inside x.
CXmlNode* CXmlNode::FindChild(const QString& name, bool bRecursive) const
{
    for (const auto& child : m_childs)
        if (child->m_strName.compare(name, Qt::CaseInsensitive) == 0)
            return child.get();
    if (bRecursive)
        for (const auto& child : m_childs)
            if (CXmlNode* found = child->FindChild(name, true))
                return found;
    return nullptr;
}

// Works on the tag without its angle brackets. For "a b='c' /" the name is a, the first turn of
// the loop stores b = c, and the second finds the lone "/" and returns false. In "br/" no blank
// separates the slash, so it stays part of the name and ParseXmlElement recognises it there.
bool CXmlNode::ParseAttributes(QByteArrayView tag, bool bUtf8, CXmlInput* pInput)
{
    auto name = [&](QByteArrayView raw) { return pInput ? pInput->DecodeName(raw, bUtf8) : Decode(raw, bUtf8); };
    const qsizetype n = tag.size();
    qsizetype i = 0;
    while (i < n && !IsWs(tag[i]))
        ++i;
    m_strName = name(tag.first(i));
    for (;;)
    {
        while (i < n && IsWs(tag[i]))
            ++i;
        if (i >= n)
            break;
        const qsizetype eq = IndexOf(tag, '=', i);
        // Names are trimmed on both sides, so attributes on separate lines keep plain names.
        const QByteArrayView rawName = TrimWs(eq < 0 ? tag.sliced(i) : tag.sliced(i, eq - i));
        if (rawName == QByteArrayView("/"))
            return false;
        QByteArrayView value;
        if (eq < 0)
        {
            i = n;
        }
        else
        {
            qsizetype q = eq + 1;
            while (q < n && tag[q] != '"' && tag[q] != '\'')
                ++q;
            if (q >= n)
            {
                i = n;
            }
            else
            {
                const char quote = tag[q];
                qsizetype e = IndexOf(tag, quote, q + 1);
                // An unclosed quote takes the rest of the tag as the value.
                if (e < 0)
                    e = n;
                value = tag.sliced(q + 1, e - q - 1);
                i = e;
                while (i < n && (tag[i] == quote || tag[i] == ' '))
                    ++i;
            }
        }
        if (rawName.isEmpty())
        {
            LogDebug("Empty parameter for %s\n", Decode(tag, bUtf8).toUtf8().constData());
            continue;
        }
        // A repeated attribute keeps its last value. Entities stay as written here; only element
        // text goes through DecodeEntities.
        m_attributes.insert(name(rawName), Decode(value, bUtf8));
    }
    return true;
}

bool CXmlNode::ParseChilds(CXmlInput& input, qsizetype pos, qsizetype& next, bool bUtf8)
{
    const QByteArray& data = input.Data();
    const qsizetype n = data.size();
    qsizetype p = pos;
    while (p < n && IsWs(data[p]))
        ++p;
    if (p < n && data[p] != '<')
    {
        qsizetype end = data.indexOf('<', p);
        if (end < 0)
            end = n;
        const QByteArrayView raw = QByteArrayView(data).sliced(p, end - p);
        if (bUtf8)
        {
            QStringDecoder decoder(QStringDecoder::Utf8);
            QString text = decoder.decode(raw);
            // An invalid byte sequence drops this element's text, but the parse goes on.
            if (decoder.hasError())
            {
                LogMessage("XmlNode::ParseChilds: No Unicode translation\n");
                m_strText.clear();
            }
            else
            {
                m_strText = text;
            }
        }
        else
        {
            // Leading blanks are already skipped for both encodings; trailing ones are cut only
            // here, so UTF-8 text keeps them.
            const QByteArrayView trimmed = TrimWs(raw);
            m_strText = Cp1251Decode(trimmed.data(), trimmed.size());
        }
        DecodeEntities(m_strText);
        p = end;
    }
    if (p >= n)
        return true;
    for (;;)
    {
        if (p >= n)
            return false;
        if (p + 1 < n && data[p + 1] == '/')
        {
            const qsizetype gt = data.indexOf('>', p);
            next = gt < 0 ? n : gt + 1;
            return true;
        }
        qsizetype childNext = n;
        std::unique_ptr<CXmlNode> child = ParseXmlElement(input, p, this, childNext, bUtf8);
        if (!child)
            return false;  // no further tag, so no end tag either
        if (m_childs.empty())
            m_childs.reserve(4);  // answers' elements mostly hold a few children
        m_childs.push_back(std::move(child));
        p = data.indexOf('<', childNext);
        if (p < 0)
            p = n;
    }
}

// The order of the checks matters: self-closing tags and processing instructions return before an
// end tag is asked for, and the end tag lookup comes before the descent, so an element without one
// fails at its own start tag instead of after its whole subtree has been parsed. On null, next is
// left alone.
std::unique_ptr<CXmlNode> ParseXmlElement(CXmlInput& input, qsizetype pos, CXmlNode* pParent,
                                          qsizetype& next, bool bUtf8)
{
    Tag tag;
    if (!ReadTag(input.Data(), pos, tag))
        return nullptr;
    if (tag.text.isEmpty())
        throw CXmlException(input.ContextAt(tag.lt, bUtf8), QStringLiteral("A node with empty name encountered"),
                            QString());
    if (tag.text.startsWith('/'))
        throw CXmlException(input.ContextAt(pos, bUtf8), QStringLiteral("Unexpected END tag"),
                            Decode(tag.text, bUtf8));

    auto node = std::make_unique<CXmlNode>(pParent);
    if (!node->ParseAttributes(tag.text, bUtf8, &input))
    {
        next = tag.after;
        return node;
    }
    // For "<?xml version="1.0"?>" the name is "?xml", and the closing "?" ends up as an attribute
    // with an empty value. A name such as "br/" keeps its slash in the tree.
    if (node->m_strName.startsWith(QLatin1Char('?')) || node->m_strName.endsWith(QLatin1Char('/')))
    {
        next = tag.after;
        return node;
    }
    if (!input.HasEndTagFrom(RawName(tag.text), tag.after))
        throw CXmlException(input.ContextAt(tag.lt, bUtf8), QStringLiteral("Matching end tag not found."), QString());
    // Answers come from outside; a bounded depth keeps hostile nesting from exhausting the stack.
    if (input.m_nDepth >= CXmlInput::kMaxDepth)
        throw CXmlException(input.ContextAt(tag.lt, bUtf8), QStringLiteral("Elements are nested too deeply"), QString());

    // Undoes the count on each way out, exceptions included, so the depth is that of the open
    // elements only.
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(input.m_nDepth);

    // ParseChilds can return true without setting next, when the input ends before another tag, so
    // this starts as the end of the input.
    qsizetype childNext = input.Size();
    if (!node->ParseChilds(input, tag.after, childNext, bUtf8))
        throw CXmlException(input.ContextAt(tag.lt, bUtf8), QStringLiteral("A node with invalid childs uncountered"),
                            QString());
    next = childNext;
    return node;
}

std::unique_ptr<CXmlNode> ParseXmlFile(CQelFile& file, bool bUtf8)
{
    uint64_t remaining = 0;
    size_t got = 0;
    QByteArray buffer;
    try
    {
        const uint64_t length = file.GetLength();
        const uint64_t position = file.GetPosition();
        remaining = length > position ? length - position : 0;
        if (remaining <= uint64_t(CXmlInput::kMaxSize))
        {
            buffer.resize(qsizetype(remaining));
            got = file.Read(buffer.data(), size_t(remaining));
        }
    }
    catch (const CFileException&)
    {
        got = 0;
    }
    if (remaining > uint64_t(CXmlInput::kMaxSize) || got != remaining)
    {
        LogMessage("Cannot read XML files of %i bytes (read %i)\n", ClampInt(remaining), ClampInt(got));
        return nullptr;
    }

    CXmlInput input(std::move(buffer));
    auto root = std::make_unique<CXmlNode>();
    qsizetype pos = 0;
    for (;;)
    {
        // next is set whenever an element is returned and then lies past its start tag, so each
        // turn moves forward.
        qsizetype next = input.Size();
        std::unique_ptr<CXmlNode> element = ParseXmlElement(input, pos, nullptr, next, bUtf8);
        if (!element)
            break;
        root->m_childs.push_back(std::move(element));
        pos = next;
    }
    return root;
}
