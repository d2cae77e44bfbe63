#pragma once
// Trail lengths of the vehicles in the local settings: one value per vehicle id under
// "TrailLength" in the profile. Read once when made; each change is written at once.

#include "history/TrailLengthStore.h"

#include <QString>
#include <map>

class CTrailLengthSettings final : public ITrailLengthStore
{
public:
    explicit CTrailLengthSettings(const QString& strProfile);

    std::optional<int32_t> GetTrailLength(uint32_t nRoverId) const override;
    void SetTrailLength(uint32_t nRoverId, int32_t nLength) override;

private:
    QString m_strProfile;
    std::map<uint32_t, int32_t> m_lengths;
};
