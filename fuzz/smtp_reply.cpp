// The SMTP server's replies as the mail sender reads them: one reply after another from the
// bytes received, whole or as they arrive in pieces. Pieces give the same replies as the whole.

#include "FuzzSupport.h"
#include "alarms/SmtpConnection.h"

#include <vector>

namespace
{
struct CReply
{
    QByteArray text;
    int code = 0;
};

// The replies of the bytes fed in pieces of nPiece bytes (0: all at once), up to the first
// failure; bFailed tells whether one came.
std::vector<CReply> Replies(const QByteArray& bytes, qsizetype nPiece, bool& bFailed)
{
    std::vector<CReply> out;
    QByteArray inbuf;
    bFailed = false;
    qsizetype fed = 0;
    for (;;)
    {
        CReply r;
        const auto e = CSmtpConnection::TakeReply(inbuf, r.text, r.code);
        if (e == CSmtpConnection::EParse::Failed)
        {
            bFailed = true;
            return out;
        }
        if (e == CSmtpConnection::EParse::Ok)
        {
            if (r.code < 0 || r.code > 999 || r.text.size() > CSmtpConnection::c_nMaxReply)
                __builtin_trap();
            out.push_back(r);
            continue;
        }
        if (fed >= bytes.size())
            return out;
        const qsizetype n = nPiece > 0 ? std::min(nPiece, bytes.size() - fed) : bytes.size();
        inbuf += bytes.mid(fed, n);
        fed += n;
        // What waits for more never grows past a reply and a line.
        if (inbuf.size() > CSmtpConnection::c_nMaxReply + 2 * CSmtpConnection::c_nMaxReplyLine + bytes.size())
            __builtin_trap();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const qsizetype nPiece = 1 + data[0] % 17;
    const QByteArray bytes = FuzzBytes(data + 1, size - 1);
    bool bWholeFailed = false, bPiecesFailed = false;
    const std::vector<CReply> whole = Replies(bytes, 0, bWholeFailed);
    const std::vector<CReply> pieces = Replies(bytes, nPiece, bPiecesFailed);
    // A failure may come earlier in pieces (a line too long to wait for) but never later.
    if (pieces.size() > whole.size())
        __builtin_trap();
    for (size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].code != whole[i].code || pieces[i].text != whole[i].text)
            __builtin_trap();
    if (!bPiecesFailed && !bWholeFailed && pieces.size() != whole.size())
        __builtin_trap();
    return 0;
}
