// The tooltip content: texts joined per object, copies and sameness, the balloon's place
// beside the tip with its flips near the view's edges, and the close box's two looks.

#include "MapContentFixture.h"

#include "mapcontent/MapTipContent.h"

#include <gtest/gtest.h>

namespace {

// An object with a fixed tip text and rectangle.
class CTextObject : public CVisCnrPoint
{
public:
    CTextObject(int32_t id, QString text, CMapRect rc) : m_text(std::move(text)), m_rc(rc) { m_nId = id; }
    std::unique_ptr<CVisObject> Clone() const override { return std::make_unique<CTextObject>(*this); }
    QString GetTipText(CMapTipContent*, int) override { return m_text; }
    CMapRect GetTipRect(QPainter*, CMapTipContent*, int) override { return m_rc; }
    QString m_text;
    CMapRect m_rc;
};

}  // namespace

TEST(MapTipContent, TextsJoinedPerObjectAndRectanglesUnited)
{
    CMapTipContent c;
    c.AddObject(CTextObject(1, QString(), {0, 0, 10, 10}), 5);
    c.AddObject(CTextObject(2, QStringLiteral("second"), {20, -5, 10, 10}), 6);
    c.AddObject(CTextObject(3, QStringLiteral("third"), {5, 5, 1, 1}), 7);
    c.CollectTexts(nullptr);
    // The first has no text: the text begins with a line feed.
    EXPECT_EQ(c.m_strText, QStringLiteral("\nsecond\nthird"));
    EXPECT_EQ(c.m_rcObjects, (CMapRect{0, -5, 30, 15}));
    EXPECT_EQ(c.m_arrTipRects[1], (CMapRect{20, -5, 10, 10}));
    EXPECT_EQ(c.GetAnchor(QPoint(3, 4)), QPoint(0, 0));  // the first object's position

    CMapTipContent copy;
    copy.CopyFrom(c);
    EXPECT_EQ(copy.GetCount(), 3);
    EXPECT_NE(copy.m_arrObjects[0].get(), c.m_arrObjects[0].get());
    EXPECT_TRUE(copy.IsSame(c));
    copy.m_arrIds[2] = 8;
    EXPECT_FALSE(copy.IsSame(c));
    copy.Reset();
    EXPECT_EQ(copy.GetCount(), 0);
    EXPECT_EQ(copy.m_nTextFormat, CMapTipContent::DT_CENTER);
    EXPECT_FALSE(copy.IsSame(c));
    EXPECT_EQ(copy.GetAnchor(QPoint(3, 4)), QPoint(3, 4));
}

TEST(MapTipContent, BalloonBesideTheTipAndFlippedNearTheEdges)
{
    const QRect view(0, 0, 800, 600);
    const QSize size(100, 40);
    struct Case
    {
        const char* what;
        QRect objects;
        QPoint tip;
        QRect balloon;
    };
    const Case cases[] = {
        // dx = objects' right - tip x, dy = tip y - objects' top, each kept within 15..50.
        {"small object: 15 away", QRect(395, 295, 15, 10), QPoint(400, 300), QRect(415, 245, 100, 40)},
        {"large object: 50 away", QRect(300, 200, 180, 200), QPoint(400, 300), QRect(450, 210, 100, 40)},
        {"at the right edge: left of the tip", QRect(735, 295, 15, 10), QPoint(740, 300), QRect(625, 245, 100, 40)},
        {"at the top edge: below the tip", QRect(395, 35, 15, 10), QPoint(400, 40), QRect(415, 55, 100, 40)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CMapTipContent t;
        t.PlaceBalloon(c.objects, c.tip, view, size);
        EXPECT_EQ(t.m_rcBalloon, c.balloon);
        EXPECT_EQ(t.m_rcShadow, c.balloon.translated(5, 5));
        EXPECT_EQ(t.m_ptBalloon[0], c.tip);
        // The pointer starts on the near edge between an eighth and a third of the width.
        const bool bRight = c.balloon.x() > c.tip.x();
        const bool bAbove = c.balloon.y() < c.tip.y();
        const int nearY = bAbove ? c.balloon.y() + c.balloon.height() : c.balloon.y();
        EXPECT_EQ(t.m_ptBalloon[1].y(), nearY);
        EXPECT_EQ(t.m_ptBalloon[6].y(), nearY);
        const int left = bRight ? c.balloon.x() : c.balloon.x() + c.balloon.width();
        const int s = bRight ? 1 : -1;
        EXPECT_EQ(t.m_ptBalloon[1].x(), left + s * 100 / 8);
        EXPECT_EQ(t.m_ptBalloon[6].x(), left + s * 100 / 3);
    }
}

TEST(MapTipContent, CloseBoxLightsUpUnderTheCursor)
{
    EnsureGuiApplication();
    CMapTipContent t;
    t.m_rcClose = QRect(10, 10, 12, 12);
    for (int state : {0, 1})
    {
        t.m_nCloseState = state;
        QImage image = WhiteImage(40, 40);
        QPainter painter(&image);
        t.DrawCloseBox(painter);
        painter.end();
        EXPECT_TRUE(Near(image.pixel(13, 18), state ? QColor(255, 0, 0) : QColor(255, 153, 153), 4)) << state;
        EXPECT_TRUE(Near(image.pixel(10, 16), state ? QColor(0, 0, 0) : QColor(204, 204, 204), 4)) << state;
        EXPECT_TRUE(Near(image.pixel(16, 16), QColor(255, 255, 255), 4));  // the cross
    }
    t.PlaceBalloon(QRect(395, 295, 15, 10), QPoint(400, 300), QRect(0, 0, 800, 600), QSize(100, 40));
    QImage image = WhiteImage(800, 600);
    QPainter painter(&image);
    t.DrawBalloon(painter);
    painter.end();
    EXPECT_TRUE(Near(image.pixel(465, 265), QColor(255, 255, 225), 4));
    EXPECT_TRUE(Near(image.pixel(517, 288), QColor(155, 155, 155), 12));  // the shadow
}

TEST(MapTipContent, OutsideTextStaysTextInHtmlTips)
{
    struct Case { QString in, html; };
    const Case cases[] = {
        {QStringLiteral("Bar <b>&</b> \"Grill\"\nул. O'Neil 5"),
         QStringLiteral("Bar &lt;b&gt;&amp;&lt;/b&gt; &quot;Grill&quot;<br>ул. O'Neil 5")},
        {QStringLiteral("a\r\nb\n"), QStringLiteral("a<br>b<br>")},
        {QStringLiteral("<br>"), QStringLiteral("&lt;br&gt;")},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMapTipContent::ToHtml(c.in), c.html) << c.in.toStdString();

    // The plain tip joins the texts unchanged: the window draws them as plain text.
    CMapTipContent content;
    content.AddObject(CTextObject(1, QStringLiteral("A <i>&amp;</i> \"B\""), {0, 0, 1, 1}), 1);
    content.CollectTexts(nullptr);
    EXPECT_EQ(content.m_strText, QStringLiteral("A <i>&amp;</i> \"B\""));
}
