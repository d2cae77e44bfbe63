/*
 * Lets the user compose a route from the database's control points, fetches its road geometry from
 * an OSRM server and turns the result into a route object. A click in the tree marks an item, the
 * buttons edit the list, and the list's first cells carry the ids and coordinates that the build
 * and the OK read back. A build makes the URL, fetches and parses in turn, and m_values gets the
 * geometry and length after the last step has succeeded. RunRouteSheet sets the database and
 * server before the sheet opens and copies the values into a route after OK.
 */
#include "dialogs/RoutePtsPg.h"

#include "core/GeoMapping.h"
#include "core/Log.h"
#include "service/HttpTransfer.h"
#include "service/WebMethod.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsCtrlPt.h"
#include "trackdb/GpsCtrlPtSet.h"
#include "trackdb/GpsDb.h"
#include "trackdb/GpsRoute.h"
#include "ui/ListHelpers.h"
#include "ui/ProgressWnd.h"
#include "ui/TreeCursor.h"
#include "ui/WaitCursor.h"

#include <QComboBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace {

const char c_szPrefix[] = "CRoutePtsPg::gerOsrmRoute : ";

// The control point's id on its tree item and on the list's first cell; 0: not a point.
constexpr int c_nIdRole = Qt::UserRole + 0x300;
// Longitude and latitude as doubles, beside the id. The build takes the stops from these values,
// not from the rounded text in the list's columns.
constexpr int c_nLonRole = Qt::UserRole + 0x301;
constexpr int c_nLatRole = Qt::UserRole + 0x302;

// Display text for the list: 12.3456789 becomes "12.34568".
QString Coord(float f)
{
    return QString::asprintf("%.5f", double(f));
}

}  // namespace

// Joins the stops in travel order, each as longitude then latitude, with semicolons between them.
// The points (10.5, 50.25) and (11, 51) give "10.500000,50.250000;11.000000,51.000000" after the
// path's prefix.
QString MakeOsrmRouteUrl(const QString& strServer, const std::vector<CF2DPointF>& aPoints)
{
    // QString::asprintf formats in the C locale whatever the user's locale is.
    QString path = QStringLiteral("/route/v1/car/");
    for (size_t i = 0; i < aPoints.size(); ++i)
    {
        if (i)
            path += u';';
        path += QString::asprintf("%.6f,%.6f", double(aPoints[i].x), double(aPoints[i].y));
    }
    // ReadOsrmAnswer depends on geometries=geojson: it expects the geometry as an object with a
    // coordinates array, not as OSRM's encoded polyline string. overview=full asks for the
    // detailed line instead of a simplified one.
    return MakeServerUrl(strServer, path) + QStringLiteral("?overview=full&geometries=geojson&steps=true");
}

// Takes the line of the first route in the answer. On true aPoints holds at least one (longitude,
// latitude) point; on false it is empty and strError says why. Failures inside the JSON library
// arrive as exceptions and are turned into the same false result, so callers need no try block of
// their own.
bool ReadOsrmAnswer(const QByteArray& text, std::vector<CF2DPointF>& aPoints, QString& strError)
{
    using nlohmann::json;
    aPoints.clear();
    try
    {
        const json root = json::parse(text.constData(), text.constData() + text.size());
        if (!root.is_object())
        {
            strError = QStringLiteral("the answer is not an object");
            return false;
        }
        const auto code = root.find("code");
        // The service's own verdict is checked before the routes, so that a refusal is reported
        // with its code and message rather than as a missing route. The code is dumped as JSON, so
        // it may be of another type than string and still be shown.
        if (code == root.end() || !code->is_string() || code->get<std::string>() != "Ok")
        {
            const auto message = root.find("message");
            strError = QStringLiteral("the service answered %1: %2")
                           .arg(code != root.end() ? QString::fromStdString(code->dump()) : QStringLiteral("no code"),
                                message != root.end() && message->is_string()
                                    ? QString::fromStdString(message->get<std::string>())
                                    : QString());
            return false;
        }
        const auto routes = root.find("routes");
        if (routes == root.end() || !routes->is_array() || routes->empty())
        {
            strError = QStringLiteral("no route in the answer");
            return false;
        }
        // .at() and get<>() throw json's type errors for values of another type.
        const json& coords = routes->at(0).at("geometry").at("coordinates");
        if (!coords.is_array() || coords.empty())
        {
            strError = QStringLiteral("no coordinates in the answer");
            return false;
        }
        aPoints.reserve(coords.size());
        for (const json& c : coords)
        {
            // The order of the tests matters: indexing a const json array past its end is
            // undefined, so the size is checked before c[0] and c[1]. A third number, such as a
            // height, is accepted and ignored. One bad element rejects the whole line, including
            // the points already read.
            if (!c.is_array() || c.size() < 2 || !c[0].is_number() || !c[1].is_number())
            {
                strError = QStringLiteral("a coordinate is not a pair of numbers: %1").arg(QString::fromStdString(c.dump()).left(80));
                aPoints.clear();
                return false;
            }
            aPoints.emplace_back(float(c[0].get<double>()), float(c[1].get<double>()));
        }
        return true;
    }
    catch (const json::exception& e)
    {
        strError = QStringLiteral("can't parse JSON responce %1").arg(QString::fromUtf8(e.what()));
        aPoints.clear();
        return false;
    }
}

