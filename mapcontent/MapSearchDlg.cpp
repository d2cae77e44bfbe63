/*
 * Runs the search pane over the names dictionary. Typing starts a delay timer, the timer scans the
 * dictionary and lists the matches, a click on a street lists its houses, and the button or a
 * double click passes the object, with or without a house, to the map callbacks. Rows of found
 * objects keep a type and an id and are looked up again when used. Houses are owned by m_houses,
 * and a row number of the house list is an index into it, so both are filled and cleared together.
 */
#include "mapcontent/MapSearchDlg.h"

#include "mapcontent/GeoDict.h"

#include <QHeaderView>
#include <algorithm>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimerEvent>
#include <QTreeWidget>

namespace {

// The type is stored beside the id because GetItemObject passes both to the dictionary's lookup.
constexpr int c_nRoleType = Qt::UserRole;
constexpr int c_nRoleId = Qt::UserRole + 1;
constexpr int c_nImageSize = 14;
constexpr int c_nMargin = 10;

// The ten type pictures: streets, railway, metro, then places by their rank.
QPixmap DrawTypeImage(int nImage)
{
    QPixmap pixmap(c_nImageSize, c_nImageSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (nImage) {
    case 0:  // street: a road with a centre line
        p.fillRect(QRectF(0, 4, 14, 6), QColor(120, 120, 120));
        p.setPen(QPen(Qt::white, 1, Qt::DashLine));
        p.drawLine(QPointF(0, 7), QPointF(14, 7));
        break;
    case 1:  // railway: two rails and sleepers
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(1, 4.5), QPointF(13, 4.5));
        p.drawLine(QPointF(1, 9.5), QPointF(13, 9.5));
        // Sleepers at x = 2, 5, 8 and 11.
        for (int x = 2; x < 14; x += 3)
            p.drawLine(QPointF(x, 3), QPointF(x, 11));
        break;
    case 2: {  // metro: a red M
        QFont font;
        font.setPixelSize(13);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(220, 0, 0));
        p.drawText(QRectF(0, 0, 14, 14), Qt::AlignCenter, QStringLiteral("M"));
        break;
    }
    default: {  // places: filled circles and squares of falling size and rank colours
        static const QColor colours[] = {QColor(200, 0, 0),   QColor(230, 120, 0), QColor(40, 140, 40),
                                         QColor(60, 60, 200), QColor(140, 0, 140), QColor(0, 130, 130),
                                         QColor(110, 90, 60)};
        // Pictures 3 to 9 give ranks 0 to 6, one for each of the seven colours. A further picture
        // needs a colour here as well as a higher c_nTypeImages, or the index runs past the table.
        const int rank = nImage - 3;
        const QColor colour = colours[rank];
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(colour);
        // Ranks 0, 1 and 2 are circles of radius 6, 4.5 and 3; the later ranks are squares with a
        // side of 10 and differ by colour alone.
        const double r = rank < 3 ? 6.0 - rank * 1.5 : 5.0;
        if (rank < 3)
            p.drawEllipse(QPointF(7, 7), r, r);
        else
            p.drawRect(QRectF(7 - r, 7 - r, 2 * r, 2 * r));
        break;
    }
    }
    return pixmap;
}

}  // namespace

