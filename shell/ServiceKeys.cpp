/*
 * Loads the keys shared with the service from one settings section and tells callers which of them
 * are usable. Load() clears the object, then takes each value as trimmed text through a strict
 * parser, so a value is either stored whole or left unset. IsEmpty() derives "set" from a byte
 * array's exact size, a flag or a non-empty string, and Require() adds the log line.
 * GetCipherKeys() hands over what is there without checking it, so a caller that needs a key has
 * to ask Require() first.
 */
#include "ServiceKeys.h"

#include "AppProfile.h"
#include "core/Log.h"

#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

namespace {

// Numbers in C notation: decimal or 0x-hex.
bool ParseNumbers(const QString& text, int count, uint32_t maxValue, uint32_t* out)
{
    // Empty parts are kept, so the count must match exactly: with count 3, "1,2,3," gives four
    // parts and is refused, and "1,,3" fails at its empty middle part.
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != count)
        return false;
    for (int i = 0; i < count; ++i)
    {
        bool ok = false;
        // Base 0 lets the prefix choose the base: "0x10" gives 16, "10" gives ten, and a leading
        // zero means octal. The value is read as 64 bits so that one above maxValue is seen before
        // the cast narrows it.
        const qulonglong v = parts[i].trimmed().toULongLong(&ok, 0);
        if (!ok || v > maxValue)
            return false;
        out[i] = uint32_t(v);
    }
    return true;
}

bool ParseKeyBytes(const QString& text, QByteArray& out, int nBytes = CServiceKeys::c_nKeyBytes)
{
    // The pattern has to check length and digits first, because fromHex() skips characters that
    // are not hexadecimal instead of failing. For 16 bytes it demands exactly 32 digits. On a
    // mismatch out is not touched, so a key that was empty stays empty.
    const QRegularExpression re(QStringLiteral("^[0-9A-Fa-f]{%1}$").arg(2 * nBytes));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch())
        return false;
    out = QByteArray::fromHex(t.toLatin1());
    return true;
}

bool ParseRollingKey(const QString& text, uint32_t maxValue, CRollingKey& out)
{
    uint32_t v[3];
    // The order in the text is initial, modulus, addend: "5,7,3" gives nInitial 5, nModulus 7,
    // nAddend 3. Callers pass a maxValue of at most 255, so the casts to a byte below lose
    // nothing. out is written only after all three values have passed.
    if (!ParseNumbers(text, 3, maxValue, v) || v[1] == 0)  // the modulus divides
        return false;
    out.nInitial = uint8_t(v[0]);
    out.nModulus = uint8_t(v[1]);
    out.nAddend = uint8_t(v[2]);
    return true;
}

}  // namespace

const char* CServiceKeys::GetName(EServiceKey key)
{
    // These strings are the stored value names as well as log text; changing one makes Load() miss
    // the values already saved under it.
    switch (key)
    {
    case EServiceKey::MapKey: return "MapKey";
    case EServiceKey::PhotoKey: return "PhotoKey";
    case EServiceKey::Whitening: return "Whitening";
    case EServiceKey::FileRollingKey: return "FileRollingKey";
    case EServiceKey::StringRollingKey: return "StringRollingKey";
    case EServiceKey::SigningKey: return "SigningKey";
    case EServiceKey::SoapNamespace: return "SoapNamespace";
    case EServiceKey::UpdateKey: return "UpdateKey";
    }
    return "?";
}

bool CServiceKeys::IsEmpty(EServiceKey key) const
{
    switch (key)
    {
    case EServiceKey::MapKey: return m_baMapKey.size() != c_nKeyBytes;
    case EServiceKey::PhotoKey: return m_baPhotoKey.size() != c_nKeyBytes;
    case EServiceKey::Whitening: return !m_bWhitening;
    case EServiceKey::FileRollingKey: return !m_bFileRollingKey;
    case EServiceKey::StringRollingKey: return !m_bStringRollingKey;
    case EServiceKey::SigningKey: return m_baSigningKey.size() != c_nKeyBytes;
    case EServiceKey::SoapNamespace: return m_strSoapNamespace.isEmpty();
    case EServiceKey::UpdateKey: return m_baUpdateKey.size() != c_nUpdateKeyBytes;
    }
    // A value outside the enumeration counts as empty, so Require() refuses it.
    return true;
}