// ---------------------------------------------------------------------------------------------

CRoutePtsPg::CRoutePtsPg() : CPropertyPage(QStringLiteral("Маршрут"))
{
    m_pTree = new CTreeCtrlEx(this);
    m_pTree->setObjectName(QStringLiteral("tree"));
    m_pTree->setHeaderHidden(true);
    m_pList = new QTableWidget(this);
    m_pList->setObjectName(QStringLiteral("list"));
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    m_pList->setShowGrid(false);
    // The minimum sizes keep both panes usable; width beyond them is shared by the grid's column
    // stretches, one part to the tree and two to the list.
    m_pTree->setMinimumSize(220, 260);
    m_pList->setMinimumSize(340, 260);
    m_pNameEdit = new QLineEdit(this);
    m_pNameEdit->setObjectName(QStringLiteral("name"));
    m_pService = new QComboBox(this);
    m_pService->setObjectName(QStringLiteral("service"));
    auto button = [this](const char* szName, const QString& text) {
        auto* p = new QPushButton(text, this);
        p->setObjectName(QString::fromLatin1(szName));
        return p;
    };
    m_pAddButton = button("add", QStringLiteral(">>"));
    m_pRemoveButton = button("remove", QStringLiteral("<<"));
    m_pUpButton = button("up", QStringLiteral("Вверх"));
    m_pDownButton = button("down", QStringLiteral("Вниз"));
    m_pBuildButton = button("build", QStringLiteral("Построить маршрут"));
    m_pLengthLabel = new QLabel(this);
    m_pLengthLabel->setObjectName(QStringLiteral("length"));

    auto* pLayout = new QVBoxLayout(this);
    auto* pNameRow = new QHBoxLayout;
    pNameRow->addWidget(new QLabel(QStringLiteral("Название"), this));
    pNameRow->addWidget(m_pNameEdit, 1);
    pLayout->addLayout(pNameRow);
    auto* pGrid = new QGridLayout;
    pGrid->addWidget(new QLabel(QStringLiteral("Существующие котрольные точки"), this), 0, 0);
    pGrid->addWidget(new QLabel(QStringLiteral("Контрольные точки маршрута"), this), 0, 2);
    pGrid->addWidget(m_pTree, 1, 0);
    auto* pButtons = new QVBoxLayout;
    pButtons->addStretch();
    for (QPushButton* p : {m_pAddButton, m_pRemoveButton, m_pUpButton, m_pDownButton})
        pButtons->addWidget(p);
    pButtons->addStretch();
    pGrid->addLayout(pButtons, 1, 1);
    pGrid->addWidget(m_pList, 1, 2);
    pGrid->setColumnStretch(0, 1);
    pGrid->setColumnStretch(2, 2);
    pLayout->addLayout(pGrid, 1);
    auto* pServiceRow = new QHBoxLayout;
    pServiceRow->addWidget(new QLabel(QStringLiteral("Сервис"), this));
    pServiceRow->addWidget(m_pService);
    pServiceRow->addWidget(m_pBuildButton);
    pServiceRow->addWidget(m_pLengthLabel, 1);
    pLayout->addLayout(pServiceRow);

    // Mouse presses in an item view are delivered to its viewport, so a filter on the tree widget
    // itself would not see them.
    m_pTree->viewport()->installEventFilter(this);
    connect(m_pAddButton, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_pRemoveButton, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_pUpButton, &QPushButton::clicked, this, [this] { OnUp(); });
    connect(m_pDownButton, &QPushButton::clicked, this, [this] { OnDown(); });
    connect(m_pBuildButton, &QPushButton::clicked, this, [this] { OnBuild(); });
}

