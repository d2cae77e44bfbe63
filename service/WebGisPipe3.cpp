/*
 * Sends one packet as a signed SOAP call and unpacks the binary reply. The caller fills
 * m_fileRequest before Call; while the body is built, GetParam takes both the signature and the
 * data from that buffer. The reply then passes through ReadResponse to DecodeResult, which leaves
 * m_fileReply rewound for the caller and sets m_bResult.
 */
#include "WebGisPipe3.h"

#include "core/Base64.h"
#include "core/Md5.h"

void SignRequest(uint8_t digest[16], const void* data, size_t length, const QByteArray& signKey)
{
    CMd5 md5;
    const auto* p = static_cast<const char*>(data);
    // CMd5 takes int lengths; feed large buffers in pieces.
    while (length > 0)
    {
        // MD5 gives the same digest however its input is split, so 2.5 GiB goes in as pieces of 1,
        // 1 and 0.5 GiB. The cap also keeps the cast to int in range.
        const int n = int(std::min<size_t>(length, 1 << 30));
        md5.Update(p, n);
        p += n;
        length -= size_t(n);
    }
    md5.Update(signKey.constData(), int(signKey.size()));
    md5.Final(digest);
}

CWebGisPipe3::CWebGisPipe3(bool bAccount) : CWebMethod(bAccount ? "GisPipeAccount" : "GisPipe3", 2)
{
    m_bSigned = true;
}

QByteArray CWebGisPipe3::GetParam(int index)
{
    const QByteArray request = m_fileRequest.GetData();
    QString text;
    if (index == 0)
    {
        uint8_t digest[16];
        SignRequest(digest, request.constData(), size_t(request.size()), GetSession() ? GetSession()->signKey : QByteArray());
        Base64Encode(digest, 16, text, QStringLiteral("<cHash>"), QStringLiteral("</cHash>\n"));
    }
    else if (index == 1)
        Base64Encode(request.constData(), uint32_t(request.size()), text, QStringLiteral("<cIn>"), QStringLiteral("</cIn>\n"));
    return text.toLatin1();
}

void CWebGisPipe3::OnResult(const QByteArray&)
{
    m_bResult = false;
}

void CWebGisPipe3::ReadResponse(const QByteArray& reply)
{
    const QByteArray start = "<" + QByteArray(m_pszMethod) + "Result>";
    const QByteArray end = "</" + QByteArray(m_pszMethod) + "Result>";
    qsizetype pos = reply.indexOf(start);
    if (pos < 0)
        throw CWebMethodException(QStringLiteral("Function %1 returns no result\n").arg(QString::fromLatin1(m_pszMethod)),
                                  CWebMethodException::codeNoResult);
    pos += start.size();
    // Without the end tag the text runs to the next tag, where the old reader's decoder
    // stopped too.
    qsizetype stop = reply.indexOf(end, pos);
    if (stop < 0)
        stop = reply.indexOf('<', pos);
    // With neither an end tag nor any later tag, the whole rest of the reply is decoded.
    CQelMemFile text(stop < 0 ? reply.mid(pos) : reply.mid(pos, stop - pos));
    DecodeResult(text);
}

void CWebGisPipe3::DecodeResult(CQelMemFile& text)
{
    // Emptied first, so that the bytes of an earlier, longer reply cannot remain behind a shorter
    // new one.
    m_fileReply.SetLength(0);
    m_fileReply.SeekToBegin();
    text.SeekToBegin();
    if (!Base64Decode(text, m_fileReply))
    {
        m_bResult = false;
        throw CWebMethodException(QStringLiteral("Function %1 returns a bad Base64 text\n").arg(QString::fromLatin1(m_pszMethod)),
                                  CWebMethodException::codeNoResult);
    }
    m_fileReply.SeekToBegin();
    m_bResult = true;
}
