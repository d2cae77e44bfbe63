#pragma once
// A control-point set: the account's controls (points and areas mixed, in the user's order).

#include "core/Colors.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsNodeSet.h"

class CGpsCtrlPtSet : public CGpsNodeSet<CGpsAbstractControl>
{
public:
    static constexpr uint32_t c_dwSchema = 4;

    CGpsCtrlPtSet();

    // Picture 14 of the tree's image list.
    // Kind, check state, id and name; no children (a merge adds them one by one).
    std::unique_ptr<CGpsNode> Clone(IGpsNodeDb* pOwner, CGpsNode* pParent) const override;
    // Points are written first, then areas; so a loaded set lists its points before its areas.
    void Serialize(CQelArchive& ar, IProgress* pProgress, bool bNoFiles) override;

    // The colour of the last child, the editors' default for a new control; 0 when empty.
    COLORREF GetLastColor() const;
};
