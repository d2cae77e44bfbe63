// The control point editor on the running program's map view (the demo city) under a real X
// server: the pointer and buttons come from the X server (XTest); the sheet is driven through
// the dialog test hook from inside its own modal run.

#include "core/GeoMapping.h"
#include "dialogs/ColourPicker.h"
#include "dialogs/CtrlAreaEditor.h"
#include "dialogs/CtrlPtEditor.h"
#include "map/VectorMap.h"
#include "mapcontent/GeoDict.h"
#include "shell/GlobalObjects.h"
#include "shell/MainFrame.h"
#include "shell/MapController.h"
#include "shell/OrvoApp.h"
#include "shell/OrvoView.h"
#include "support/DialogScript.h"
#include "support/TestApp.h"
#include "support/TestSupport.h"
#include "tools/DemoWorkspace.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "support/XInput.h"

#include <functional>

namespace {

constexpr int c_nWaitMs = 60000;

bool WaitFor(const std::function<bool()>& fn, int nMs = c_nWaitMs)
{
    return QTest::qWaitFor(fn, nMs);
}


// What input reached which widget (seen before the editor's own filter, which is installed later
// and so runs first: only what it let through is counted here).
class CInputLog : public QObject
{
public:
    bool eventFilter(QObject* pWatched, QEvent* pEvent) override
    {
        if (pEvent->type() == QEvent::MouseMove && pWatched == pView)
        {
            ++nViewMoves;
            ptLastViewMove = static_cast<QMouseEvent*>(pEvent)->position().toPoint();
        }
        if (pEvent->type() == QEvent::MouseMove && pWatched->isWidgetType())
            ++nAnyMoves;
        if (pEvent->type() == QEvent::MouseButtonPress && pWatched->isWidgetType() && pWatched != pView)
            ++nOtherPresses;
        return false;
    }
    QObject* pView = nullptr;
    int nViewMoves = 0;
    QPoint ptLastViewMove;
    int nOtherPresses = 0;
    int nAnyMoves = 0;
};

}  // namespace

