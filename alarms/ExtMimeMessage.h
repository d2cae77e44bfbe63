#pragma once
// The alarm e-mail as MIME: a message with Date, Message-ID, From, To, Subject and "X-Priority"
// and one or more HTML body parts in 8-bit Windows-1251, where a character the code page lacks
// is written as a character reference. Texts that would reach a header are refused when they
// hold CR, LF or NUL, addresses also when they are not plain ASCII (SMTP without extensions
// carries no other); header texts outside ASCII become encoded words (RFC 2047). Body lines end
// in CR LF and are at most 998 octets long, as 8-bit transfer requires.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

// One HTML body part.
class CExtMimeHtml
{
public:
    // The longest line of the part's text in octets (CR LF not counted).
    static constexpr int c_nMaxLine = 998;

    // Takes the text in the code page (0: the system's, Windows-1251; no other is known) and
    // sets the charset name. FALSE for an unknown code page.
    bool Initialize(const QString& strText, int nCodePage);
    // The part's header: for a single part (empty boundary) "MIME-Version: 1.0", for one of
    // several an empty line and the boundary line; then the type, charset and transfer encoding
    // and the empty line that ends the header.
    void BuildPartHeader(QByteArray& header, const QByteArray& boundary) const;
    // The encoded text with CR LF line ends and no line over c_nMaxLine octets.
    const QByteArray& GetBody() const { return m_body; }
    const QByteArray& GetCharset() const { return m_charset; }

    // Breaks the lines of an HTML text longer than nMaxLine octets: at white space outside tags,
    // else at white space inside a tag but outside its quoted values, else before a tag, else
    // where the limit falls. Line ends become CR LF; NUL bytes are dropped.
    static QByteArray BreakLines(const QByteArray& html, int nMaxLine = c_nMaxLine);

private:
    QByteArray m_body;
    QByteArray m_charset;
};

class CExtMimeMessage
{
public:
    static constexpr int c_nNormalPriority = 3;

    CExtMimeMessage();
    ~CExtMimeMessage();
    CExtMimeMessage(const CExtMimeMessage&) = delete;
    CExtMimeMessage& operator=(const CExtMimeMessage&) = delete;

    // Each FALSE (nothing changed) when the text holds CR, LF or NUL; addresses also when they
    // hold angle brackets, blanks or characters outside ASCII.
    bool SetSubject(const QString& strSubject);
    bool SetSender(const QString& strAddress);
    bool SetSenderName(const QString& strName);
    bool AddRecipient(const QString& strAddress);
    // The Date header's time (now by default), shown in the local zone.
    void SetDate(time_t date) { m_date = date; }

    // Adds the HTML text (nLength characters of it, -1: all) as a body part before the part at
    // 1-based position nPos (0 and below count as 1), or last when there is none there. FALSE
    // for no text or an unknown code page.
    bool AddHtmlPart(const QString& strText, int nLength = -1, int nPos = 1, int nCodePage = 0);

    const QString& GetSender() const { return m_strSender; }
    const QStringList& GetRecipients() const { return m_recipients; }
    int GetPartCount() const { return int(m_parts.size()); }

    // The whole message, header and parts, with CR LF line ends and no dot-stuffing. FALSE when
    // there is no sender, no recipient or no part.
    bool MakeMimeStream(QByteArray& out) const;

    // "=?windows-1251?B?...?=" words (each at most 75 characters, folded onto lines of their
    // own) for a text outside printable ASCII, else the text itself.
    static QByteArray EncodeHeaderText(const QString& text);
    // "Tue, 15 Dec 2026 09:33:31 +0300" in the local zone.
    static QByteArray FormatDate(time_t t);
    // No CR, LF or NUL.
    static bool IsSafeHeaderText(const QString& text);
    // Printable ASCII without blanks or angle brackets: what an envelope and a header carry.
    static bool IsAsciiAddress(const QString& text);
    // "<seconds.random@sender's domain>", new for every message.
    static QByteArray MakeMessageId(const QString& strSender);
    // The Message-ID to write (empty: a new one each time the stream is made).
    void SetMessageId(const QByteArray& id) { m_messageId = id; }

private:
    QString m_strSubject;
    QString m_strSender;
    QString m_strSenderName;
    QStringList m_recipients;
    time_t m_date;
    QByteArray m_messageId;
    std::vector<std::unique_ptr<CExtMimeHtml>> m_parts;
};
