#pragma once
// The tabbed view area of the main window: "Orvo" (the vector map view) always, "OSM" and
// "Yandex" when the settings enable them; which tabs exist is decided once, at creation. Each
// tab carries the icon of its image index in the tab strip.

#include <QIcon>
#include <QList>
#include <QPointer>
#include <QTabWidget>
#include <functional>

class COrvoDoc;

class CMyTabView : public QTabWidget
{
    Q_OBJECT
public:
    static constexpr int c_nFirstViewId = 0xE900;

    // Makes the view of one tab; null when it cannot be made.
    using ViewFactory = std::function<QWidget*(QWidget* pParent)>;
    struct CViewFactories
    {
        ViewFactory fnMap;
        ViewFactory fnOsm;
        ViewFactory fnYandex;
    };

    CMyTabView(COrvoDoc* pDoc, bool bOsmTab, bool bYandexTab, const CViewFactories& factories, QWidget* pParent = nullptr);

    // Adds a tab at the end; the view's window id (property "windowId") is 0xE900 plus the
    // number of tabs before it. False when the view cannot be made.
    bool AddView(const ViewFactory& fnCreate, const QString& text, int nImage);
    COrvoDoc* GetDocument() const { return m_pDoc; }

private:
    // A tab switch: the web views learn that they were shown or left, and the map view takes
    // over the area of the web view it follows.
    void OnCurrentChanged(int nIndex);

    COrvoDoc* m_pDoc;
    QPointer<QWidget> m_pCurrent;
    QList<QIcon> m_icons;  // the tabs' icons (TabIcons.bmp), by image index
};