CMapSearchDlg::CMapSearchDlg(CGeoDict& dict, QWidget* pParent) : QDialog(pParent), m_dict(dict)
{
    setWindowFlags(Qt::Widget);  // a child of its dock pane, never a window of its own
    m_pSearch = new QLineEdit(this);
    m_pObjects = new QTreeWidget(this);
    m_pHouses = new QListWidget(this);
    m_pShow = new QPushButton(QStringLiteral("Показать"), this);
    // As the dialog's default button it is also pressed by Enter in the search text, which leads
    // to OnShow.
    m_pShow->setDefault(true);
    m_pShow->setAutoDefault(true);
    // The pane given the focus hands it to the search text.
    setFocusProxy(m_pSearch);

    m_pObjects->setColumnCount(1);
    m_pObjects->setHeaderLabels({QStringLiteral("Название")});
    m_pObjects->header()->setDefaultAlignment(Qt::AlignLeft);
    m_pObjects->setRootIsDecorated(false);
    m_pObjects->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pObjects->setIconSize(QSize(c_nImageSize, c_nImageSize));
    m_pHouses->setViewMode(QListView::ListMode);
    m_pHouses->setFlow(QListView::TopToBottom);
    m_pHouses->setWrapping(true);
    m_pHouses->setResizeMode(QListView::Adjust);
    m_pHouses->setSelectionMode(QAbstractItemView::SingleSelection);

    connect(m_pSearch, &QLineEdit::textChanged, this, [this] { OnChangeSearch(); });
    connect(m_pShow, &QPushButton::clicked, this, [this] { OnShow(); });
    connect(m_pObjects, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* pItem) { OnClickObject(m_pObjects->indexOfTopLevelItem(pItem)); });
    // Qt reports a click before the double click, so OnClickObject has already run for this row.
    connect(m_pObjects, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* pItem) { OnDblClkObject(m_pObjects->indexOfTopLevelItem(pItem)); });
    connect(m_pHouses, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* pItem) { OnDblClkHouse(m_pHouses->row(pItem)); });

    // Found objects belong to the open dictionary: they go with it.
    m_nCloseListener = m_dict.AddCloseListener([this] { m_pObjects->clear(); });
    LayOut(width(), height());
}

CMapSearchDlg::~CMapSearchDlg()
{
    // Without this, closing the dictionary later would call into a destroyed pane. It also means
    // that the dictionary, held by reference, has to outlive the pane.
    m_dict.RemoveCloseListener(m_nCloseListener);
    ClearHouses();
}

void CMapSearchDlg::SetMapCallbacks(ShowGeoObjectFn fnShow, FocusMapFn fnFocus)
{
    m_fnShow = std::move(fnShow);
    m_fnFocus = std::move(fnFocus);
}

// The result is a picture number of DrawTypeImage. No object, or a type without a picture, gives
// -1, which GetTypeIcon turns into an empty icon.
int CMapSearchDlg::GetTypeImage(const CGeoObject* pObject)
{
    if (!pObject)
        return -1;
    switch (pObject->m_nType) {
    case 6:
        return 0;
    case 5:
    case 7:
        return 1;
    case 4:
        return 2;
    case 1:
    case 22:
    case 23:
    case 24:
        return 3;
    case 25:
    case 26:
    case 27:
        return 4;
    case 29:
    case 30:
    case 31:
        return 5;
    case 2:
    case 20:
        return 6;
    case 3:
        return 7;
    case 21:
        return 8;
    case 28:
        return 9;
    default:
        return -1;
    }
}

QIcon CMapSearchDlg::GetTypeIcon(int nImage)
{
    static std::vector<QIcon> icons;
    if (nImage < 0 || nImage >= c_nTypeImages)
        return QIcon();
    // Drawn at the first request and not at program start, because pixmaps need the running GUI
    // application. The icons are then shared by later calls.
    if (icons.empty()) {
        for (int i = 0; i < c_nTypeImages; ++i)
            icons.emplace_back(DrawTypeImage(i));
    }
    return icons[size_t(nImage)];
}

// Replaces the whole search text with the character. The change of text starts the search delay
// just as typing in the field does.
void CMapSearchDlg::TypeChar(QChar ch)
{
    m_pSearch->setText(QString(ch));
    m_pSearch->setCursorPosition(1);
}

void CMapSearchDlg::OnChangeSearch()
{
    // Every change starts the delay anew, so a quickly typed word costs one scan of the dictionary
    // after the last letter and not one per letter.
    if (m_nSearchTimer)
        killTimer(m_nSearchTimer);
    m_nSearchTimer = startTimer(c_nSearchDelayMs);
}

void CMapSearchDlg::timerEvent(QTimerEvent* pEvent)
{
    OnTimer(pEvent->timerId());
}