class EditorsOnMap : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureTestApp<QApplication>("test_editors");
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "real X input needs an X server (run under xvfb-run with ORVO_QPA_PLATFORM=xcb)";
        m_pInput = std::make_unique<CXInput>();
        if (!m_pInput->IsValid())
            GTEST_SKIP() << "the X server has no XTest extension";
        m_oldCurrent = QDir::currentPath();
        QDir::setCurrent(Dir());
        QString strError;
        ASSERT_TRUE(WriteDemoWorkspace(Dir(), DemoWorkspaceParams::Small(), &strError)) << strError.toStdString();
        QSettings settings(Path(QStringLiteral("config/QEL/Orvo.ini")), QSettings::IniFormat);
        settings.setValue(QString::fromLatin1(c_szDemoServerKey), QStringLiteral("127.0.0.1:9"));
        settings.sync();
        m_pGlobals = std::make_unique<CGlobalObjects>(Dir());
        ASSERT_TRUE(m_pGlobals->App().InitInstance({}));
        m_pFrame = m_pGlobals->App().GetMainWnd();
        ASSERT_TRUE(m_pFrame);
        m_pView = GetMapView();
        ASSERT_NE(m_pView, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pFrame));
        ASSERT_TRUE(WaitIdle());
        m_log.pView = m_pView;
        qApp->installEventFilter(&m_log);
    }
    void TearDown() override
    {
        qApp->removeEventFilter(&m_log);
        if (m_pGlobals)
        {
            COrvoApp& app = m_pGlobals->App();
            delete app.GetMainWnd();
            app.ExitInstance();
            m_pGlobals.reset();
        }
        if (!m_oldCurrent.isEmpty())
            QDir::setCurrent(m_oldCurrent);
        TempDirTest::TearDown();
    }

    CMapController& Ctl() { return m_pView->GetController(); }
    bool WaitIdle()
    {
        return WaitFor([this] {
            return m_pView->IsShown() && !Ctl().GetFrame().isNull() && !Ctl().NeedsRender() && !Ctl().IsDragging() &&
                   Ctl().m_pVectorMap->m_bFastMode == 0;
        });
    }
    QPoint ToScreen(QPoint pt) const { return m_pView->mapToGlobal(pt); }
    bool MoveTo(QPoint ptClient)
    {
        const int n = m_log.nViewMoves;
        m_pInput->MoveTo(ToScreen(ptClient));
        return WaitFor([&] { return m_log.nViewMoves > n; });
    }
    template <class T>
    static T* Child(QWidget& page, const char* pszName)
    {
        T* p = page.findChild<T*>(QLatin1String(pszName));
        EXPECT_NE(p, nullptr) << pszName;
        return p;
    }
    // Starts picking through the page's button and waits for the sheet to hide.
    bool StartPicking(CCtrlPtSheet* pSheet, CCtrlPtPg& page)
    {
        Child<QPushButton>(page, "btnPick")->click();
        return WaitFor([&] { return !pSheet->isVisible() && page.IsPicking(); }) &&
               WaitFor([&] { return QGuiApplication::applicationState() == Qt::ApplicationActive; });
    }

    // A new point's sheet, run modally with step inside its loop; the sheet's answer.
    int RunSheet(CCtrlPtPg& page, const std::function<void(CCtrlPtSheet*)>& step)
    {
        CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), m_pFrame);
        sheet.AddPage(&page);
        sheet.SetPointPage(&page);
        m_script.OnOpen([&](QDialog* pDlg) { step(static_cast<CCtrlPtSheet*>(pDlg)); });
        return sheet.DoModal();
    }

    int RunAreaSheet(CCtrlAreaPg& page, const std::function<void(CCtrlPtSheet*)>& step)
    {
        CCtrlPtSheet sheet(QStringLiteral("Новая контрольная точка"), m_pFrame);
        sheet.AddPage(&page);
        sheet.SetAreaPage(&page);
        m_script.OnOpen([&](QDialog* pDlg) { step(static_cast<CCtrlPtSheet*>(pDlg)); });
        return sheet.DoModal();
    }
    // A click of a button (1 left, 3 right) at a client point of the view.
    bool ClickAt(QPoint pt, unsigned nButton = 1)
    {
        if (!MoveTo(pt))
            return false;
        m_pInput->Button(nButton, true);
        m_pInput->Button(nButton, false);
        if (nButton == 3)
            return true;  // it ends editing: the caller waits for the sheet
        // The pointer's next move arrives after the clicks were handled.
        const int n = m_log.nAnyMoves;
        m_pInput->MoveTo(ToScreen(pt + QPoint(0, 1)));
        return WaitFor([&] { return m_log.nAnyMoves > n; });
    }
    bool KeyTyped(KeySym sym)
    {
        m_pInput->Key(sym);
        return MoveTo(QCursor::pos() == ToScreen(QPoint(50, 50)) ? QPoint(51, 50) : QPoint(50, 50));
    }

    std::unique_ptr<CXInput> m_pInput;
    std::unique_ptr<CGlobalObjects> m_pGlobals;
    QPointer<CMainFrame> m_pFrame;
    COrvoView* m_pView = nullptr;
    CInputLog m_log;
    CDialogScript m_script;
    QString m_oldCurrent;
};

