#pragma once
// The page objects the web maps hand to their pages, filled from the tracking model. Each is a
// handle made by CJsScript::CreateObject with the page's constructor of the same role:
// "Array", "JsEpoch", "JsRover", "TrajSegment", "TrajMarker"/"JsTrajMarker", "JsCtrlPoint",
// "JsCtrlArea", "JsRoute", "JsGeoPoint", "JsRectArea".
//
// Units on the wire: times are OLE Automation dates of the local time, speeds km/h, distances
// km, positions degrees; colours go twice, `argb` (0xFF000000 | RGB, a negative integer) and
// `color` ("#rrggbb").

#include "ScriptDispatch.h"
#include "core/F2DPointF.h"
#include "overlays/VisGpsRover.h"

class CGpsCtrlPt;
class CGpsCtrlArea;
class CGpsRoute;
struct CMapEpoch;

// The colour of a COLORREF (0x00BBGGRR) as the pages take it.
int32_t ColorToArgb(uint32_t crColor);
QString ColorToText(uint32_t crColor);

class CJsArray : public CJsObj
{
public:
    explicit CJsArray(CJsScript& script) : CJsObj(script.CreateObject("Array")) {}
};

class CJsEpoch : public CJsObj
{
public:
    explicit CJsEpoch(CJsScript& script) : CJsObj(script.CreateObject("JsEpoch")) {}
    void Fill(const CMapEpoch& e);
    // Many epochs as one table (a history): the same properties as Fill, row by row.
    static CJsTable MakeTable(CJsScript& script);
    static void AddRow(CJsTable& table, const CMapEpoch& e);
};

class CJsRover : public CJsObj
{
public:
    // The history-out-of-date flags of the map object, one per web view.
    static constexpr uint16_t c_wOsmFlag = 0x02;
    static constexpr uint16_t c_wYandexFlag = 0x08;

    explicit CJsRover(CJsScript& script) : CJsObj(script.CreateObject("JsRover")) {}
    // Fills the rover for the view whose flag is wViewFlag; the loaded history (thinned to
    // dThinning metres) goes along only while that flag is set. The flag is left set: the
    // caller clears it once the page took the rover. Returns whether the history went along.
    bool Fill(CJsScript& script, const CVisGpsRover& rover, uint16_t wViewFlag, const QString& strState,
              double dThinning);
};

class CJsTrajSegment : public CJsObj
{
public:
    explicit CJsTrajSegment(CJsScript& script) : CJsObj(script.CreateObject("TrajSegment")) {}
    void Fill(const CVisGpsRover& rover, int nIndex);
};

class CJsTrajMarker : public CJsObj
{
public:
    // szConstructor: "TrajMarker" inside a rover, "JsTrajMarker" as showTrajMarker's argument.
    CJsTrajMarker(CJsScript& script, const char* szConstructor) : CJsObj(script.CreateObject(szConstructor)) {}
    void Fill(const CVisGpsRover::CTrajMarker& m);
};

class CJsGeoPoint : public CJsObj
{
public:
    explicit CJsGeoPoint(CJsScript& script) : CJsObj(script.CreateObject("JsGeoPoint")) {}
    void Fill(const CF2DPointF& pt);
};

class CJsCtrlPt : public CJsObj
{
public:
    explicit CJsCtrlPt(CJsScript& script) : CJsObj(script.CreateObject("JsCtrlPoint")) {}
    void Fill(const CGpsCtrlPt& ctrl);
};

class CJsCtrlArea : public CJsObj
{
public:
    explicit CJsCtrlArea(CJsScript& script) : CJsObj(script.CreateObject("JsCtrlArea")) {}
    void Fill(CJsScript& script, const CGpsCtrlArea& area);
};

class CJsRoute : public CJsObj
{
public:
    explicit CJsRoute(CJsScript& script) : CJsObj(script.CreateObject("JsRoute")) {}
    void Fill(CJsScript& script, const CGpsRoute& route);
};

class CJsRectArea : public CJsObj
{
public:
    explicit CJsRectArea(CJsScript& script) : CJsObj(script.CreateObject("JsRectArea")) {}
    // The two corners as given, in that order.
    void SetRect(float lat0, float lon0, float lat1, float lon1);
    // A page's answer (Lat0/Lon0 south-west, Lat1/Lon1 north-east) as x = Lon0, y = Lat0,
    // width and height; zero when it is no such object.
    static CF2DRectF GetRect(const QVariant& value);
};