CRoutePtsPg::~CRoutePtsPg() = default;

// Rebuilds the tree, the list and the service box from m_values and the database. The list is
// emptied down to its columns first, so running this again does not double them.
bool CRoutePtsPg::OnInitDialog()
{
    m_pTree->SetImageList(MakeNodeImages(), TVSIL_NORMAL);
    FillTree();

    m_pList->clear();
    m_pList->setRowCount(0);
    m_pList->setColumnCount(0);
    InsertListColumn(m_pList, QStringLiteral("Название контрольной точки"), 0);
    InsertListColumn(m_pList, QStringLiteral("Долгота"), 1);
    InsertListColumn(m_pList, QStringLiteral("Широта"), 2);

    // Ids of control points deleted since are left out (and dropped on OK).
    for (int32_t nId : m_values.aControlIds)
        if (const CGpsCtrlPt* pPt = m_pGpsDb ? m_pGpsDb->FindCtrlPt(nId) : nullptr)
            AppendRow(pPt->m_nID, pPt->m_strName, pPt->m_ptCentre.x, pPt->m_ptCentre.y);
    if (m_pList->rowCount() > 0)
        m_pList->resizeColumnsToContents();

    m_pService->clear();
    // The item's data is the service number that OnBuild tests; 0 stands for OSRM.
    m_pService->addItem(QStringLiteral("OSRM"), 0);
    m_pService->setCurrentIndex(0);

    const bool bResult = CPropertyPage::OnInitDialog();
    // NaN means that no length is known, and the label then stays as it was. The value is in
    // metres: 12345 is shown as 12.3 km.
    if (!std::isnan(m_values.dLength))
        m_pLengthLabel->setText(QString::asprintf("Длина маршрута %.1f км", m_values.dLength / 1000.0));
    return bResult;
}

void CRoutePtsPg::FillTree()
{
    m_pTree->DeleteAllItems();
    // DeleteAllItems destroys the items, so the remembered click must not outlive them.
    m_hClicked = nullptr;
    CTreeCursor root = m_pTree->InsertItem(QStringLiteral("Все группы КТ"), 0, 0);
    if (m_pGpsDb)
    {
        for (const auto& pSet : m_pGpsDb->GetCtrlPtSets())
        {
            CTreeCursor set = root.AddChild(pSet->GetName());
            for (int i = 0; i < pSet->GetChildCount(); ++i)
            {
                const CGpsNode* pNode = pSet->GetChild(i);
                // Areas are not offered.
                if (pNode->m_nKind != GPSNODE_CTRLPT)
                    continue;
                const auto* pPt = static_cast<const CGpsCtrlPt*>(pNode);
                CTreeCursor item = set.AddChild(pPt->GetName(), 1);
                // Only control points get an id. The root and the set items have no such data,
                // which reads back as 0, and OnAdd uses that to ignore clicks on them.
                item.GetItem()->setData(0, c_nIdRole, pPt->m_nID);
                item.GetItem()->setData(0, c_nLonRole, double(pPt->m_ptCentre.x));
                item.GetItem()->setData(0, c_nLatRole, double(pPt->m_ptCentre.y));
            }
            set.Expand(true);
        }
    }
    root.Expand(true);
}

