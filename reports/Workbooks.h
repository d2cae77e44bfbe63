#pragma once
// The workbooks that the tree panel's commands show: a route's polyline and the trajectory
// break search over vehicles' data files.

#include <QString>
#include <vector>

class CGpsRoute;
class CGpsRoverInfo;
class CTrajBreakParams;
class CXLEzAutomation;
class IGpsControlDb;
class QImage;

// The route's sheet in a new workbook, shown to the user. False when it could not be written
// or shown (the user has been told).
bool ShowRouteWorkbook(const CGpsRoute& route, IGpsControlDb* pDb, const QImage* pPicture);

// Title, the period searched ("за все время" for the whole file), headings, the rows of every
// vehicle's break search, footer, borders and footnotes on the current sheet. A vehicle whose
// file fails its check gets the check's text and a row "Damaged" and the next vehicle is
// searched; false then.
bool WriteTrajBreakSheet(CXLEzAutomation& xl, const std::vector<CGpsRoverInfo*>& aRovers, const CTrajBreakParams& params);
// The same in a new workbook, shown to the user.
bool ShowTrajBreakWorkbook(const std::vector<CGpsRoverInfo*>& aRovers, const CTrajBreakParams& params);
