#pragma once
// The tree panel's commands on control points, control areas and their sets: adding a point or
// an area to a set, a control's properties, deleting a control, and sorting, renaming and
// deleting a set. Each runs in the command frame (TreeCommandFrame.h); changes reach the map,
// the web maps and, when an alarm uses the control, the service's alarm database.

#include <QPoint>
#include <QVector>

class CGeoMapping;
class CGpsCtrlArea;
class CTreeCommandFrame;

// The area's polygon from map vertices: the geographic vertices through the georeference (the
// map ones without it), and both bounds. An area without vertices has all bounds 0.
void SetCtrlAreaPolygon(CGpsCtrlArea& area, const QVector<QPoint>& vertices, const CGeoMapping* pGeo);

class CCtrlPtCommands
{
public:
    // The frame (and its panel) must outlive the commands.
    explicit CCtrlPtCommands(CTreeCommandFrame& frame) : m_frame(frame) {}

    void OnAddCtrlPt();            // on a set
    void OnAddCtrlArea();          // on a set
    void OnSortCtrlPts();
    void OnDeleteCtrlPtSet();
    void OnCtrlPtSetProperties();
    void OnDeleteCtrlPt();         // points and areas
    void OnCtrlPtProperties();     // points and areas

private:
    // The vector map drawn again at once (what an area page drew while editing goes).
    void RepaintVectorMap();
    // Saved, the web maps told, and the alarm database uploaded when an alarm uses the control.
    void AfterControlEdit(int nControlId);

    CTreeCommandFrame& m_frame;
};
