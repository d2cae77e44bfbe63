#include "GpsNodeKinds.h"

#include "GpsDlg.h"

namespace {

const CGpsKindRow c_empty{0, -1, GPSNODE_NODE, 0, {}};

const CGpsKindRow c_rows[GPSNODE_NODE + 1] = {
    /* FIRM */ {0, POPUP_FIRM, GPSNODE_NODE, KINDF_GROUP, {{32808, "Find trajectory breaks"}}},
    /* ROVER */
    {-1, POPUP_ROVER, GPSNODE_FIRM, KINDF_ROVER,
     {{32793, "Dump rover file content"}, {32795, "Cure rover file"}, {32796, "Dump rover fuel"}}},
    /* CONDITION */ {-1, POPUP_HISTORY, GPSNODE_NODE, 0, {}},
    /* TRAJSEGMENT */ {-1, POPUP_TRAJSEGMENT, GPSNODE_NODE, 0, {{129, "Parse XML file"}}},
    /* TRAJTOTAL */ {0, -1, GPSNODE_NODE, 0, {}},
    /* CTRLPT */ {-1, POPUP_CTRLPT, GPSNODE_CTRLPTSET, KINDF_CONTROL, {}},
    /* CTRLPTSET */ {14, POPUP_CTRLPTSET, GPSNODE_NODE, 0, {}},
    /* CTRLAREA */ {-1, POPUP_CTRLPT, GPSNODE_CTRLPTSET, KINDF_CONTROL, {}},
    /* ALARMSET */ {19, POPUP_ALARMSET, GPSNODE_NODE, 0, {}},
    /* UNKNOWNALARM */ {11, POPUP_ALARM, GPSNODE_NODE, KINDF_ALARM, {}},
    /* AREAALARM */ {11, POPUP_ALARM, GPSNODE_NODE, KINDF_ALARM, {}},
    /* ALARMDB */ {-1, -1, GPSNODE_NODE, 0, {}},
    /* PHONE */ {-1, POPUP_ROVER, GPSNODE_PHONESET, KINDF_ROVER, {}},
    /* PHONESET */ {-1, POPUP_PHONESET, GPSNODE_NODE, KINDF_GROUP, {}},
    /* TEMPERATUREALARM */ {11, POPUP_ALARM, GPSNODE_NODE, KINDF_ALARM, {}},
    /* BUTTONALARM */ {11, POPUP_ALARM, GPSNODE_NODE, KINDF_ALARM, {}},
    /* ROUTE */ {-1, POPUP_ROUTE, GPSNODE_NODE, 0, {}},
    /* ROUTESET */ {-1, POPUP_ROUTESET, GPSNODE_NODE, 0, {}},
    /* NODE */ {-1, -1, GPSNODE_NODE, 0, {}},
};

}  // namespace

const CGpsKindRow& GpsKindRow(int nKind)
{
    return nKind >= 0 && nKind <= int(GPSNODE_NODE) ? c_rows[nKind] : c_empty;
}

const CGpsKindRow& GpsKindRow(const CGpsNode* pNode)
{
    return pNode ? GpsKindRow(int(pNode->m_nKind)) : c_empty;
}
