// The callout of a found place: laid out beside its anchor and flipped near the view's edges,
// the close box lighting up under the cursor with a repaint of the box alone, and closing only
// on the close box.

#include "MapContentFixture.h"

#include "map/MapViewport.h"
#include "mapcontent/VisObjPointer.h"
#include "support/TestApp.h"

#include <QApplication>
#include <QPaintEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

void EnsureApplication()
{
    EnsureTestApp<QApplication>("test_mapcontent");
}

class CTipObject : public CVisCnrPoint
{
public:
    CTipObject(QString text, CMapRect rc) : m_text(std::move(text)), m_rc(rc) { m_nId = 1; }
    std::unique_ptr<CVisObject> Clone() const override { return std::make_unique<CTipObject>(*this); }
    QString GetTipText(CMapTipContent*, int) override { return m_text; }
    CMapRect GetTipRect(QPainter*, CMapTipContent*, int) override { return m_rc; }
    QString m_text;
    CMapRect m_rc;
};

// Records the rectangles it is asked to repaint.
class CPaintLog : public QWidget
{
public:
    QRegion painted;

protected:
    void paintEvent(QPaintEvent* e) override { painted += e->region(); }
};

// A callout at map point (x, y) over a 400 x 300 view at one pixel per map unit, origin 0.
std::unique_ptr<CVisObjPointer> MakeCallout(int x, int y)
{
    auto p = std::make_unique<CVisObjPointer>();
    p->m_pContent->m_ptAnchor = QPoint(x, y);
    p->m_pContent->AddObject(CTipObject(QStringLiteral("ул. Ленина, 5"), {x - 10, y - 10, 20, 20}), 42);
    p->UpdateLayout(CMapViewport(QSize(400, 300), QPoint(0, 0), 1.0f));
    return p;
}

QRect Absolute(const CVisObjPointer& p, const QRect& rc)
{
    return rc.translated(p.m_rcBox.topLeft());
}

}  // namespace

TEST(VisObjPointer, BalloonBesideTheAnchorAndFlippedNearEachEdge)
{
    EnsureApplication();
    struct Case
    {
        int x, y;          // anchor, map units
        bool bRight, bAbove;
    };
    // The view is 400 x 300 pixels; map y grows upwards, screen y downwards.
    const Case cases[] = {
        {100, 100, true, true},    // room everywhere: right of and above the anchor
        {390, 100, false, true},   // near the right edge: to the left
        {100, 295, true, false},   // near the top edge: below
        {390, 295, false, false},  // the top right corner: left and below
        {5, 5, true, true},        // the bottom left corner keeps the usual place
    };
    for (const Case& c : cases)
    {
        auto p = MakeCallout(c.x, c.y);
        const QPoint tip(c.x, 300 - c.y);
        const QRect b = Absolute(*p, p->m_pContent->m_rcBalloon);
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        ASSERT_FALSE(b.isEmpty());
        EXPECT_EQ(p->m_pContent->m_strText, QStringLiteral("ул. Ленина, 5"));
        // The pointer's tip is the anchor on the screen.
        EXPECT_EQ(p->m_pContent->m_ptBalloon[0] + p->m_rcBox.topLeft(), tip);
        if (c.bRight)
            EXPECT_EQ(b.left(), tip.x() + 15);
        else
            EXPECT_EQ(b.left() + b.width(), tip.x() - 15);
        if (c.bAbove)
            EXPECT_EQ(b.top() + b.height(), tip.y() - 15);
        else
            EXPECT_EQ(b.top(), tip.y() + 15);
        // The close box and the text lie in the balloon; the box holds everything.
        EXPECT_TRUE(b.contains(Absolute(*p, p->m_pContent->m_rcClose)));
        EXPECT_TRUE(p->m_rcBox.contains(b));
        EXPECT_TRUE(p->m_rcBox.contains(tip));
    }
}

TEST(VisObjPointer, CloseBoxHoversAndClosesAlone)
{
    EnsureApplication();
    auto p = MakeCallout(100, 100);
    CPaintLog view;
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
    p->m_pView = &view;
    view.painted = QRegion();

    const QRect rcClose = Absolute(*p, p->m_pContent->m_rcClose);
    const QRect rcBalloon = Absolute(*p, p->m_pContent->m_rcBalloon);
    const QPoint ptText(rcBalloon.right() - 3, rcBalloon.center().y());
    ASSERT_FALSE(rcClose.contains(ptText));

    // Onto the balloon's text: on the body, the box stays dark, nothing repaints.
    EXPECT_TRUE(p->TrackMouse(ptText));
    EXPECT_EQ(p->m_pContent->m_nCloseState, 0);
    QApplication::processEvents();
    EXPECT_TRUE(view.painted.isEmpty());

    // Onto the close box: it lights up and only its own rectangle (with the bevel) repaints.
    EXPECT_TRUE(p->TrackMouse(rcClose.center()));
    EXPECT_EQ(p->m_pContent->m_nCloseState, 1);
    QApplication::processEvents();
    EXPECT_FALSE(view.painted.isEmpty());
    EXPECT_TRUE(rcClose.adjusted(-2, -2, 2, 2).contains(view.painted.boundingRect()));
    EXPECT_TRUE(view.painted.boundingRect().contains(rcClose));

    // Off the callout: dark again, and not on the body.
    view.painted = QRegion();
    EXPECT_FALSE(p->TrackMouse(QPoint(399, 299)));
    EXPECT_EQ(p->m_pContent->m_nCloseState, 0);
    QApplication::processEvents();
    EXPECT_FALSE(view.painted.isEmpty());

    // Only the close box closes it; the body and the pointer do not.
    EXPECT_TRUE(p->IsOnClose(rcClose.center()));
    EXPECT_FALSE(p->IsOnClose(ptText));
    EXPECT_FALSE(p->IsOnClose(QPoint(100, 200)));
    CVisObjPointer empty;
    empty.m_pContent.reset();
    EXPECT_FALSE(empty.IsOnClose(QPoint(0, 0)));
    EXPECT_FALSE(empty.TrackMouse(QPoint(0, 0)));
}

TEST(VisObjPointer, ClonesItsContentAndDrawsTheBalloon)
{
    EnsureApplication();
    auto p = MakeCallout(100, 100);
    auto pCopy = p->Clone();
    auto* c = static_cast<CVisObjPointer*>(pCopy.get());
    EXPECT_EQ(c->m_nKind, VISOBJ_POINTER);
    EXPECT_EQ(c->m_pContent->m_arrIds, std::vector<int32_t>{42});
    EXPECT_EQ(c->m_pContent->m_rcClose, p->m_pContent->m_rcClose);
    EXPECT_NE(c->m_pContent.get(), p->m_pContent.get());

    QImage img(400, 300, QImage::Format_ARGB32);
    img.fill(Qt::white);
    {
        QPainter g(&img);
        EXPECT_TRUE(p->DrawDC(g, nullptr, 0));
    }
    // The close box is pink while the cursor is away.
    const QPoint ptClose = Absolute(*p, p->m_pContent->m_rcClose).center();
    const QRect rcClose = Absolute(*p, p->m_pContent->m_rcClose);
    EXPECT_EQ(QColor(img.pixel(rcClose.left() + 1, ptClose.y())), QColor(255, 153, 153));
}
