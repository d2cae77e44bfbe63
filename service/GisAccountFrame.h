#pragma once
// The request and answer frame of the account operations, with its command codes, and the
// client record that travels inside account frames.

#include "core/QelTypes.h"
#include "core/Time32.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class CQelArchive;

enum GisAccountCommand : uint32_t {
    GIS_CMD_CREATE_ACCOUNT = 1,
    GIS_CMD_LOAD_ACCOUNT = 2,
    GIS_CMD_SAVE_ACCOUNT = 3,
    GIS_CMD_GET_ACCOUNT_VERSION = 5,
    GIS_CMD_LOAD_ROVER_PARAMS = 6,
    GIS_CMD_SAVE_ALARM_DB = 8,
    GIS_CMD_NEW_ALARM_ADDRESS = 10,
    GIS_CMD_SAVE_ALARM_ADDRESS = 11,
    GIS_CMD_DELETE_ALARM_ADDRESS = 12,
    GIS_CMD_SET_ROVER_INFO = 14,
    GIS_CMD_LOAD_CLIENT_INFO = 15,
    GIS_CMD_SET_CLIENT_INFO = 16,
    GIS_CMD_GET_TRACKER_INFO = 17,
    GIS_CMD_SEND_TRACKER_COMMAND = 18,
};

class CGisAccountFrame
{
public:
    enum { c_nVersion = 2 };
    // A stamp field of this value announces that the stamp follows in the next 4 bytes.
    static constexpr uint32_t c_dwStampEscape = 0x8000000A;

    CGisAccountFrame();

    // Writes version 2. Reads versions 1 and up; the identifier only from version 2. A blob
    // length of 0 or below (as a signed number) means no blob; a longer one than the bytes
    // left raises CArchiveException.
    void Serialize(CQelArchive& ar);

    bool HasBlob() const { return !m_blob.isEmpty(); }

    uint32_t m_dwCommand = 0;
    uint32_t m_dwParameter = 0;
    QString m_strAccount;
    QString m_strSecondText;
    uint32_t m_dwCheck = 0;
    uint32_t m_dwResult = 0;
    QString m_strMessage;
    CTime32 m_timeStamp;
    QByteArray m_blob;
    GUID m_guid;
};

// One client of the account.
class CBaseClientInfo
{
public:
    // The record version does not change the layout.
    void Serialize(CQelArchive& ar, uint32_t dwVersion = 2);

    uint32_t m_dwId = 0;
    uint32_t m_dwFlags = 0;
    QString m_strName;
    QString m_strComment;
    QString m_strMessage;
};
