#pragma once
// The SOAP call that carries one GIS packet or account frame ("GisPipe3", "GisPipeAccount"),
// signed with MD5 over the request bytes and the signing constant.

#include "WebMethod.h"
#include "core/QelFile.h"

#include <cstddef>
#include <cstdint>

// MD5 of the data followed by the 16-byte signing constant.
void SignRequest(uint8_t digest[16], const void* data, size_t length, const QByteArray& signKey);

class CWebGisPipe3 : public CWebMethod
{
public:
    // bAccount: "GisPipeAccount" (account frames), else "GisPipe3" (packets).
    explicit CWebGisPipe3(bool bAccount);

    // 0: <cHash> with the Base64 signature; 1: <cIn> with the Base64 request bytes.
    QByteArray GetParam(int index) override;
    // The pipe's result comes through DecodeResult instead.
    void OnResult(const QByteArray& text) override;
    // Throws CWebMethodException when the reply has no result element; without the end tag
    // the text runs from the start tag to the next tag.
    void ReadResponse(const QByteArray& reply) override;
    // Decodes the Base64 text into the reply file and rewinds it. A character outside the
    // alphabet fails the call with CWebMethodException.
    virtual void DecodeResult(CQelMemFile& text);

    CQelMemFile m_fileRequest{1024};  // written by the caller before Call
    CQelMemFile m_fileReply{1024};    // the decoded reply, at position 0 after a good call
};
