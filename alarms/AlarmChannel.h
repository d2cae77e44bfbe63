#pragma once
// A notification channel of an alarm: where the service sends the alarm's messages (always an
// e-mail address here). It is stored inside the alarm records and sent to the service as the
// channel blob of the account commands that register and delete it; the same blob, in a signed
// account frame, makes the links that switch the channel's e-mails off and on.

#include "core/QelTypes.h"

#include <QString>
#include <cstdint>
#include <memory>

class CQelArchive;
struct CMailConfig;
struct CServiceContext;

class CAlarmChannel
{
public:
    enum : uint32_t { TYPE_EMAIL = 1 };
    // The channel record version the alarm records are written with.
    static constexpr uint32_t c_nRecordVersion = 2;
    // The version word of the service blob.
    static constexpr uint32_t c_nServerVersion = 1;

    CAlarmChannel() = default;
    CAlarmChannel(const CAlarmChannel&) = default;
    CAlarmChannel& operator=(const CAlarmChannel&) = default;

    std::unique_ptr<CAlarmChannel> Clone() const { return std::make_unique<CAlarmChannel>(*this); }

    // The value of the record's length field at version nVersion: the bytes after the field.
    uint32_t GetRecordLength(uint32_t nVersion) const;
    // The channel record at version nVersion, in the archive's direction. Bytes a newer writer
    // put after the known fields are skipped. A record cut short raises CArchiveException.
    void Serialize(CQelArchive& ar, uint32_t nVersion);
    // The service blob with the given owner (the alarm's id); loading also sets nOwnerId.
    void SerializeForServer(CQelArchive& ar, uint32_t& nOwnerId);

    // The two query values of a switch link: strFrame, the hexadecimal account frame of a
    // "save channel" command that carries this channel with its enabled flag set to nFlag
    // (0 off, 1 on), and strHash, the hexadecimal signature of that frame. The channel is left
    // as it was. False (texts empty) while the context's request-signing constant is not set.
    bool MakeSwitchLink(QString& strHash, QString& strFrame, uint32_t nOwnerId, uint32_t nFlag,
                        const CServiceContext& context) const;
    // The same with the signing constant given.
    void MakeSwitchLink(QString& strHash, QString& strFrame, uint32_t nOwnerId, uint32_t nFlag,
                        const QByteArray& signKey) const;
    // "?strHash=...&strIn=..." for the service's switch page.
    static QString FormatSwitchQuery(const QString& strHash, const QString& strFrame);

    // Sends the alarm e-mail of an e-mail channel: the HTML-escaped text and the links that
    // switch this channel's e-mails off and on (owner nOwnerId, the alarm's id). Blocks for the
    // whole SMTP exchange, so never call it from the UI thread. Every failure is logged; TRUE
    // when the server accepted the message. A channel of another type does nothing.
    bool Alarm(const QString& strSubject, const QString& strText, uint32_t nOwnerId, const CMailConfig& config) const;

    uint32_t m_nType = TYPE_EMAIL;
    QString m_strAddress;  // Windows-1251 when stored
    uint32_t m_nEnabled = 0;
    GUID m_guid;

    // A registration or deletion of this channel that reached the service without an answer
    // coming back: whether the service holds the channel is unknown until the command is sent
    // again and answered. Copies carry it, and the channel record keeps it (below), so that it
    // outlives the program's run.
    enum EUnsettled : uint8_t { settled, unsettledAdd, unsettledDelete };
    EUnsettled m_eUnsettled = settled;

    // An unsettled channel's record (version 2 and later) carries after its identifier the tag
    // and the state as two 32-bit words, inside its length: a reader that does not know them
    // skips them as it skips anything a newer writer appended. A settled channel's record is
    // the same as before.
    static constexpr uint32_t c_nUnsettledTag = 0x54534E55;  // "UNST"
    static constexpr uint32_t c_nUnsettledSize = 8;
};
