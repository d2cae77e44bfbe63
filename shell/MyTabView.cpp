/*
 * Builds the map tabs and passes a tab switch on to the views. The constructor appends the views
 * in a fixed order, and a factory that is not set gives an empty page, so its tab still exists. On
 * a switch the web view being left is told before the one being shown, and each is given the other
 * page.
 */
#include "MyTabView.h"

#include "AppInstance.h"
#include "OrvoApp.h"
#include "OrvoView.h"
#include "WebMapView.h"
#include "ui/ImageStrip.h"

#include <QVariant>

namespace
{
// Until a tab's view is built, the tab holds an empty page.
QWidget* EmptyView(QWidget* pParent)
{
    return new QWidget(pParent);
}
}  // namespace

CMyTabView::CMyTabView(COrvoDoc* pDoc, bool bOsmTab, bool bYandexTab, const CViewFactories& factories, QWidget* pParent)
    : QTabWidget(pParent), m_pDoc(pDoc)
{
    setObjectName(QStringLiteral("TabView"));
    setDocumentMode(true);
    // The tab icons: 16 x 16 cells of one strip, magenta transparent.
    m_icons = LoadImageStrip(QStringLiteral(":/shell/TabIcons.bmp"), qRgb(255, 0, 255));
    AddView(factories.fnMap ? factories.fnMap : ViewFactory(EmptyView), QStringLiteral("Orvo"), 3);
    if (bOsmTab)
        AddView(factories.fnOsm ? factories.fnOsm : ViewFactory(EmptyView), QStringLiteral("OSM"), 4);
    if (bYandexTab)
        AddView(factories.fnYandex ? factories.fnYandex : ViewFactory(EmptyView), QStringLiteral("Yandex"), 4);
    // Read before the connection below, so making the first added tab current is not handled as a
    // switch.
    m_pCurrent = currentWidget();
    connect(this, &QTabWidget::currentChanged, this, &CMyTabView::OnCurrentChanged);
}

void CMyTabView::OnCurrentChanged(int nIndex)
{
    // The QPointer reads null if the page being left has been deleted.
    QWidget* pOld = m_pCurrent;
    QWidget* pNew = widget(nIndex);
    m_pCurrent = pNew;
    if (pOld == pNew)
        return;
    if (IWebMapView* pWeb = AsWebMapView(pOld))
        pWeb->OnActivateView(false, pNew);
    if (IWebMapView* pWeb = AsWebMapView(pNew))
        pWeb->OnActivateView(true, pOld);
    else if (pNew && pNew == static_cast<QWidget*>(GetMapView()))
        TakeOverWebArea(GetMapView(), AsWebMapView(pOld), this);
}

bool CMyTabView::AddView(const ViewFactory& fnCreate, const QString& text, int nImage)
{
    QWidget* pView = fnCreate ? fnCreate(this) : nullptr;
    if (!pView)
        return false;
    // count() is taken before addTab: the first tab gets 0xE900, the third 0xE902.
    pView->setProperty("windowId", c_nFirstViewId + count());
    pView->setProperty("imageIndex", nImage);
    addTab(pView, nImage >= 0 && nImage < m_icons.size() ? m_icons[nImage] : QIcon(), text);
    return true;
}
