#include "alarms/AlarmChannel.h"

#include "core/Base64.h"
#include "core/Cp1251.h"
#include "core/QelArchive.h"
#include "service/GisAccountFrame.h"
#include "service/ServiceContext.h"
#include "service/WebGisPipe3.h"

#include <algorithm>

uint32_t CAlarmChannel::GetRecordLength(uint32_t nVersion) const
{
    // The prefix is counted as the archive writes it, so that the length stays true also for
    // addresses of 65534 bytes and more.
    const uint64_t n = uint64_t(Cp1251Encode(m_strAddress).size());
    return uint32_t(1 + CQelArchive::StringPrefixSize(n) + n + (nVersion >= 2 ? 20 : 0));
}

void CAlarmChannel::Serialize(CQelArchive& ar, uint32_t nVersion)
{
    if (ar.IsStoring())
    {
        ar << GetRecordLength(nVersion);
        ar << uint8_t(m_nType);
        ar.WriteString(m_strAddress);
        if (nVersion >= 2)
            ar << m_nEnabled << m_guid;
        return;
    }

    uint32_t nLength = 0;
    ar >> nLength;
    uint8_t byType = 0;
    ar >> byType;
    m_nType = byType;
    uint64_t nConsumed = 1;
    const uint64_t nBefore = ar.BytesRemaining();
    m_strAddress = ar.ReadString();
    nConsumed += nBefore - ar.BytesRemaining();
    if (nVersion >= 2)
    {
        ar >> m_nEnabled >> m_guid;
        nConsumed += 20;
    }
    // Skip what a newer writer appended, in small steps and never past the data.
    char scratch[100];
    while (nConsumed < nLength)
    {
        const size_t nRead = ar.Read(scratch, size_t(std::min<uint64_t>(nLength - nConsumed, sizeof(scratch))));
        if (nRead == 0)
            break;
        nConsumed += nRead;
    }
}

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
    const QByteArray bytes = frameFile.GetData();
    MemFileToHex(frameFile, strFrame);

    uint8_t digest[16];
    SignRequest(digest, bytes.constData(), size_t(bytes.size()), signKey);
    BytesToHex(digest, sizeof(digest), strHash);
}

QString CAlarmChannel::FormatSwitchQuery(const QString& strHash, const QString& strFrame)
{
    return QStringLiteral("?strHash=%1&strIn=%2").arg(strHash, strFrame);
}
