#include "history/GpsPhoneInfo.h"

// Icons, item placement, the data file's extension and the map object follow the kind in
// the vehicle's operations.
CGpsPhoneInfo::CGpsPhoneInfo()
{
    m_nKind = GPSNODE_PHONE;
}

std::unique_ptr<CGpsNode> CGpsPhoneInfo::Clone(IGpsNodeDb*, CGpsNode* pParent) const
{
    auto p = std::make_unique<CGpsPhoneInfo>();
    *p = *this;
    p->m_pParent = pParent;
    return p;
}
