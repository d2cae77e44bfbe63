/*
 * Serves trail lengths from a map that is filled once from the profile. A change goes to the map
 * first and then to the file, so if the write fails the new length still holds until the program
 * ends.
 */
#include "shell/TrailLengthSettings.h"

#include "core/IniFile.h"
#include "core/Log.h"

#include <QSettings>

namespace
{
const QString c_strSection = QStringLiteral("TrailLength");
}

CTrailLengthSettings::CTrailLengthSettings(const QString& strProfile) : m_strProfile(strProfile)
{
    QSettings s(strProfile, QSettings::IniFormat);
    s.beginGroup(c_strSection);
    for (const QString& key : s.childKeys())
    {
        bool bId = false, bLength = false;
        // The key and the value must both be whole numbers: "12=500" is kept, while "abc=500" and
        // "12=-1" are logged and skipped.
        const uint32_t nId = key.toUInt(&bId);
        const int nLength = s.value(key).toString().toInt(&bLength);
        // A value spoilt by hand is ignored: the vehicle gets the default length.
        if (bId && bLength && nLength >= 0)
            m_lengths[nId] = nLength;
        else
            LogMessage("Trail length %s=%s in %s ignored\n", qUtf8Printable(key), qUtf8Printable(s.value(key).toString()),
                       qUtf8Printable(strProfile));
    }
}

std::optional<int32_t> CTrailLengthSettings::GetTrailLength(uint32_t nRoverId) const
{
    // An absent id gives nullopt, which differs from a stored length of 0.
    const auto it = m_lengths.find(nRoverId);
    if (it == m_lengths.end())
        return std::nullopt;
    return it->second;
}

void CTrailLengthSettings::SetTrailLength(uint32_t nRoverId, int32_t nLength)
{
    m_lengths[nRoverId] = nLength;
    QString strError;
    // The slash makes a group key: id 12 is written as "TrailLength/12", which is where the
    // constructor's beginGroup() finds it.
    if (!EditIniFile(m_strProfile,
                     [&](QSettings& s) { s.setValue(c_strSection + QLatin1Char('/') + QString::number(nRoverId), nLength); },
                     &strError))
        LogMessage("Trail length of %u not kept: %s\n", nRoverId, qUtf8Printable(strError));
}
