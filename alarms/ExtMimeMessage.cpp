/*
 * Builds an alarm e-mail as one byte stream with CR LF line ends. The setters of CExtMimeMessage
 * check texts and addresses on entry, so MakeMimeStream can write the stored values without
 * testing them again. AddHtmlPart has CExtMimeHtml encode and break its text at once, and the
 * finished bytes wait in the part until the stream is made. MakeMimeStream needs a sender, a
 * recipient and a part first; it then writes the header fields and either merges a single part
 * into the message header or sets several parts between boundary lines.
 */
#include "alarms/ExtMimeMessage.h"

#include "core/Cp1251.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cstdio>

namespace {

const QByteArray c_crlf = QByteArrayLiteral("\r\n");
// The only code page the program writes; 0 means the system's, which is this one.
constexpr int c_nAnsiCodePage = 1251;

bool IsSafeAddress(const QString& s)
{
    return CExtMimeMessage::IsAsciiAddress(s);
}

// The text in Windows-1251 with every character the code page lacks as an HTML character
// reference, so that it shows as written instead of "?".
QByteArray HtmlCp1251(const QString& text)
{
    // The input is already HTML, so markup characters are not escaped here; a character the code
    // page has passes as its single byte.
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char16_t c = text[i].unicode();
        const int b = Cp1251FromUnicode(c);
        if (b >= 0)
        {
            out += char(b);
            continue;
        }
        char32_t code = c;
        // A surrogate pair is one character and takes one reference, so the low half is consumed
        // with the high one: D83D DE00 gives "&#128512;". Two separate references would name no
        // character.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            code = QChar::surrogateToUcs4(c, text[++i].unicode());
        else if (QChar::isSurrogate(c))
            code = 0xFFFD;  // half a pair is no character
        out += "&#" + QByteArray::number(uint(code)) + ';';
    }
    return out;
}

// The host the Message-ID names: the sender's domain.
QByteArray MessageIdHost(const QString& strSender)
{
    const qsizetype at = strSender.lastIndexOf(QLatin1Char('@'));
    const QString host = at >= 0 ? strSender.mid(at + 1) : QString();
    return host.isEmpty() ? QByteArrayLiteral("localhost") : host.toLatin1();
}