// Walks the whole tree and returns the first item with this id, or null. The id has to be nonzero:
// the root carries none and reads as 0, so a search for 0 would return it.
QTreeWidgetItem* CRoutePtsPg::FindTreeItem(int32_t nCtrlId) const
{
    for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
        if ((*it)->data(0, c_nIdRole).toInt() == nCtrlId)
            return *it;
    return nullptr;
}

// The ids in list order, which is the order of the stops along the route. Each row needs an item
// in column 0; AppendRow provides it.
std::vector<int32_t> CRoutePtsPg::GetListIds() const
{
    std::vector<int32_t> aIds;
    for (int r = 0; r < m_pList->rowCount(); ++r)
        aIds.push_back(m_pList->item(r, 0)->data(c_nIdRole).toInt());
    return aIds;
}

// Adds a row at the end. The three texts are for the eye; the id and the coordinates go onto the
// first cell, where GetListIds and gerOsrmRoute look for them. Storing the floats as doubles loses
// nothing when they are cast back.
void CRoutePtsPg::AppendRow(int32_t nId, const QString& strName, float fLon, float fLat)
{
    const int r = SetListItem(m_pList, m_pList->rowCount(), 0, strName);
    SetListItem(m_pList, r, 1, Coord(fLon));
    SetListItem(m_pList, r, 2, Coord(fLat));
    QTableWidgetItem* pItem = m_pList->item(r, 0);
    pItem->setData(c_nIdRole, nId);
    pItem->setData(c_nLonRole, double(fLon));
    pItem->setData(c_nLatRole, double(fLat));
}

void CRoutePtsPg::DoDataExchange(CDataExchange* pDX)
{
    DDX_Text(pDX, m_pNameEdit, m_values.strName);
}

// Remembers the item for OnAdd and passes the event on, so the tree still handles the press
// itself. A click on empty space clears the memory, and the add button then adds nothing.
bool CRoutePtsPg::eventFilter(QObject* pWatched, QEvent* pEvent)
{
    if (pWatched == m_pTree->viewport() && pEvent->type() == QEvent::MouseButtonPress)
    {
        // The item under the last click, or none for a click on empty space.
        const QPoint pt = static_cast<QMouseEvent*>(pEvent)->position().toPoint();
        m_hClicked = m_pTree->HitTest(pt).GetItem();
    }
    return CPropertyPage::eventFilter(pWatched, pEvent);
}

// Every selected cell is reported as an item of its own, so one selected row comes back several
// times. The lowest row number is returned, or -1 if nothing is selected.
int CRoutePtsPg::SelectedRow() const
{
    const QList<QTableWidgetItem*> selected = m_pList->selectedItems();
    int nRow = -1;
    for (const QTableWidgetItem* p : selected)
        if (nRow < 0 || p->row() < nRow)
            nRow = p->row();
    return nRow;
}

// Names the route after its first and last stops when nAutoName is set: rows A, B, C give "A - C",
// a single row A gives "A", and an empty list gives an empty name. The edit box is set together
// with m_values because DoDataExchange ties the two. With nAutoName at 0 the typed name stays.
void CRoutePtsPg::AutoName()
{
    if (!m_values.nAutoName)
        return;
    QString strName;
    const int n = m_pList->rowCount();
    if (n > 0)
        strName = m_pList->item(0, 0)->text();
    if (n > 1)
        strName += QStringLiteral(" - ") + m_pList->item(n - 1, 0)->text();
    m_values.strName = strName;
    m_pNameEdit->setText(strName);
}

// Appends the clicked control point unless its id is already in the list, so this button cannot
// put the same stop in twice.
void CRoutePtsPg::OnAdd()
{
    if (m_hClicked && !m_pTree->indexFromItem(m_hClicked).isValid())
        m_hClicked = nullptr;
    const int32_t nId = m_hClicked ? m_hClicked->data(0, c_nIdRole).toInt() : 0;
    if (nId != 0)
    {
        const std::vector<int32_t> aIds = GetListIds();
        if (std::find(aIds.begin(), aIds.end(), nId) == aIds.end())
            AppendRow(nId, m_hClicked->text(0), float(m_hClicked->data(0, c_nLonRole).toDouble()),
                      float(m_hClicked->data(0, c_nLatRole).toDouble()));
    }
    AutoName();
}