bool CServiceKeys::Require(EServiceKey key, const char* szUser) const
{
    if (!IsEmpty(key))
        return true;
    LogMessage("%s: the service key %s/%s is not configured\n", szUser, c_szSection, GetName(key));
    return false;
}

// The reset at the start makes a reload exact: a key since removed from the settings does not
// survive from the earlier load. There is no early return between beginGroup() and endGroup(),
// since the caller's settings object would otherwise be left inside the group.
void CServiceKeys::Load(QSettings& settings)
{
    *this = CServiceKeys();
    settings.beginGroup(QLatin1String(c_szSection));
    // Empty text means "not set" and is passed over silently below; only text that is present and
    // fails to parse is logged.
    auto text = [&](EServiceKey key) { return GetProfileText(settings, QLatin1String(GetName(key))).trimmed(); };
    auto malformed = [](EServiceKey key) {
        LogMessage("The service key %s/%s is malformed and is ignored\n", c_szSection, GetName(key));
    };

    const struct { EServiceKey key; QByteArray* pOut; } byteKeys[] = {
        {EServiceKey::MapKey, &m_baMapKey},
        {EServiceKey::PhotoKey, &m_baPhotoKey},
        {EServiceKey::SigningKey, &m_baSigningKey},
    };
    for (const auto& k : byteKeys)
    {
        const QString t = text(k.key);
        if (!t.isEmpty() && !ParseKeyBytes(t, *k.pOut))
            malformed(k.key);
    }

    QString t = text(EServiceKey::Whitening);
    if (!t.isEmpty())
    {
        uint32_t w[2];
        // Zero is a legal whitening word, so a separate flag records that the pair is set. The
        // words go through a local array because ParseNumbers() may have written the first one
        // before failing on the second.
        m_bWhitening = ParseNumbers(t, 2, 0xFFFFFFFFu, w);
        if (m_bWhitening)
        {
            m_dwWhitening0 = w[0];
            m_dwWhitening1 = w[1];
        }
        else
            malformed(EServiceKey::Whitening);
    }

    t = text(EServiceKey::FileRollingKey);
    // The assignment inside the condition is intended: it stores the parser's result as the flag
    // and tests it at once. Empty text short-circuits, leaving the flag false from the reset.
    if (!t.isEmpty() && !(m_bFileRollingKey = ParseRollingKey(t, 255, m_fileRollingKey)))
        malformed(EServiceKey::FileRollingKey);

    // Every value of the string keystream must stay below 128.
    t = text(EServiceKey::StringRollingKey);
    if (!t.isEmpty() && !(m_bStringRollingKey = ParseRollingKey(t, 127, m_stringRollingKey)))
        malformed(EServiceKey::StringRollingKey);

    // Taken as it stands; no check is made for the closing "/".
    m_strSoapNamespace = text(EServiceKey::SoapNamespace);

    t = text(EServiceKey::UpdateKey);
    if (!t.isEmpty() && !ParseKeyBytes(t, m_baUpdateKey, c_nUpdateKeyBytes))
        malformed(EServiceKey::UpdateKey);
    settings.endGroup();
}

CCipherKeys CServiceKeys::GetCipherKeys() const
{
    CCipherKeys keys;
    auto copyKey = [](const QByteArray& from, std::array<uint8_t, 16>& to) {
        // The size test keeps the copy within the 16-byte array and leaves the target at its
        // initial value when the key is unset.
        if (from.size() == c_nKeyBytes)
            std::copy(from.begin(), from.end(), to.begin());
    };
    copyKey(m_baMapKey, keys.defaultKey);
    copyKey(m_baPhotoKey, keys.photoKey);
    keys.nWhitening0 = m_dwWhitening0;
    keys.nWhitening1 = m_dwWhitening1;
    keys.fileKey = m_fileRollingKey;
    keys.stringKey = m_stringRollingKey;
    return keys;
}
