/*
 * Stores and loads the account frame and the client record through one Serialize each, whose
 * direction the archive decides. The fields carry no tags, so the storing and loading branches
 * must keep the same order.
 */
#include "GisAccountFrame.h"

#include "core/QelArchive.h"

CGisAccountFrame::CGisAccountFrame() : m_timeStamp(2000, 1, 1, 0, 0, 0)
{
}

void CGisAccountFrame::Serialize(CQelArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << uint32_t(c_nVersion) << m_dwCommand << m_dwParameter;
        ar.WriteString(m_strAccount);
        ar.WriteString(m_strSecondText);
        ar << m_dwCheck << m_dwResult;
        ar.WriteString(m_strMessage);
        ar << m_timeStamp.m_time;
        ar << uint32_t(m_blob.size());
        ar.Write(m_blob.constData(), size_t(m_blob.size()));
        ar << m_guid;
        return;
    }
    uint32_t dwVersion, dwStamp;
    ar >> dwVersion >> m_dwCommand >> m_dwParameter;
    m_strAccount = ar.ReadString();
    m_strSecondText = ar.ReadString();
    ar >> m_dwCheck >> m_dwResult;
    m_strMessage = ar.ReadString();
    ar >> dwStamp;
    // The escape value is not a time itself: the real stamp is the next four bytes and replaces
    // it.
    if (dwStamp == c_dwStampEscape)
        ar >> dwStamp;
    m_timeStamp = CTime32(int32_t(dwStamp));
    int32_t nBlob;
    ar >> nBlob;
    // Cleared first, so a reused frame does not keep its former blob when the new one has none.
    m_blob.clear();
    if (nBlob > 0)
        m_blob = ar.ReadBytes(uint64_t(nBlob));
    // For a version 1 frame m_guid keeps the value it had before the call.
    if (dwVersion >= 2)
        ar >> m_guid;
}

void CBaseClientInfo::Serialize(CQelArchive& ar, uint32_t)
{
    if (ar.IsStoring())
    {
        ar << m_dwId << m_dwFlags;
        ar.WriteString(m_strName);
        ar.WriteString(m_strComment);
        ar.WriteString(m_strMessage);
        return;
    }
    ar >> m_dwId >> m_dwFlags;
    m_strName = ar.ReadString();
    m_strComment = ar.ReadString();
    m_strMessage = ar.ReadString();
}