void CRoutePtsPg::OnRemove()
{
    const int r = SelectedRow();
    if (r >= 0)
        m_pList->removeRow(r);
    AutoName();
}

// Exchanges whole cell items, so the id and coordinates on the first cell travel with the texts.
// Both items are taken out first because QTableWidget refuses an item that still belongs to a
// table. Row b is selected afterwards: the moved point stays selected, and repeated clicks on a
// move button carry it further.
void CRoutePtsPg::SwapRows(int a, int b)
{
    for (int c = 0; c < m_pList->columnCount(); ++c)
    {
        QTableWidgetItem* pA = m_pList->takeItem(a, c);
        QTableWidgetItem* pB = m_pList->takeItem(b, c);
        m_pList->setItem(a, c, pB);
        m_pList->setItem(b, c, pA);
    }
    m_pList->selectRow(b);
}

void CRoutePtsPg::OnUp()
{
    const int r = SelectedRow();
    // Neither the top row (0) nor a missing selection (-1) moves. With row 2 selected, rows 2 and
    // 1 change places and row 1 becomes the selected one.
    if (r > 0)
        SwapRows(r, r - 1);
    AutoName();
}

void CRoutePtsPg::OnDown()
{
    const int r = SelectedRow();
    if (r >= 0 && r + 1 < m_pList->rowCount())
        SwapRows(r, r + 1);
    AutoName();
}

// Checks the service and the number of stops, then runs the request. A failure brings up a message
// pointing to the log, but a build the user cancelled ends silently.
void CRoutePtsPg::OnBuild()
{
    if (m_pService->currentIndex() < 0)
    {
        ShowMessageBox(QStringLiteral("Не выбран сервис маршрутизации"), MB_OK, this);
        return;
    }
    if (m_pService->currentData().toInt() != 0)
        return;
    if (m_pList->rowCount() < 2)
    {
        ShowMessageBox(QStringLiteral("Недостаточно контрольных точек маршрута"), MB_OK, this);
        return;
    }
    if (!gerOsrmRoute())
    {
        if (!m_bCancelled)
            ShowMessageBox(QStringLiteral("Построить маршрут не удалось. Детали в лог-файле"), MB_OK, this);
        return;
    }
    m_pLengthLabel->setText(QString::asprintf("Маршрут построен. Длина маршрута %.1f км",
                                              std::isnan(m_values.dLength) ? 0.0 : m_values.dLength / 1000.0));
}