void CMapSearchDlg::OnTimer(int nTimerId)
{
    // m_nSearchTimer is 0 while no search is waiting, so an id of 0 has to be refused separately
    // or it would count as a match.
    if (nTimerId == 0 || nTimerId != m_nSearchTimer)
        return;
    // Qt timers repeat until killed; left running, this one would repeat the scan after every
    // delay.
    killTimer(m_nSearchTimer);
    m_nSearchTimer = 0;
    m_pObjects->clear();  // the houses list stays

    const QString text = m_pSearch->text().toLower();
    if (text.isEmpty())
        return;
    for (int i = 0; i < m_dict.GetObjectCount(); ++i) {
        const CGeoObject* pObject = m_dict.GetObjectAt(i);
        // Objects without a position are left out, and this cheap test comes before the name is
        // decoded. The match is made on GetName, while the row shows GetFullText, so a row can
        // contain words that were not searched.
        if (pObject->m_rcBounds.IsNull() || !pObject->GetName().toLower().contains(text))
            continue;
        auto* pItem = new QTreeWidgetItem(m_pObjects, {pObject->GetFullText(m_dict)});
        pItem->setIcon(0, GetTypeIcon(GetTypeImage(pObject)));
        pItem->setData(0, c_nRoleType, int(pObject->m_nType));
        pItem->setData(0, c_nRoleId, int(pObject->m_nId));
        // The scan goes in dictionary order and ends at the limit, so matches further on appear
        // only for a narrower text.
        if (m_pObjects->topLevelItemCount() >= c_nMaxFound)
            break;
    }
}

// Gives null for a row that does not exist and for an object the dictionary no longer finds, so
// callers have to test the result.
const CGeoObject* CMapSearchDlg::GetItemObject(int nItem) const
{
    const QTreeWidgetItem* pItem = m_pObjects->topLevelItem(nItem);
    if (!pItem)
        return nullptr;
    const int type = pItem->data(0, c_nRoleType).toInt();
    // Checked before the narrowing to uint8_t, which would otherwise wrap: 262 would become 6 and
    // pass for a street.
    if (type < 0 || type > 255)
        return nullptr;
    return m_dict.FindObject(pItem->data(0, c_nRoleId).toInt(), {uint8_t(type)});
}

const CGeoBuilding* CMapSearchDlg::GetItemHouse(int nItem) const
{
    return nItem >= 0 && size_t(nItem) < m_houses.size() ? m_houses[size_t(nItem)].get() : nullptr;
}

void CMapSearchDlg::OnClickObject(int nItem)
{
    if (nItem < 0 || nItem >= m_pObjects->topLevelItemCount())
        return;
    const CGeoObject* pObject = GetItemObject(nItem);
    // A click on anything but a street passes null, which empties the house list.
    FillHouses(pObject && pObject->m_nType == 6 ? pObject : nullptr);
}

void CMapSearchDlg::FillHouses(const CGeoObject* pObject)
{
    ClearHouses();
    if (!pObject || pObject->m_nType != 6)
        return;
    // The cast relies on the type test above. The rows are added in the order of m_houses, which
    // GetItemHouse depends on.
    m_dict.GetBuildings(*static_cast<const CGeoStreet*>(pObject), m_houses, true);
    for (const auto& pHouse : m_houses)
        m_pHouses->addItem(pHouse->GetText());
}

// Pointers obtained from GetItemHouse are invalid after this, since m_houses owns the buildings.
void CMapSearchDlg::ClearHouses()
{
    m_pHouses->clear();
    m_houses.clear();
}

int CMapSearchDlg::FirstSelectedObject() const
{
    const QList<QTreeWidgetItem*> selected = m_pObjects->selectedItems();
    return selected.isEmpty() ? -1 : m_pObjects->indexOfTopLevelItem(selected.first());
}

// Either callback may be unset. pHouse is null when the object itself is meant; otherwise it
// points into m_houses and is valid until the houses are next cleared.
void CMapSearchDlg::ShowObject(const CGeoObject& object, const CGeoBuilding* pHouse)
{
    if (m_fnShow)
        m_fnShow(object, pHouse);
    if (m_fnFocus)
        m_fnFocus();
}

