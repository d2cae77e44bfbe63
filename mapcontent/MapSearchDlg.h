#pragma once
// The search pane: finds places, stations and streets of the names dictionary by part of their
// name once typing pauses, lists a found street's houses in house-number order and has the map
// view show the chosen object or house.
//
// Found objects are held by type and id and looked up again when used; the list is emptied
// when the dictionary is closed (an update replaces its file). The houses list owns copies.
// The map view's part (ShowGeoObject, then the focus) comes in as callbacks.

#include <QDialog>
#include <QIcon>

#include <functional>
#include <memory>
#include <vector>

class CGeoBuilding;
class CGeoDict;
class CGeoObject;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeWidget;

class CMapSearchDlg : public QDialog
{
    Q_OBJECT

public:
    static constexpr int c_nSearchDelayMs = 500;
    static constexpr int c_nMaxFound = 31;
    static constexpr int c_nTypeImages = 10;

    // The map view's ShowGeoObject (house may be null); then the focus goes to the map view.
    using ShowGeoObjectFn = std::function<void(const CGeoObject& object, const CGeoBuilding* pHouse)>;
    using FocusMapFn = std::function<void()>;

    // dict must outlive the pane.
    explicit CMapSearchDlg(CGeoDict& dict, QWidget* pParent = nullptr);
    ~CMapSearchDlg() override;

    void SetMapCallbacks(ShowGeoObjectFn fnShow, FocusMapFn fnFocus);

    // A character typed in the map view: the search text becomes that character.
    void TypeChar(QChar ch);
    // The houses of a street in house-number order; null or another object empties the list.
    void FillHouses(const CGeoObject* pObject);
    void ClearHouses();
    static int GetTypeImage(const CGeoObject* pObject);
    static QIcon GetTypeIcon(int nImage);

    // Handlers (public for the tests, which drive them without waiting).
    void OnChangeSearch();
    void OnTimer(int nTimerId);
    void OnClickObject(int nItem);
    void OnDblClkObject(int nItem);
    void OnDblClkHouse(int nItem);
    void OnShow();

    int GetSearchTimerId() const { return m_nSearchTimer; }
    QLineEdit* SearchEdit() const { return m_pSearch; }
    QTreeWidget* ObjectList() const { return m_pObjects; }
    QListWidget* HouseList() const { return m_pHouses; }
    QPushButton* ShowButton() const { return m_pShow; }
    // The object of a found item, looked up by its type and id; null when it is gone.
    const CGeoObject* GetItemObject(int nItem) const;
    const CGeoBuilding* GetItemHouse(int nItem) const;

    // Room for the search box, the button and a few rows of both lists; more for the first
    // showing.
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

    // Enter and Escape never end the pane.
    void accept() override {}
    void reject() override {}

protected:
    void timerEvent(QTimerEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;

private:
    void LayOut(int w, int h);
    void ShowObject(const CGeoObject& object, const CGeoBuilding* pHouse);
    int FirstSelectedObject() const;

    CGeoDict& m_dict;
    int m_nCloseListener = 0;
    QLineEdit* m_pSearch;
    QTreeWidget* m_pObjects;
    QListWidget* m_pHouses;
    QPushButton* m_pShow;
    int m_nSearchTimer = 0;
    std::vector<std::unique_ptr<CGeoBuilding>> m_houses;  // the data of the houses list, by row
    ShowGeoObjectFn m_fnShow;
    FocusMapFn m_fnFocus;
};
