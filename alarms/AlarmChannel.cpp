/*
 * Stores an alarm channel in two binary forms, the versioned record kept with the alarms and the
 * blob for the service, and sends the channel's alarm e-mail. For the e-mail, Alarm checks the
 * texts and the configuration, then has MakeSwitchLink wrap a service blob in an account frame and
 * sign it, once for off and once for on. The two links go into the HTML body, and the SMTP
 * connection is opened last. The record's length comes from GetRecordLength, which has to count
 * exactly what Serialize writes.
 */
#include "alarms/AlarmChannel.h"

#include "alarms/ExtMimeMessage.h"
#include "alarms/MailConfig.h"
#include "alarms/SmtpConnection.h"
#include "core/Base64.h"
#include "core/Cp1251.h"
#include "core/EmailCheck.h"
#include "core/Log.h"
#include "core/QelArchive.h"
#include "core/TextUtils.h"
#include "service/GisAccountFrame.h"
#include "service/ServiceContext.h"
#include "service/WebGisPipe3.h"

#include <QUrl>
#include <algorithm>

namespace {

// The longest switch page address taken, so that a link stays well inside one message line.
constexpr qsizetype c_nMaxSwitchPage = 400;

// An http(s) page address without query, fragment, blanks or control characters.
bool IsSwitchPage(const QString& page)
{
    // FormatSwitchQuery adds its own "?" to this address. A query already there would give a
    // second one, and after a fragment the values would become part of the fragment and not be
    // sent.
    if (page.isEmpty() || page.size() > c_nMaxSwitchPage)
        return false;
    for (QChar c : page)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
    const QUrl url(page, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
           !url.host().isEmpty() && !url.hasQuery() && !url.hasFragment();
}

}  // namespace

uint32_t CAlarmChannel::GetRecordLength(uint32_t nVersion) const
{
    // The prefix is counted as the archive writes it, so that the length stays true also for
    // addresses of 65534 bytes and more.
    const uint64_t n = uint64_t(Cp1251Encode(m_strAddress).size());
    // Must be the same condition as in Serialize, or the length would not match the bytes written.
    const bool bMark = nVersion >= 2 && m_eUnsettled != settled;
    // One type byte, the string with its prefix, then from version 2 the 4-byte enabled flag and
    // the 16-byte identifier. A 10-byte address with a prefix of p bytes gives 31 + p at version
    // 2, and 39 + p when unsettled.
    return uint32_t(1 + CQelArchive::StringPrefixSize(n) + n + (nVersion >= 2 ? 20 : 0) + (bMark ? c_nUnsettledSize : 0));
}

// Loading counts the bytes used after the length field in nConsumed and compares them with the
// stored length, which shows whether an unsettled mark or unknown data follows.
void CAlarmChannel::Serialize(CQelArchive& ar, uint32_t nVersion)
{
    if (ar.IsStoring())
    {
        ar << GetRecordLength(nVersion);
        ar << uint8_t(m_nType);
        ar.WriteString(m_strAddress);
        if (nVersion >= 2)
            ar << m_nEnabled << m_guid;
        if (nVersion >= 2 && m_eUnsettled != settled)
            ar << c_nUnsettledTag << uint32_t(m_eUnsettled);
        return;
    }

    uint32_t nLength = 0;
    ar >> nLength;
    uint8_t byType = 0;
    ar >> byType;
    m_nType = byType;
    uint64_t nConsumed = 1;
    // The string's prefix varies in size, so the bytes it took are measured as the drop in what
    // remains.
    const uint64_t nBefore = ar.BytesRemaining();
    m_strAddress = ar.ReadString();
    nConsumed += nBefore - ar.BytesRemaining();
    // Reset first, so that an object loaded again does not keep an old state when the record
    // carries no mark.
    m_eUnsettled = settled;
    if (nVersion >= 2)
    {
        ar >> m_nEnabled >> m_guid;
        nConsumed += 20;
        // Both the record's length and the archive must have room for the two words; otherwise
        // they would be taken from the next record or run past the end.
        if (nLength >= nConsumed + c_nUnsettledSize && ar.BytesRemaining() >= c_nUnsettledSize)
        {
            uint32_t nTag = 0, nState = 0;
            ar >> nTag >> nState;
            nConsumed += c_nUnsettledSize;
            // Eight bytes with another tag or state are still counted as consumed, so they are
            // skipped like other unknown data and the channel stays settled.
            if (nTag == c_nUnsettledTag && (nState == unsettledAdd || nState == unsettledDelete))
                m_eUnsettled = EUnsettled(nState);
        }
    }
    // Skip what a newer writer appended, in small steps and never past the data.
    char scratch[100];
    // With 250 bytes left the reads ask for 100, 100 and 50. A stored length smaller than the
    // bytes already consumed skips nothing.
    while (nConsumed < nLength)
    {
        const size_t nRead = ar.Read(scratch, size_t(std::min<uint64_t>(nLength - nConsumed, sizeof(scratch))));
        if (nRead == 0)
            break;
        nConsumed += nRead;
    }
}

// Unlike the record, this blob has no length field, holds the type in 16 bits and leaves out the
// unsettled state. Reading and writing must keep the same field order.
void CAlarmChannel::SerializeForServer(CQelArchive& ar, uint32_t& nOwnerId)
{
    if (ar.IsStoring())
    {
        ar << c_nServerVersion << uint16_t(m_nType) << nOwnerId;
        ar.WriteString(m_strAddress);
        ar << m_nEnabled << m_guid;
        return;
    }
    uint32_t nVersion = 0;
    uint16_t wType = 0;
    ar >> nVersion >> wType >> nOwnerId;
    m_nType = wType;
    m_strAddress = ar.ReadString();
    ar >> m_nEnabled >> m_guid;
}

bool CAlarmChannel::MakeSwitchLink(QString& strHash, QString& strFrame, uint32_t nOwnerId, uint32_t nFlag,
                                   const CServiceContext& context) const
{
    // Cleared before the key is checked, so a caller that gets false never sees texts from an
    // earlier call.
    strHash.clear();
    strFrame.clear();
    if (!context.RequireSigningKey("the alarm switch links"))
        return false;
    MakeSwitchLink(strHash, strFrame, nOwnerId, nFlag, context.signKey);
    return true;
}

void CAlarmChannel::MakeSwitchLink(QString& strHash, QString& strFrame, uint32_t nOwnerId, uint32_t nFlag,
                                   const QByteArray& signKey) const
{
    CGisAccountFrame frame;
    frame.m_dwCommand = GIS_CMD_SAVE_ALARM_ADDRESS;

    // The link carries the channel as it will be after the switch.
    CAlarmChannel switched(*this);
    // The flag is changed on a copy; the channel itself stays const and keeps its present setting.
    switched.m_nEnabled = nFlag;
    CQelMemFile blobFile(1024);
    {
        CQelArchive ar(&blobFile, CQelArchive::store);
        switched.SerializeForServer(ar, nOwnerId);
        ar.Close();
    }
    frame.m_blob = blobFile.Detach();

    CQelMemFile frameFile(1024);
    {
        CQelArchive ar(&frameFile, CQelArchive::store);
        frame.Serialize(ar);
        ar.Close();
    }
    // The signature is made over the binary frame, not over its hexadecimal text.
    const QByteArray bytes = frameFile.GetData();
    MemFileToHex(frameFile, strFrame);

    uint8_t digest[16];
    SignRequest(digest, bytes.constData(), size_t(bytes.size()), signKey);
    BytesToHex(digest, sizeof(digest), strHash);
}

// Both values are hexadecimal digits, so they need no percent-encoding.
QString CAlarmChannel::FormatSwitchQuery(const QString& strHash, const QString& strFrame)
{
    return QStringLiteral("?strHash=%1&strIn=%2").arg(strHash, strFrame);
}

// Returns true only after SendMessage succeeds; a channel of another type returns false without a
// log line.
bool CAlarmChannel::Alarm(const QString& strSubject, const QString& strText, uint32_t nOwnerId,
                          const CMailConfig& config) const
{
    if (m_nType != TYPE_EMAIL)
        return false;
    // A line break in a text that reaches a header, the envelope or the log would let it add
    // lines of its own: such a channel sends nothing, and the texts are not logged.
    if (!CExtMimeMessage::IsSafeHeaderText(m_strAddress) || !CExtMimeMessage::IsSafeHeaderText(strSubject))
    {
        LogMessage("CAlarmChannel::Alarm: the address or the subject holds a line break; nothing is sent\n");
        return false;
    }
    // Trimmed only after the line break check, so an address ending in a line break is refused,
    // not repaired.
    const QString strAddress = m_strAddress.trimmed();
    LogMessage("CAlarmChannel::Alarm: '%s' '%s'\n", qUtf8Printable(strAddress), qUtf8Printable(strSubject));

    // The whole message is made, and every outside text checked, before the server is called.
    auto refuse = [](const char* szWhy) {
        LogMessage("CAlarmChannel::Alarm: %s; nothing is sent\n", szWhy);
        return false;
    };
    if (!IsValidEmail(strAddress))
        return refuse("the channel's address is not a valid e-mail address");
    // The sender address is used below exactly as configured, so blanks around it are refused,
    // whereas the channel's address is trimmed.
    if (!IsValidEmail(config.strSenderAddress) || config.strSenderAddress.trimmed() != config.strSenderAddress)
        return refuse("the sender address is not a valid e-mail address");
    // Letters beyond ASCII are valid in the address book but not in an SMTP envelope.
    if (!CExtMimeMessage::IsAsciiAddress(strAddress))
        return refuse("the channel's address holds letters outside ASCII, which mail servers do not accept");
    if (!CExtMimeMessage::IsAsciiAddress(config.strSenderAddress))
        return refuse("the sender address holds letters outside ASCII, which mail servers do not accept");
    if (!CExtMimeMessage::IsSafeHeaderText(config.strSenderName) ||
        !CExtMimeMessage::IsSafeHeaderText(config.smtp.strServer) ||
        !CExtMimeMessage::IsSafeHeaderText(config.smtp.strUser))
        return refuse("the sender name, the mail server or the user name holds a line break");
    if (!IsSwitchPage(config.strSwitchPage))
        return refuse("the switch page is not an http or https address");

    CExtMimeMessage msg;
    if (!msg.SetSubject(strSubject) || !msg.AddRecipient(strAddress) || !msg.SetSender(config.strSenderAddress) ||
        !msg.SetSenderName(config.strSenderName))
        return refuse("the message header cannot be made");

    QString links[2];
    const char* const texts[2] = {"Выключить уведомления", "Включить уведомления"};
    // nFlag is both the enabled value put in the link and the index of its text: 0 switches off, 1
    // on.
    for (uint32_t nFlag = 0; nFlag < 2; ++nFlag)
    {
        QString strHash, strFrame;
        if (!MakeSwitchLink(strHash, strFrame, nOwnerId, nFlag, config.context))
            return refuse("the switch links cannot be signed");
        const QString href = config.strSwitchPage + FormatSwitchQuery(strHash, strFrame);
        // The "&" between the query values has to be escaped inside the attribute. Both arguments
        // are filled in by one arg call, so a "%20" in the page address is not taken for a place
        // marker.
        links[nFlag] = QStringLiteral("<a href='%1'>%2</a>").arg(EscapeHtml(href), QString::fromUtf8(texts[nFlag]));
    }
    // The alarm text is escaped here, while the links are already markup and go in as they are.
    const QString html = QStringLiteral("<html>\n<body>\n") + strText.toHtmlEscaped() +
                         QStringLiteral("<br><br><table width='100%'><tr><td>") + links[0] + QStringLiteral("<td>") +
                         links[1] + QStringLiteral("</tr></table><br>\n</body>\n</html>");
    if (!msg.AddHtmlPart(html, -1, 1, 0))
        return refuse("the HTML part cannot be made");

    CSmtpConnection connection(config.smtp);
    QString strError;
    if (!connection.Connect(strError))
    {
        LogMessage("CAlarmChannel::Alarm: can't connect to smtp server %s (%i) : %s\n",
                   qUtf8Printable(config.smtp.strServer), connection.GetLastError(), qUtf8Printable(strError));
        return false;
    }
    if (!connection.SendMessage(msg))
    {
        LogMessage("CAlarmChannel::Alarm: can't send message %s to %s (%i)\n", qUtf8Printable(strSubject),
                   qUtf8Printable(strAddress), connection.GetLastError());
        return false;
    }
    return true;
}
