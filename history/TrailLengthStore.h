#pragma once
// Where a vehicle's trail length lives between runs. It is a choice of this computer, not of the
// account, so it is kept in the local settings (the shell installs the store at start-up) and
// takes no part in the vehicle record or an account merge.

#include <cstdint>
#include <optional>

class ITrailLengthStore
{
public:
    virtual ~ITrailLengthStore() = default;
    // Nothing when no length was kept for the vehicle.
    virtual std::optional<int32_t> GetTrailLength(uint32_t nRoverId) const = 0;
    virtual void SetTrailLength(uint32_t nRoverId, int32_t nLength) = 0;
};

// The installed store, or null (then every vehicle starts with the default length).
ITrailLengthStore* GetTrailLengthStore();
// Not owned; null uninstalls.
void SetTrailLengthStore(ITrailLengthStore* pStore);