void CMapSearchDlg::OnShow()
{
    const QList<QListWidgetItem*> houses = m_pHouses->selectedItems();
    const CGeoBuilding* pHouse = houses.isEmpty() ? nullptr : GetItemHouse(m_pHouses->row(houses.first()));
    int nItem = FirstSelectedObject();
    // With no row selected the first match is taken and made current, so typing a name and
    // pressing Enter shows it without a click. An empty list does nothing.
    if (nItem < 0) {
        if (m_pObjects->topLevelItemCount() == 0)
            return;
        nItem = 0;
        m_pObjects->setCurrentItem(m_pObjects->topLevelItem(0));
    }
    if (const CGeoObject* pObject = GetItemObject(nItem))
        ShowObject(*pObject, pHouse);
}

// Shows the object itself, even if a house is selected in the other list.
void CMapSearchDlg::OnDblClkObject(int nItem)
{
    if (const CGeoObject* pObject = GetItemObject(nItem))
        ShowObject(*pObject, nullptr);
}

void CMapSearchDlg::OnDblClkHouse(int nItem)
{
    const CGeoBuilding* pHouse = GetItemHouse(nItem);
    if (!pHouse)
        return;
    // A house is shown together with its street, which is taken from the selected row. A new
    // search clears the objects but leaves the houses listed; until an object is selected again, a
    // double click on a house does nothing.
    const int nObject = FirstSelectedObject();
    if (nObject < 0)
        return;
    if (const CGeoObject* pObject = GetItemObject(nObject))
        ShowObject(*pObject, pHouse);
}

void CMapSearchDlg::resizeEvent(QResizeEvent* pEvent)
{
    QDialog::resizeEvent(pEvent);
    LayOut(pEvent->size().width(), pEvent->size().height());
}

// The button at the top right, the search text left of it, then the found objects over two
// thirds and the houses over one third of the rest.
QSize CMapSearchDlg::minimumSizeHint() const
{
    const int m = c_nMargin;
    const int s = std::max(18, m_pSearch->sizeHint().height());
    const int b = m_pShow->sizeHint().width();
    // Three rows of found objects under their header, and a row of houses: two thirds and a third.
    const int nRow = std::max(c_nImageSize, fontMetrics().height()) + 2;
    const int nHeader = m_pObjects->header()->sizeHint().height();
    // LayOut gives the objects two thirds of r, so their need is multiplied by 3/2, and the houses
    // one third, so theirs is multiplied by 3. With a header of 24 and rows of 18 these are 123
    // and 66; r = 123 gives 82 and 41.
    const int r = std::max((nHeader + 3 * nRow + 4) * 3 / 2, 3 * (nRow + 4));
    // Across: three margins, the button and 60 for the search text. Down: a margin above each of
    // the three rows and one below the last, as in LayOut.
    return QSize(3 * m + b + 60, 4 * m + s + r);
}

QSize CMapSearchDlg::sizeHint() const
{
    // Room for the pane's fields and its list of places found at an 8-point font.
    return minimumSizeHint().expandedTo(QSize(250, 360));
}

void CMapSearchDlg::LayOut(int w, int h)
{
    if (h <= 0)
        return;
    const int m = c_nMargin;
    const int s = std::max(18, m_pSearch->sizeHint().height());
    const int b = m_pShow->sizeHint().width();
    // Starts 3 higher than the search text and is 6 taller, so it stands out evenly above and
    // below it.
    m_pShow->setGeometry(w - m - b, m - 3, b, s + 6);
    m_pSearch->setGeometry(m, m, std::max(0, w - b - 3 * m), s);
    // For h = 360 and s = 22, r is 298: the objects get 198 and the houses 99, with one pixel lost
    // to rounding. The clamps to 0 here and in the widths keep a very small pane from giving
    // negative sizes.
    const int r = std::max(0, h - 4 * m - s);
    m_pObjects->setGeometry(m, 2 * m + s, std::max(0, w - 2 * m), r * 2 / 3);
    m_pHouses->setGeometry(m, 3 * m + s + r * 2 / 3, std::max(0, w - 2 * m), r / 3);
    // Comes after the list's setGeometry, because the viewport's width follows from it.
    m_pObjects->setColumnWidth(0, std::max(0, m_pObjects->viewport()->width()));
}