TEST_F(EditorsOnMap, PointEditorPicksOnTheLiveMap)
{
    CCtrlPtPg page;
    CCtrlPtPg::Values values;
    values.nCtrlId = 77;
    values.crColour = 0x0000FF;
    page.SetValues(values);
    const QPoint ptTake(m_pView->width() / 2 + 40, m_pView->height() / 2 + 30);
    int nResult = RunSheet(page, [&](CCtrlPtSheet* pSheet) {
        // A new point: automatic name, 500 m; OK without a position is refused.
        EXPECT_TRUE(Child<QCheckBox>(page, "chkAutoName")->isChecked());
        EXPECT_EQ(Child<QLineEdit>(page, "edtRadius")->text(), QStringLiteral("500"));
        EXPECT_EQ(Child<QLabel>(page, "lblId")->text(), QStringLiteral("77"));
        pSheet->PressButton(PSBTN_OK);
        EXPECT_EQ(m_script.Boxes(), QStringList{QStringLiteral("Координаты контрольной точки не заданы")});
        m_script.ClearBoxes();
        ASSERT_TRUE(pSheet->isVisible());

        ASSERT_TRUE(StartPicking(pSheet, page));
        ASSERT_TRUE(page.GetPicking().GetHint());
        EXPECT_EQ(page.GetPicking().GetHint()->text(), CCtrlPtPg::c_strHint);
        EXPECT_EQ(page.GetPicking().GetHint()->parentWidget(), m_pView);

        // Past the left edge: the cursor stays one pixel inside, the view sees x = 1.
        ASSERT_TRUE(MoveTo(QPoint(100, 100)));
        m_pInput->MoveTo(ToScreen(QPoint(-30, 120)));
        EXPECT_TRUE(WaitFor([&] { return QCursor::pos() == ToScreen(QPoint(1, 120)); }))
            << QCursor::pos().x() << "," << QCursor::pos().y();
        EXPECT_TRUE(WaitFor([&] { return m_log.ptLastViewMove == QPoint(1, 120); }));

        // A click on the tree does nothing while picking.
        auto* pTree = m_pFrame->findChild<QTreeWidget*>(QStringLiteral("gpsTree"));
        ASSERT_TRUE(pTree);
        QTreeWidgetItem* pBefore = pTree->currentItem();
        const int nOther = m_log.nOtherPresses;
        m_pInput->MoveTo(pTree->viewport()->mapToGlobal(QPoint(20, 40)));
        m_pInput->Button(1, true);
        m_pInput->Button(1, false);
        ASSERT_TRUE(MoveTo(QPoint(200, 200)));  // the cursor came back: the clicks were handled
        EXPECT_EQ(pTree->currentItem(), pBefore);
        EXPECT_EQ(m_log.nOtherPresses, nOther);
        EXPECT_TRUE(page.IsPicking());

        // A left drag pans the map; the next right click still takes the point.
        ASSERT_TRUE(WaitIdle());
        const QPoint ptOrigin = Ctl().GetOrigin();
        m_pInput->Button(1, true);
        for (int i = 1; i <= 10; ++i)
            ASSERT_TRUE(MoveTo(QPoint(200 + 8 * i, 200 + 5 * i)));
        m_pInput->Button(1, false);
        ASSERT_TRUE(WaitIdle());
        EXPECT_NE(Ctl().GetOrigin(), ptOrigin);
        EXPECT_TRUE(page.IsPicking());

        ASSERT_TRUE(MoveTo(ptTake));
        const QPoint ptMap = Ctl().ClientToMap(ptTake.x(), ptTake.y());
        m_pInput->Button(3, true);
        m_pInput->Button(3, false);
        ASSERT_TRUE(WaitFor([&] { return !page.IsPicking() && pSheet->isVisible(); }));
        EXPECT_EQ(page.GetValues().ptMap, ptMap);
        const CF2DPointF geo = GetGpsDb()->GetGeoMapping()->MapToGeo(ptMap.x(), ptMap.y());
        EXPECT_EQ(page.GetValues().fLon, geo.x);
        EXPECT_EQ(page.GetValues().fLat, geo.y);
        EXPECT_EQ(Child<QLineEdit>(page, "edtCoords")->text(),
                  QString::asprintf("Долг:%.4f Шир:%.4f", double(geo.x), double(geo.y)));
        QString strNearest;
        COrvoApp& app = m_pGlobals->App();
        ASSERT_TRUE(app.GetVectorMap()->FindNearestLocation(*app.GetMapDb(), &theGeoDict, ptMap, strNearest));
        EXPECT_EQ(Child<QLineEdit>(page, "edtName")->text(), strNearest);
        EXPECT_FALSE(strNearest.isEmpty());
        // The release of the taking click opened no menu.
        QTest::qWait(50);
        EXPECT_FALSE(m_pView->GetContextMenu()->isVisible());

        Child<QLineEdit>(page, "edtRadius")->setText(QStringLiteral("-1"));
        pSheet->PressButton(PSBTN_OK);
        EXPECT_EQ(m_script.Boxes(), QStringList{QStringLiteral("Радиус не должен быть отрицательным")});
        m_script.ClearBoxes();
        Child<QLineEdit>(page, "edtRadius")->setText(QStringLiteral("0"));
        pSheet->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_TRUE(m_script.Boxes().isEmpty());
    EXPECT_EQ(page.GetValues().fRadius, 0.0f);
    EXPECT_EQ(page.GetValues().crColour, 0x0000FFu);
}

TEST_F(EditorsOnMap, PointEditorEscAndApplicationSwitchEndPicking)
{
    CCtrlPtPg page;
    CCtrlPtPg::Values values;
    values.bAutoName = false;
    values.strName = QStringLiteral("Склад");
    // A stored point inside the view: the map stays where it is.
    const QPoint ptCentre(m_pView->width() / 2, m_pView->height() / 2);
    values.ptMap = Ctl().ClientToMap(ptCentre.x(), ptCentre.y());
    const CF2DPointF geo = GetGpsDb()->GetGeoMapping()->MapToGeo(values.ptMap.x(), values.ptMap.y());
    values.fLon = geo.x;
    values.fLat = geo.y;
    page.SetValues(values);
    const QPoint ptOrigin = Ctl().GetOrigin();
    int nResult = RunSheet(page, [&](CCtrlPtSheet* pSheet) {
        EXPECT_EQ(Ctl().GetOrigin(), ptOrigin);
        const QString strCoords = Child<QLineEdit>(page, "edtCoords")->text();
        ASSERT_TRUE(StartPicking(pSheet, page));
        ASSERT_TRUE(MoveTo(QPoint(150, 150)));
        m_pInput->Key(XK_Escape);
        ASSERT_TRUE(WaitFor([&] { return !page.IsPicking() && pSheet->isVisible(); }));
        EXPECT_EQ(Child<QLineEdit>(page, "edtCoords")->text(), strCoords);
        EXPECT_FALSE(page.GetPicking().GetHint());

        // An application switch ends picking as well.
        ASSERT_TRUE(StartPicking(pSheet, page));
        ASSERT_TRUE(MoveTo(QPoint(160, 150)));
        emit qApp->applicationStateChanged(Qt::ApplicationInactive);
        ASSERT_TRUE(WaitFor([&] { return !page.IsPicking() && pSheet->isVisible(); }));

        // A right click with the automatic name off keeps the name.
        ASSERT_TRUE(StartPicking(pSheet, page));
        ASSERT_TRUE(MoveTo(QPoint(170, 150)));
        m_pInput->Button(3, true);
        m_pInput->Button(3, false);
        ASSERT_TRUE(WaitFor([&] { return !page.IsPicking() && pSheet->isVisible(); }));
        EXPECT_EQ(Child<QLineEdit>(page, "edtName")->text(), QStringLiteral("Склад"));
        EXPECT_NE(Child<QLineEdit>(page, "edtCoords")->text(), strCoords);

        // Esc on the shown sheet closes it.
        pSheet->activateWindow();
        ASSERT_TRUE(WaitFor([&] { return pSheet->isActiveWindow(); }));
        m_pInput->Key(XK_Escape);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_EQ(page.GetValues().strName, QStringLiteral("Склад"));
}

TEST_F(EditorsOnMap, PointEditorCentresAStoredPointOutsideTheView)
{
    const CMapRect rc = Ctl().GetViewRect();
    CCtrlPtPg page;
    CCtrlPtPg::Values values;
    values.strName = QStringLiteral("Далеко");
    values.ptMap = QPoint(rc.x + rc.width + rc.width / 2, rc.y + rc.height / 2);
    const CF2DPointF geo = GetGpsDb()->GetGeoMapping()->MapToGeo(values.ptMap.x(), values.ptMap.y());
    values.fLon = geo.x;
    values.fLat = geo.y;
    page.SetValues(values);
    int nResult = RunSheet(page, [&](CCtrlPtSheet* pSheet) {
        const CMapRect rcNow = Ctl().GetViewRect();
        EXPECT_NEAR(rcNow.x + rcNow.width / 2, page.GetValues().ptMap.x(), rcNow.width / 50 + 2);
        EXPECT_NEAR(rcNow.y + rcNow.height / 2, page.GetValues().ptMap.y(), rcNow.height / 50 + 2);
        EXPECT_GT(page.GetValues().nRadiusMap, 0);
        pSheet->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(nResult, IDOK);
}

namespace {

// The share of pixels on the segment from a to b (ends left out) that are black.
double BlackShare(const QImage& img, QPoint a, QPoint b)
{
    int nBlack = 0, n = 0;
    const int nSteps = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
    for (int i = 5; i <= nSteps - 5; ++i)
    {
        const QPoint pt = a + (b - a) * i / nSteps;
        ++n;
        bool bBlack = false;  // within a pixel of the sampled point
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
            {
                const QColor c = img.pixelColor(pt + QPoint(dx, dy));
                bBlack = bBlack || (c.red() < 40 && c.green() < 40 && c.blue() < 40);
            }
        nBlack += bBlack;
    }
    return n ? double(nBlack) / n : 0;
}

}  // namespace

TEST_F(EditorsOnMap, AreaEditorModesKeysAndOutline)
{
    CCtrlAreaPg page;
    CCtrlAreaPg::Values values;
    values.nCtrlId = 12;
    page.SetValues(values);
    const QPoint c(m_pView->width() / 2, m_pView->height() / 2);
    const QPoint p1 = c + QPoint(-150, -100), p2 = c + QPoint(150, -100), p3 = c + QPoint(0, 120);
    const auto mapAt = [&](QPoint pt) { return Ctl().ClientToMap(pt.x(), pt.y()); };
    const auto startEditing = [&](CCtrlPtSheet* pSheet) {
        Child<QPushButton>(page, "btnPick")->click();
        // The log runs before the editor's filter from now on, so it sees the moves it eats.
        qApp->installEventFilter(&m_log);
        return WaitFor([&] { return !pSheet->isVisible() && page.IsEditing(); });
    };
    const auto endEditing = [&](CCtrlPtSheet* pSheet) {
        const bool bClicked = ClickAt(c + QPoint(40, 40), 3);
        EXPECT_TRUE(bClicked);
        return WaitFor([&] { return !page.IsEditing() && pSheet->isVisible(); }, 5000);
    };
    int nResult = RunAreaSheet(page, [&](CCtrlPtSheet* pSheet) {
        EXPECT_TRUE(page.IsDrawHookSet());
        EXPECT_EQ(Child<QLabel>(page, "lblId")->text(), QStringLiteral("12"));
        ASSERT_TRUE(startEditing(pSheet));
        EXPECT_EQ(page.GetMode(), 0);
        ASSERT_TRUE(page.GetPicking().GetHint());
        EXPECT_EQ(page.GetPicking().GetHint()->text(), CCtrlAreaPg::Hint(0));

        // Mode 0: clicks append; U on one vertex keeps it, U and Г remove the last one.
        ASSERT_TRUE(ClickAt(p1));
        ASSERT_EQ(page.GetValues().vertices.size(), 1);
        ASSERT_TRUE(KeyTyped(XK_u));
        EXPECT_EQ(page.GetValues().vertices.size(), 1);
        ASSERT_TRUE(ClickAt(p2));
        ASSERT_TRUE(KeyTyped(XK_U));
        EXPECT_EQ(page.GetValues().vertices.size(), 1);
        ASSERT_TRUE(ClickAt(p2));
        // A Russian layout's Г (by its text; the key code is not U).
        QTest::sendKeyEvent(QTest::Click, m_pFrame, Qt::Key_unknown, QStringLiteral("Г"), Qt::NoModifier);
        EXPECT_EQ(page.GetValues().vertices.size(), 1);
        ASSERT_TRUE(ClickAt(p2));
        ASSERT_TRUE(ClickAt(p3));
        EXPECT_EQ(page.GetValues().vertices, (QVector<QPoint>{mapAt(p1), mapAt(p2), mapAt(p3)}));

        // The outline is drawn over the map through the view's hook.
        ASSERT_TRUE(WaitIdle());
        const QImage img = m_pView->grab().toImage();
        EXPECT_GT(BlackShare(img, p1, p2), 0.9);
        EXPECT_GT(BlackShare(img, p3, p1), 0.9);
        ASSERT_TRUE(endEditing(pSheet));
        EXPECT_EQ(page.GetValues().vertices.size(), 3);

        // Mode 1: a click selects by the 6-pixel handle, at two zooms.
        for (int nZoom = 0; nZoom < 2; ++nZoom)
        {
            ASSERT_TRUE(startEditing(pSheet));
            EXPECT_EQ(page.GetMode(), 1);
            const QPoint v1 = Ctl().MapToClient(page.GetValues().vertices[1].x(), page.GetValues().vertices[1].y());
            ASSERT_TRUE(ClickAt(v1 + QPoint(5, 0)));
            EXPECT_EQ(page.GetMode(), 1) << "zoom " << nZoom;
            ASSERT_TRUE(ClickAt(v1 + QPoint(0, -5)));  // the move snapped onto the vertex? not within 3
            if (page.GetMode() == 1)
            {
                // Within the handle the cursor snaps onto the vertex and the click selects it.
                ASSERT_TRUE(MoveTo(v1 + QPoint(2, 3)));
                m_pInput->Button(1, true);
                m_pInput->Button(1, false);
                ASSERT_TRUE(WaitFor([&] { return page.GetMode() == 2; })) << "zoom " << nZoom;
            }
            EXPECT_EQ(page.GetSelected(), 1);
            EXPECT_EQ(page.GetPicking().GetHint()->text(), CCtrlAreaPg::Hint(2));
            if (nZoom == 0)
            {
                // I, then a click: a new vertex before the selected one.
                const QPoint old1 = page.GetValues().vertices[1];
                ASSERT_TRUE(KeyTyped(XK_i));
                ASSERT_EQ(page.GetValues().vertices.size(), 4);
                const QPoint q = c + QPoint(100, -160);
                ASSERT_TRUE(ClickAt(q));
                EXPECT_EQ(page.GetValues().vertices, (QVector<QPoint>{mapAt(p1), mapAt(q), old1, mapAt(p3)}));
                EXPECT_EQ(page.GetMode(), 1);
                // The wheel zooms the map while editing (in: the whole city may be in view).
                const float fScale = Ctl().GetScale();
                ASSERT_TRUE(MoveTo(c));
                const unsigned nZoomIn = Ctl().m_bInvertWheel ? 5 : 4;
                m_pInput->Button(nZoomIn, true);
                m_pInput->Button(nZoomIn, false);
                ASSERT_TRUE(WaitFor([&] { return Ctl().GetScale() != fScale; }));
                ASSERT_TRUE(WaitIdle());
                EXPECT_TRUE(page.IsEditing());
                // Back to three vertices for the next round.
                CCtrlAreaPg::Values fewer = page.GetValues();
                fewer.vertices.remove(1);
                page.SetValues(fewer);
            }
            ASSERT_TRUE(endEditing(pSheet));
        }

        // Delete with three vertices leaves two; with two it does nothing.
        ASSERT_TRUE(startEditing(pSheet));
        for (int nExpected : {2, 2})
        {
            const QPoint v0 = Ctl().MapToClient(page.GetValues().vertices[0].x(), page.GetValues().vertices[0].y());
            ASSERT_TRUE(MoveTo(v0 + QPoint(1, 1)));
            m_pInput->Button(1, true);
            m_pInput->Button(1, false);
            ASSERT_TRUE(WaitFor([&] { return page.GetMode() == 2; }));
            ASSERT_TRUE(KeyTyped(XK_Delete));
            EXPECT_EQ(page.GetValues().vertices.size(), nExpected);
            if (page.GetMode() == 2)
            {
                ASSERT_TRUE(ClickAt(v0));  // moves it back where it was: mode 1
                EXPECT_EQ(page.GetMode(), 1);
            }
        }
        ASSERT_TRUE(endEditing(pSheet));

        // OK: a name first, then at least three vertices.
        pSheet->PressButton(PSBTN_OK);
        Child<QLineEdit>(page, "edtName")->setText(QStringLiteral("Парк"));
        pSheet->PressButton(PSBTN_OK);
        EXPECT_EQ(m_script.Boxes(), (QStringList{QStringLiteral("Имя контрольной точки не указано"),
                                                 QStringLiteral("Область должна содержать не менее трех вершин")}));
        EXPECT_TRUE(pSheet->isVisible());
        CCtrlAreaPg::Values more = page.GetValues();
        more.vertices.append(mapAt(p3));
        page.SetValues(more);
        pSheet->PressButton(PSBTN_OK);
    });
    EXPECT_EQ(nResult, IDOK);
    EXPECT_EQ(page.GetValues().strName, QStringLiteral("Парк"));
    EXPECT_EQ(page.GetValues().vertices.size(), 3);
    EXPECT_FALSE(page.IsDrawHookSet());
    EXPECT_FALSE(m_pView->m_fnDrawHook);
    // The outline is gone from the view.
    ASSERT_TRUE(WaitIdle());
    const QPoint a = Ctl().MapToClient(page.GetValues().vertices[1].x(), page.GetValues().vertices[1].y());
    const QPoint b = Ctl().MapToClient(page.GetValues().vertices[2].x(), page.GetValues().vertices[2].y());
    EXPECT_LT(BlackShare(m_pView->grab().toImage(), a, b), 0.6);
}

TEST_F(EditorsOnMap, AreaEditorEscKeepsVerticesAndCancelClearsTheHook)
{
    CCtrlAreaPg page;
    CCtrlAreaPg::Values values;
    values.strName = QStringLiteral("Парк");
    page.SetValues(values);
    const QPoint c(m_pView->width() / 2, m_pView->height() / 2);
    int nResult = RunAreaSheet(page, [&](CCtrlPtSheet* pSheet) {
        Child<QPushButton>(page, "btnPick")->click();
        qApp->installEventFilter(&m_log);
        ASSERT_TRUE(WaitFor([&] { return !pSheet->isVisible() && page.IsEditing(); }));
        ASSERT_TRUE(ClickAt(c));
        ASSERT_TRUE(ClickAt(c + QPoint(80, 0)));
        m_pInput->Key(XK_Escape);
        ASSERT_TRUE(WaitFor([&] { return !page.IsEditing() && pSheet->isVisible(); }));
        EXPECT_EQ(page.GetValues().vertices.size(), 2);
        EXPECT_TRUE(m_pView->m_fnDrawHook);
        // OK while editing is refused.
        Child<QPushButton>(page, "btnPick")->click();
        ASSERT_TRUE(WaitFor([&] { return page.IsEditing(); }));
        pSheet->PressButton(PSBTN_OK);
        EXPECT_TRUE(page.IsEditing());
        pSheet->PressButton(PSBTN_CANCEL);  // ends editing only
        ASSERT_TRUE(WaitFor([&] { return !page.IsEditing() && pSheet->isVisible(); }));
        pSheet->PressButton(PSBTN_CANCEL);
    });
    EXPECT_EQ(nResult, IDCANCEL);
    EXPECT_FALSE(m_pView->m_fnDrawHook);
    EXPECT_TRUE(m_script.Boxes().isEmpty());
}