// Downloads strUrl on a worker thread while this thread keeps the progress window alive, and
// returns when the worker has ended. On true body holds the answer; on false strError holds the
// transfer's error and body is untouched. bNothingReceived and m_bCancelled are set either way.
bool CRoutePtsPg::Fetch(const CWebSession& session, const QString& strUrl, QByteArray& body, QString& strError,
                        bool& bNothingReceived)
{
    std::atomic<bool> bStop{false};
    std::atomic<bool> bDone{false};
    std::atomic<int64_t> nReceived{0};
    CHttpTransfer transfer(session, &bStop);
    transfer.m_nStallTimeoutMs = m_nStallTimeoutMs;
    transfer.m_nTotalTimeoutMs = m_nTotalTimeoutMs;
    transfer.m_fnProgress = [&nReceived](int64_t n) { nReceived = n; };
    // Public servers move their plain HTTP addresses to HTTPS.
    transfer.m_nMaxRedirects = 3;
    bool bResult = false;
    QByteArray data;
    QString error;
    const int64_t nMax = m_nMaxAnswerBytes;
    // The worker writes to this function's locals by reference, so the join below has to come
    // before any return. bDone is set last: when the loop sees it, the result, data and error are
    // complete.
    std::thread worker([&] {
        bResult = transfer.GetText(strUrl, data, error, nMax);
        bDone = true;
    });

    // The window pumps the UI while the worker waits for the server; its Cancel and Esc set the
    // transfer's stop flag, which ends it within a tenth of a second.
    {
        CProgressWnd progress(GetSheet() ? static_cast<QWidget*>(GetSheet()) : this, QStringLiteral("Построение маршрута"));
        progress.SetText("Запрос маршрута у сервиса OSRM");
        // The sheet takes no input meanwhile (its OK or Esc would end it under the request).
        if (QWidget* pWnd = progress.GetWindow())
        {
            // Qt ignores a change of modality on a visible window, so it is hidden first and shown
            // again.
            pWnd->hide();
            pWnd->setWindowModality(Qt::ApplicationModal);
            pWnd->show();
            pWnd->activateWindow();
        }
        QEventLoop loop;
        QTimer timer;
        // Every 20 ms this pumps the progress window, hands a Cancel over to the transfer and
        // looks for the end of the worker. Cancel alone does not leave the loop; that waits for
        // bDone, so the window stays up until the transfer has really stopped.
        QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
            progress.PeekAndPump(true);
            if (progress.Cancelled())
                bStop = true;
            if (bDone)
                loop.quit();
        });
        timer.start(20);
        loop.exec();
        progress.DestroyWindow();
    }
    worker.join();
    // A cancelled progress window raises the main window; the sheet goes on in front of it.
    if (QWidget* pSheet = window(); pSheet && pSheet->isVisible())
    {
        pSheet->raise();
        pSheet->activateWindow();
    }
    // Both conditions are needed: a Cancel that came too late to stop the transfer does not count
    // as a cancelled build, and its result is still used.
    m_bCancelled = bStop && transfer.WasStopped();
    // No bytes and no HTTP status together mean that the server was not reached; the caller words
    // its log line by this.
    bNothingReceived = nReceived == 0 && transfer.GetHttpStatus() == 0;
    if (!bResult)
    {
        strError = error;
        return false;
    }
    body = std::move(data);
    return true;
}

// Builds the geometry for the stops now in the list. On false the points and length in m_values
// are those of the last successful build or of the opened route, since they are replaced at the
// very end.
bool CRoutePtsPg::gerOsrmRoute()
{
    // Cleared before the early returns, so that a cancel from an earlier build cannot silence
    // OnBuild's message for this one.
    m_bCancelled = false;
    std::vector<CF2DPointF> aStops;
    for (int r = 0; r < m_pList->rowCount(); ++r)
        aStops.emplace_back(float(m_pList->item(r, 0)->data(c_nLonRole).toDouble()),
                            float(m_pList->item(r, 0)->data(c_nLatRole).toDouble()));
    if (aStops.size() < 2 || !m_pGpsDb)
        return false;
    CWebSession session;
    QByteArray cookie;
    if (!m_pGpsDb->CopyInetSession(session, cookie))
    {
        LogMessage("%sno internet session\n", c_szPrefix);
        return false;
    }
    if (m_strServer.trimmed().isEmpty())
    {
        LogMessage("%sno routing server is configured\n", c_szPrefix);
        return false;
    }
    const CGeoMapping* pGeo = m_pGpsDb->GetGeoMapping();
    if (!pGeo)
    {
        LogMessage("%sno georeference\n", c_szPrefix);
        return false;
    }
    // The session's proxy and agent; its credentials go only to libcurl's proxy options.
    const QString strUrl = MakeOsrmRouteUrl(m_strServer.trimmed(), aStops);

    QByteArray body;
    QString strError;
    bool bNothingReceived = false;
    {
        CWaitCursor wait;
        if (!Fetch(session, strUrl, body, strError, bNothingReceived))
        {
            if (m_bCancelled)
                LogMessage("%scancelled: %s\n", c_szPrefix, qUtf8Printable(strUrl));
            else if (bNothingReceived)
                LogMessage("%s Cannop open URL %s\n", c_szPrefix, qUtf8Printable(strUrl));
            else
                LogMessage("%s\n", qUtf8Printable(strError.left(512)));
            return false;
        }
    }

    std::vector<CF2DPointF> aPoints;
    if (!ReadOsrmAnswer(body, aPoints, strError))
    {
        LogMessage("%s%s\n", c_szPrefix, qUtf8Printable(strError.left(512)));
        return false;
    }
    std::vector<QPoint> aMap;
    // One map point per geographic point, in the same order; the two arrays are handed on as a
    // pair.
    aMap.reserve(aPoints.size());
    for (const CF2DPointF& pt : aPoints)
        aMap.push_back(pGeo->GeoToMap(pt.x, pt.y));
    // The length as the route will compute it from these points.
    CGpsRoute scratch;
    // The scratch route has to read both arrays before they are moved into m_values below.
    scratch.SetPolyline(aPoints, aMap);
    m_values.dLength = scratch.GetLength();
    m_values.aGeoPoints = std::move(aPoints);
    m_values.aMapPoints = std::move(aMap);
    return true;
}

