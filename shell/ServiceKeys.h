#pragma once
// Keys and constants that the program shares with the tracking service. They must equal the
// service's own values, so they are configuration of the installation, never part of the source:
// they live in the settings section "ServiceKeys" and stay empty until the installation (or a
// test, or the demo) supplies them. Whoever needs a key asks Require() first and refuses to work
// while it is empty.
//
// Stored form (all values optional):
//   MapKey, PhotoKey, SigningKey   32 hexadecimal digits (16 bytes)
//   Whitening                      "W0,W1": two 32-bit words (decimal or 0x-hex)
//   FileRollingKey                 "initial,M,A": three bytes, M not 0
//   StringRollingKey               "K0,Ms,As": three values below 128, Ms not 0
//   SoapNamespace                  the service namespace URI, ending in "/"
//   UpdateKey                      64 hexadecimal digits: the Ed25519 public key that signs
//                                  program updates (none: program updates are refused)

#include "core/Rc5Crypter.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class QSettings;

enum class EServiceKey
{
    MapKey,            // RC5 key of the map database and the scrambled strings
    PhotoKey,          // RC5 key of the building photos
    Whitening,         // the RC5 layer's whitening words
    FileRollingKey,    // keystream of an enciphered file past its first 64 bytes
    StringRollingKey,  // keystream of the string scramblers
    SigningKey,        // the 16-byte request-signing constant
    SoapNamespace,     // the SOAP service namespace
    UpdateKey,         // the public key of signed program updates
};

class CServiceKeys
{
public:
    static constexpr const char* c_szSection = "ServiceKeys";
    static constexpr int c_nKeyBytes = 16;
    static constexpr int c_nUpdateKeyBytes = 32;

    // The value name in the settings, also used in log lines.
    static const char* GetName(EServiceKey key);

    bool IsEmpty(EServiceKey key) const;
    // TRUE when the key is set; otherwise logs that szUser cannot work without it.
    bool Require(EServiceKey key, const char* szUser) const;

    // Reads the section; a malformed value is logged (never its content) and stays empty.
    void Load(QSettings& settings);
    // The crypters' keys as far as they are set (unset ones stay zero).
    CCipherKeys GetCipherKeys() const;

    QByteArray m_baMapKey;      // 16 bytes or empty
    QByteArray m_baPhotoKey;    // 16 bytes or empty
    QByteArray m_baSigningKey;  // 16 bytes or empty
    bool m_bWhitening = false;  // W0/W1 are set
    uint32_t m_dwWhitening0 = 0;
    uint32_t m_dwWhitening1 = 0;
    bool m_bFileRollingKey = false;
    CRollingKey m_fileRollingKey;
    bool m_bStringRollingKey = false;
    CRollingKey m_stringRollingKey;
    QString m_strSoapNamespace;
    QByteArray m_baUpdateKey;   // 32 bytes or empty
};
