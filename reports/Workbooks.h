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

// Title, period, headings, the rows of every vehicle's break search, footer, borders and
// footnotes on the current sheet. A vehicle whose search fails ends the sheet there, without
// footer; false then.
bool WriteTrajBreakSheet(CXLEzAutomation& xl, const std::vector<CGpsRoverInfo*>& aRovers, const CTrajBreakParams& params);
// The same in a new workbook, shown to the user.
bool ShowTrajBreakWorkbook(const std::vector<CGpsRoverInfo*>& aRovers, const CTrajBreakParams& params);