// Refuses with fewer than two stops. Otherwise the list's ids are stored here; until then adding,
// removing and moving stops changes just the table, not aControlIds.
bool CRoutePtsPg::OnKillActive()
{
    if (!CPropertyPage::OnKillActive())
        return false;
    if (m_pList->rowCount() < 2)
    {
        ShowMessageBox(QStringLiteral("Недостаточно контрольных точек маршрута"), MB_OK, this);
        return false;
    }
    m_values.aControlIds = GetListIds();
    return true;
}

// Fills the page's values from an existing route; ApplyRoutePtsValues is the way back.
CRoutePtsPg::Values RoutePtsValuesOf(const CGpsRoute& route)
{
    CRoutePtsPg::Values values;
    values.bNewRoute = false;
    values.strName = route.m_strName;
    values.nAutoName = route.m_nAutoName;
    values.aControlIds = route.m_aControlIds;
    values.aGeoPoints = route.GetPoints();
    values.aMapPoints = route.GetMapPoints();
    values.dLength = route.m_dLength;
    return values;
}

// Overwrites the route's name, stops and line. The auto-name flag is not touched here; NewRouteOf
// sets it for a new route.
void ApplyRoutePtsValues(const CRoutePtsPg::Values& values, CGpsRoute& route)
{
    route.m_strName = values.strName;
    route.m_aControlIds = values.aControlIds;
    // The UTM points and the length follow from the points in degrees.
    route.SetPolyline(values.aGeoPoints, values.aMapPoints);
}

std::unique_ptr<CGpsRoute> NewRouteOf(const CRoutePtsPg::Values& values)
{
    auto pRoute = std::make_unique<CGpsRoute>();
    pRoute->m_nAutoName = values.nAutoName;
    ApplyRoutePtsValues(values, *pRoute);
    return pRoute;
}

// Runs the sheet for an existing route, or for a new one if nRouteId is 0. A null database or an
// id that is not found gives IDCANCEL without showing anything. A new route is not added to the
// database here: the caller receives ownership through ppNewRoute, and if that is null the route
// is not made.
int RunRouteSheet(CGpsDb* pDb, const QString& strRoutingServer, int32_t nRouteId, QWidget* pParent,
                  std::unique_ptr<CGpsRoute>* ppNewRoute)
{
    if (!pDb)
        return IDCANCEL;
    CGpsRoute* pRoute = nRouteId ? pDb->FindRoute(nRouteId) : nullptr;
    if (nRouteId && !pRoute)
        return IDCANCEL;
    CPropertySheet sheet(pRoute ? QStringLiteral("Маршрут") : QStringLiteral("Новый маршрут"), pParent);
    CRoutePtsPg page;
    page.SetDb(pDb);
    page.SetServer(strRoutingServer);
    if (pRoute)
        page.SetValues(RoutePtsValuesOf(*pRoute));
    sheet.AddPage(&page);
    if (sheet.DoModal() != IDOK)
        return IDCANCEL;
    if (!nRouteId)
    {
        if (ppNewRoute)
            *ppNewRoute = NewRouteOf(page.GetValues());
        return IDOK;
    }
    // Other work may have run during the sheet: the route is found again.
    if (CGpsRoute* pNow = pDb->FindRoute(nRouteId))
        ApplyRoutePtsValues(page.GetValues(), *pNow);
    // IDOK reports that the user confirmed the sheet. If the route has gone from the database
    // meanwhile, the edited values are dropped and the result is the same.
    return IDOK;
}