// A display name: a quoted string when it is printable ASCII, else encoded words.
QByteArray EncodePhrase(const QString& name)
{
    // EncodeHeaderText never returns plain text containing "=?", so this prefix reliably marks
    // encoded words. Those must stay outside quotes, since a mail reader does not decode them
    // within a quoted string.
    const QByteArray encoded = CExtMimeMessage::EncodeHeaderText(name);
    if (encoded.startsWith("=?"))
        return encoded;
    QByteArray quoted = "\"";
    for (char c : encoded)
    {
        // Within a quoted string a quote or backslash needs a backslash before it, or the string
        // would end early or lose a character.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

}  // namespace

// ---- CExtMimeHtml ----

bool CExtMimeHtml::Initialize(const QString& strText, int nCodePage)
{
    // The refusal comes before any member changes.
    if (nCodePage != 0 && nCodePage != c_nAnsiCodePage)
        return false;
    m_charset = QByteArrayLiteral("windows-1251");
    // Lines are broken after encoding because the limit counts octets: a surrogate pair, two units
    // of the text, may become nine bytes as a reference.
    m_body = BreakLines(HtmlCp1251(strText));
    return true;
}

void CExtMimeHtml::BuildPartHeader(QByteArray& header, const QByteArray& boundary) const
{
    header.clear();
    // For one of several parts, the CR LF directly before "--" belongs to the boundary line, not
    // to the preceding body. MIME-Version is left out there because MakeMimeStream writes it once
    // in the message header.
    if (boundary.isEmpty())
        header += "MIME-Version: 1.0" + c_crlf;
    else
        header += c_crlf + c_crlf + "--" + boundary + c_crlf;
    header += "Content-Type: text/html;" + c_crlf;
    header += "\tcharset=\"" + m_charset + "\"" + c_crlf;
    header += "Content-Transfer-Encoding: 8bit" + c_crlf;
    header += c_crlf;
}

QByteArray CExtMimeHtml::BreakLines(const QByteArray& html, int nMaxLine)
{
    // Where each byte stands: 0 text, 1 inside a tag, 2 inside a quoted value of a tag.
    QByteArray text;
    text.reserve(html.size());
    for (char c : html)
        if (c != '\0')
            text += c;
    // Marks are worked out over the whole text before it is split, since a tag or a quoted value
    // may run across line ends. The '<', the '>' and an opening quote count as inside the tag, a
    // closing quote as inside the value; a '>' within quotes does not end the tag.
    std::vector<uint8_t> where(size_t(text.size()));
    int state = 0;
    char quote = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (state == 0 && c == '<')
            state = 1;
        else if (state == 1 && (c == '\'' || c == '"'))
        {
            where[size_t(i)] = 1;
            state = 2;
            quote = c;
            continue;
        }
        else if (state == 2 && c == quote)
        {
            where[size_t(i)] = 2;
            state = 1;
            continue;
        }
        where[size_t(i)] = uint8_t(state);
        if (state == 1 && c == '>')
            state = 0;
    }

    QByteArray out;
    out.reserve(text.size() + text.size() / 64 + 2);
    auto isBlank = [&](qsizetype i) { return text[i] == ' ' || text[i] == '\t'; };
    qsizetype start = 0;
    while (start <= text.size())
    {
        // One line of the input: up to CR LF, CR or LF.
        qsizetype end = start;
        // The line end itself stays outside the range from start to end, so it is not counted
        // against the limit.
        while (end < text.size() && text[end] != '\r' && text[end] != '\n')
            ++end;
        qsizetype pos = start;
        // A line of exactly nMaxLine octets stays whole. With a limit of 10, "aaaa bbbb cccc" is
        // cut at the blank at index 9, giving "aaaa bbbb" and "cccc".
        while (end - pos > nMaxLine)
        {
            // The last break point within the limit, by preference.
            auto findLast = [&](auto test) -> qsizetype {
                // The search starts one past the last octet that fits, because a cut there still
                // leaves nMaxLine octets before it; that index is inside the line, as the loop
                // runs only for longer ones. It stops short of pos, since a cut at pos would make
                // no progress.
                for (qsizetype i = pos + nMaxLine; i > pos; --i)
                    if (test(i))
                        return i;
                return -1;
            };
            qsizetype cut = findLast([&](qsizetype i) { return isBlank(i) && where[size_t(i)] == 0; });
            if (cut < 0)
                cut = findLast([&](qsizetype i) { return isBlank(i) && where[size_t(i)] == 1; });
            if (cut >= 0)
            {
                // The blank becomes the line end, which HTML reads as the same white space.
                out += text.mid(pos, cut - pos) + c_crlf;
                pos = cut + 1;
                continue;
            }
            cut = findLast([&](qsizetype i) { return text[i] == '<' && where[size_t(i)] == 1; });
            if (cut < 0)
                cut = pos + nMaxLine;
            // Nothing is dropped here, unlike at a blank: the octet at the cut opens the next
            // line.
            out += text.mid(pos, cut - pos) + c_crlf;
            pos = cut;
        }
        out += text.mid(pos, end - pos);
        if (end >= text.size())
            break;
        out += c_crlf;
        // CR LF is stepped over as one line end; taken singly, it would come out as two.
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

// ---- CExtMimeMessage ----

CExtMimeMessage::CExtMimeMessage() : m_date(time(nullptr)) {}

CExtMimeMessage::~CExtMimeMessage() = default;

bool CExtMimeMessage::IsSafeHeaderText(const QString& text)
{
    // A line break in a value would end its header field and turn the rest into another one.
    for (QChar c : text)
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            return false;
    return true;
}

bool CExtMimeMessage::IsAsciiAddress(const QString& s)
{
    if (s.isEmpty() || !IsSafeHeaderText(s))
        return false;
    // Angle brackets are refused because MakeMimeStream puts the address between its own pair. As
    // only ASCII passes, the later toLatin1 loses nothing.
    for (QChar c : s)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return false;
    return true;
}

QByteArray CExtMimeMessage::MakeMessageId(const QString& strSender)
{
    QByteArray id;
    // Padding keeps each of the four random numbers at eight digits, so 0xAB is written as
    // "000000ab" and the random part always has 32 digits.
    for (int i = 0; i < 4; ++i)
        id += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    return "<" + QByteArray::number(qint64(time(nullptr))) + "." + id + "@" + MessageIdHost(strSender) + ">";
}

bool CExtMimeMessage::SetSubject(const QString& strSubject)
{
    if (!IsSafeHeaderText(strSubject))
        return false;
    m_strSubject = strSubject;
    return true;
}

bool CExtMimeMessage::SetSender(const QString& strAddress)
{
    if (!IsSafeAddress(strAddress))
        return false;
    m_strSender = strAddress;
    return true;
}

bool CExtMimeMessage::SetSenderName(const QString& strName)
{
    if (!IsSafeHeaderText(strName))
        return false;
    m_strSenderName = strName;
    return true;
}

bool CExtMimeMessage::AddRecipient(const QString& strAddress)
{
    if (!IsSafeAddress(strAddress))
        return false;
    m_recipients.append(strAddress);
    return true;
}

bool CExtMimeMessage::AddHtmlPart(const QString& strText, int nLength, int nPos, int nCodePage)
{
    if (strText.isEmpty() || nLength == 0)
        return false;
    auto part = std::make_unique<CExtMimeHtml>();
    // The part is prepared before the list is touched, so a refused code page leaves the message
    // unchanged. A length beyond the end of the text takes the whole text.
    if (!part->Initialize(nLength < 0 ? strText : strText.left(nLength), nCodePage))
        return false;
    // With two parts present, nPos 2 inserts between them and nPos 3 appends. The default of 1
    // puts a new part in front, so parts added without a position end up in reverse order.
    const size_t index = size_t(std::max(nPos, 1) - 1);
    if (index < m_parts.size())
        m_parts.insert(m_parts.begin() + ptrdiff_t(index), std::move(part));
    else
        m_parts.push_back(std::move(part));
    return true;
}

QByteArray CExtMimeMessage::EncodeHeaderText(const QString& text)
{
    // Plain text holding "=?" is encoded as well, since a reader could take it for an encoded word
    // and decode it.
    bool bPlain = !text.contains(QLatin1String("=?"));
    for (QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            bPlain = false;
    // A long plain text still fits one header line (998 octets) beside its field name.
    if (bPlain && text.size() <= 900)
        return text.toLatin1();

    // A character Windows-1251 lacks would become "?": such a text goes in UTF-8 words, each of
    // whole characters (a word may not split one), 42 bytes at most as below.
    bool bCp1251 = true;
    for (QChar c : text)
        bCp1251 = bCp1251 && Cp1251FromUnicode(c.unicode()) >= 0;
    if (!bCp1251)
    {
        QByteArray out;
        QByteArray word;
        auto flush = [&] {
            if (word.isEmpty())
                return;
            if (!out.isEmpty())
                out += "\r\n ";
            out += "=?utf-8?B?" + word.toBase64() + "?=";
            word.clear();
        };
        for (qsizetype i = 0; i < text.size(); ++i)
        {
            qsizetype n = 1;
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
                n = 2;
            const QByteArray ch = text.mid(i, n).toUtf8();  // half a pair becomes U+FFFD
            i += n - 1;
            // The word is closed before a character that would overflow it: 40 bytes plus a 3-byte
            // character start a new word. 42 is a multiple of 3, so a full word needs no Base64
            // padding.
            if (word.size() + ch.size() > 42)
                flush();
            word += ch;
        }
        flush();
        return out;
    }

    // 42 bytes give 56 Base64 characters: with "=?windows-1251?B?" and "?=" 75 in all.
    const QByteArray bytes = Cp1251Encode(text);
    QByteArray out;
    // Windows-1251 has one byte per character, so cutting at any byte keeps characters whole. The
    // blank after the line break makes the next word a continuation of the same header field.
    for (qsizetype i = 0; i < bytes.size(); i += 42)
    {
        if (!out.isEmpty())
            out += "\r\n ";
        out += "=?windows-1251?B?" + bytes.mid(i, 42).toBase64() + "?=";
    }
    return out;
}

QByteArray CExtMimeMessage::FormatDate(time_t t)
{
    // Fixed English names are used because the mail date format demands them whatever the locale.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm local{};
    localtime_r(&t, &local);
    const long offset = local.tm_gmtoff / 60;
    // The sign is taken off first, as division and remainder would otherwise both carry it: an
    // offset of -12600 seconds is -210 minutes and prints as "-0330".
    const long absOffset = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday], local.tm_mday,
                  months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return QByteArray(text);
}

bool CExtMimeMessage::MakeMimeStream(QByteArray& out) const
{
    // The output is emptied even when the call then fails.
    out.clear();
    if (m_strSender.isEmpty() || m_recipients.isEmpty() || m_parts.empty())
        return false;

    QByteArray from = "<" + m_strSender.toLatin1() + ">";
    if (!m_strSenderName.isEmpty())
        from = EncodePhrase(m_strSenderName) + " " + from;
    QByteArray to;
    for (const QString& r : m_recipients)
        to += (to.isEmpty() ? "" : ",\r\n ") + ("<" + r.toLatin1() + ">");

    out += "Date: " + FormatDate(m_date) + c_crlf;
    // Without a set ID, two calls for the same message give different Message-IDs; a caller that
    // needs the same one again sets it beforehand.
    out += "Message-ID: " + (m_messageId.isEmpty() ? MakeMessageId(m_strSender) : m_messageId) + c_crlf;
    out += "From: " + from + c_crlf;
    out += "To: " + to + c_crlf;
    out += "Subject: " + EncodeHeaderText(m_strSubject) + c_crlf;
    out += "X-Priority: " + QByteArray::number(c_nNormalPriority) + c_crlf;

    QByteArray header;
    if (m_parts.size() == 1)
    {
        // The part's header continues the message header directly, and its closing empty line ends
        // both, so no field may be written after it.
        m_parts.front()->BuildPartHeader(header, QByteArray());
        out += header + m_parts.front()->GetBody();
        if (!out.endsWith(c_crlf))
            out += c_crlf;
        return true;
    }

    // 32 hexadecimal characters, which no line of the Windows-1251 parts is likely to hold.
    QByteArray boundary;
    for (int i = 0; i < 4; ++i)
        boundary += QByteArray::number(QRandomGenerator::global()->generate(), 16).rightJustified(8, '0');
    out += "MIME-Version: 1.0" + c_crlf;
    out += "Content-Type: multipart/mixed;" + c_crlf + "\tboundary=\"" + boundary + "\"" + c_crlf;
    out += c_crlf + "This is a multi-part message in MIME format." + c_crlf;
    for (const auto& part : m_parts)
    {
        part->BuildPartHeader(header, boundary);
        out += header + part->GetBody();
    }
    // The trailing "--" marks the end of the last part; without it a reader cannot tell a complete
    // message from a cut one.
    out += c_crlf + c_crlf + "--" + boundary + "--" + c_crlf;
    return true;
}
