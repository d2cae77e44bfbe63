#pragma once
// A route set: the account's routes in the user's order.

#include "trackdb/GpsNodeSet.h"
#include "trackdb/GpsRoute.h"

class CGpsRouteSet : public CGpsNodeSet<CGpsRoute>
{
public:
    static constexpr uint32_t c_dwSchema = 1;

    CGpsRouteSet();

    // Picture 27 of the tree's image list.
    // Kind, check state, id and name; no children.
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pOwner, CGpsNode* pParent) const override;
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;
};
