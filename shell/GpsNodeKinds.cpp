/*
 * Answers two questions about a node from its kind alone: which row of fixed tree properties
 * applies to it, and which id it carries. GpsKindRow for a node takes m_nKind and hands it to the
 * overload for numbers, which indexes c_rows or falls back to c_empty. GpsNodeId uses the same
 * kind to choose the class to cast to. The tables are constant, so the returned references stay
 * valid and need no order of calls.
 */
#include "GpsNodeKinds.h"

#include "GpsDlg.h"

#include "alarms/GpsAlarmSet.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsRoverInfo.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsRoute.h"
#include "trackdb/GpsRouteSet.h"

namespace {

// With no family and GPSNODE_NODE as drop target, a null node or a stray number can't be dragged
// and fails each IsKindOf test.
const CGpsKindRow c_empty{0, -1, GPSNODE_NODE, 0, {}};

// The kind itself is the index, so the rows must keep the order of GpsNodeKind, with NODE last. A
// kind inserted in the enum needs its row at the same place here.
const CGpsKindRow c_rows[GPSNODE_NODE + 1] = {
    /* FIRM */ {0, POPUP_FIRM, GPSNODE_NODE, KINDF_GROUP, {{ECommand::FindTrajBreaks, "Find trajectory breaks"}}},
    /* ROVER */
    {-1, POPUP_ROVER, GPSNODE_FIRM, KINDF_ROVER,
     {{ECommand::DumpRoverFile, "Dump rover file content"},
      {ECommand::CureRoverFile, "Cure rover file"},
      {ECommand::DumpRoverFuel, "Dump rover fuel"}}},
    /* CONDITION */ {-1, POPUP_HISTORY, GPSNODE_NODE, 0, {}},
    /* TRAJSEGMENT */ {-1, POPUP_TRAJSEGMENT, GPSNODE_NODE, 0, {{ECommand::ParseXml, "Parse XML file"}}},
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

// The static casts trust m_nKind: a node whose kind didn't match its class would be read as the
// wrong type.
int64_t GpsNodeId(const CGpsNode* pNode)
{
    if (!pNode)
        return 0;
    switch (pNode->m_nKind)
    {
    case GPSNODE_FIRM:
    case GPSNODE_PHONESET: return static_cast<const CGpsFirmInfo*>(pNode)->m_nID;
    case GPSNODE_ROVER:
    case GPSNODE_PHONE: return static_cast<const CGpsRoverInfo*>(pNode)->m_nID;
    case GPSNODE_CTRLPTSET: return static_cast<const CGpsCtrlPtSet*>(pNode)->m_nID;
    case GPSNODE_ROUTESET: return static_cast<const CGpsRouteSet*>(pNode)->m_nID;
    case GPSNODE_ALARMSET: return static_cast<const CGpsAlarmSet*>(pNode)->m_nID;
    case GPSNODE_CTRLPT:
    case GPSNODE_CTRLAREA: return static_cast<const CGpsAbstractControl*>(pNode)->GetControlId();
    case GPSNODE_ROUTE: return static_cast<const CGpsRoute*>(pNode)->m_nID;
    // Alarms, queries and segments end here, so 0 can't tell two of them apart.
    default: return 0;
    }
}
