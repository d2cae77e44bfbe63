// The building-photo window against the fake photo service: tabs and the view area for the
// photographs it gets, its placement at the point, a photograph that does not decode, a failed
// request, a close while the request runs, and no downloaded file left behind on any of these.

#include "ControlsApp.h"

#include "support/JpegFixtures.h"

#include "core/Log.h"
#include "dialogs/DialogHooks.h"
#include "dialogs/PhotoFrame.h"
#include "shell/GpsDlg.h"
#include "support/FakeGisProcess.h"
#include "support/TestSupport.h"
#include "ui/ProgressBar.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Upper limit of the waits, not their length: qWaitFor returns as soon as its condition holds, so
// the full minute passes only when a test is about to fail.
constexpr int c_nWaitMs = 60000;

}  // namespace

TEST(PhotoFramePlacement, LowerLeftCornerAtThePointKeptOnTheScreen)
{
    struct Case
    {
        int w, h, x, y;
        QRect expected;  // left, top, width, height
    };
    const QSize screen(1280, 1024);
    // A QRect made from two points includes both corners, so taking (1, 1) off the second gives
    // exactly 320x240. The top is y minus the height: 600 - 240 = 360. A negative result becomes
    // 0, as with 100 - 240 or a left of -40. A window past the right or bottom edge moves back to
    // one pixel short of it: 1280 - 320 - 1 = 959 and 1024 - 480 - 1 = 543.
    for (const Case& c : {Case{320, 240, 10, 100, QRect(QPoint(10, 0), QPoint(330, 240) - QPoint(1, 1))},
                          Case{320, 240, 1200, 600, QRect(QPoint(959, 360), QPoint(1279, 600) - QPoint(1, 1))},
                          Case{320, 240, 500, 600, QRect(500, 360, 320, 240)},
                          Case{320, 240, -40, 600, QRect(0, 360, 320, 240)},
                          Case{640, 480, 100, 1100, QRect(100, 1024 - 480 - 1, 640, 480)}})
        EXPECT_EQ(CPhotoFrame::PlacePhotoFrame(c.w, c.h, c.x, c.y, screen), c.expected) << c.x << "," << c.y;
}

TEST(PhotoView, PictureSitsInTheMiddleAndIsCutOnBothSides)
{
    // The view size comes first, the picture size second. The offset is half the difference: (640
    // - 320) / 2 = 160 and (480 - 240) / 2 = 120.
    EXPECT_EQ(CPhotoView::PictureRect(QSize(640, 480), QSize(320, 240)), QRect(160, 120, 320, 240));
    // A picture wider than its view gets a negative offset, (600 - 640) / 2 = -20, so 20 pixels
    // are cut on either side and the size stays unscaled.
    EXPECT_EQ(CPhotoView::PictureRect(QSize(600, 480), QSize(640, 480)), QRect(-20, 0, 640, 480));
}

class PhotoFrameTest : public FakeGisSuite<TempDirTest>
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        EnsureControlsApp();
        // A fatal failure here makes gtest skip the test body but still run TearDown, which
        // therefore has to cope with members that were not set yet.
        ASSERT_NE(s_fake, nullptr);
        // The reset goes before the cipher settings below, so that it cannot undo them.
        s_fake->Control({{"op", "reset"}});
        // The downloaded files go to a folder of this test, so leftovers show.
        m_pTmp = std::make_unique<ScopedTempFolder>(Path("tmp"));
        // The program and the fake must use the same keys: TestPhotoKeys() is installed here for
        // the program and sent to the fake below.
        m_pKeys = std::make_unique<ScopedCipherKeys>(TestPhotoKeys());
        const CCipherKeys keys = TestPhotoKeys();
        // Copies 16 bytes of the key; they travel as hex because JSON strings hold text, not raw
        // bytes.
        const QByteArray key(reinterpret_cast<const char*>(keys.photoKey.data()), 16);
        s_fake->Control({{"op", "set_photo_cipher"},
                         {"key_hex", key.toHex().toStdString()},
                         {"whitening", {keys.nWhitening0, keys.nWhitening1}},
                         {"file_key", {keys.fileKey.nInitial, keys.fileKey.nModulus, keys.fileKey.nAddend}}});
        m_config.strServer = s_fake->Server();
        m_config.session.strNamespace = QStringLiteral("http://fake.test/gis/");
        CDialogTestHooks hooks;
        // Answers a message box at once, so that no modal box blocks the test, and keeps its text
        // for the checks.
        hooks.fnMessageBox = [this](const CMessageBoxRequest& box) {
            m_boxes.append(box.text);
            return int(IDOK);
        };
        SetDialogTestHooks(hooks);
        m_screen = QGuiApplication::primaryScreen()->geometry();
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it is taken out before the fixture goes.
        SetDialogTestHooks({});
        // Windows closed by a test go before the next one starts.
        for (QWidget* p : QApplication::topLevelWidgets())
            if (qobject_cast<CPhotoFrame*>(p))
                p->close();
        // A deferred delete normally waits for a return to the event loop, and processEvents does
        // not deliver it. Asking for that event type by name destroys the closed windows now,
        // before the keys and the temporary folder are released.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_pKeys.reset();
        m_pTmp.reset();
        TempDirTest::TearDown();
    }

    // Returns the path even when the file could not be made, since EXPECT_TRUE records the failure
    // and goes on.
    QString Jpeg(const QString& name, int w, int h)
    {
        QString error;
        EXPECT_TRUE(MakeJpeg(Path(name), w, h, false, {}, &error)) << error.toStdString();
        return Path(name);
    }
    // The id passed as street is the building number that ShowPhotos later asks for. The order of
    // the photographs is kept, and the tests rely on it.
    void AddPhotos(int street, const std::vector<QByteArray>& photos)
    {
        json hex = json::array();
        for (const QByteArray& p : photos)
            hex.push_back(p.toHex().toStdString());
        s_fake->Control({{"op", "add_photos"}, {"street_id", street}, {"group2_hex", hex}});
    }
    // The source files p0.jpg, p1.jpg and so on lie beside the "tmp" folder, not in it, so
    // Leftovers() does not count them. A second call may overwrite them, as the bytes are already
    // read.
    std::vector<QByteArray> Photos(const std::vector<QSize>& sizes)
    {
        std::vector<QByteArray> out;
        for (size_t i = 0; i < sizes.size(); ++i)
            out.push_back(ReadFileBytes(Jpeg(QStringLiteral("p%1.jpg").arg(i), sizes[i].width(), sizes[i].height())));
        return out;
    }
    QStringList Leftovers() const { return QDir(Path("tmp")).entryList(QDir::Files | QDir::NoDotAndDotDot); }
    // In global coordinates, 100 pixels from the left edge and 20 above the bottom, which leaves
    // room for a window that stands on the point.
    QPoint Point() const { return m_screen.topLeft() + QPoint(100, m_screen.height() - 20); }

    // Opens the window and waits until its tick has run to its end or the window went.
    QPointer<CPhotoFrame> Show(int32_t nBuilding, QSize photoSize = QSize(320, 240))
    {
        // The window can delete itself while the wait runs; QPointer then turns null where a plain
        // pointer would dangle. Callers must check the result before use.
        QPointer<CPhotoFrame> frame = CPhotoFrame::ShowPhotos(nBuilding, QStringLiteral("Садовая ул., 3"), Point().x(),
                                                              Point().y(), m_config, photoSize);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !frame || frame->IsLoaded(); }, c_nWaitMs));
        return frame;
    }
    static QStringList TabTexts(const CPhotoFrame& frame)
    {
        QStringList out;
        for (int i = 0; i < frame.GetTabs()->count(); ++i)
            out << frame.GetTabs()->tabText(i);
        return out;
    }
    // The view area once the window's layout has followed its new size.
    static QSize ViewArea(const CPhotoFrame& frame)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
        // Without tabs there is no current widget, and the invalid QSize() of -1 by -1 matches no
        // expected area.
        return frame.GetTabs()->currentWidget() ? frame.GetTabs()->currentWidget()->size() : QSize();
    }
    // Where the window of its present size belongs at the point.
    QRect Placed(const CPhotoFrame& frame) const
    {
        // PlacePhotoFrame counts from a screen origin of (0, 0), so the screen's own origin is
        // taken off first and added back after. With a screen starting at x = 1920 the point 2020
        // goes in as 100, and a left of 100 comes back as 2020.
        return CPhotoFrame::PlacePhotoFrame(frame.width(), frame.height(), Point().x() - m_screen.x(), Point().y() - m_screen.y(),
                                            m_screen.size())
            .translated(m_screen.topLeft());
    }

    CPhotoServiceConfig m_config;
    std::unique_ptr<ScopedTempFolder> m_pTmp;
    std::unique_ptr<ScopedCipherKeys> m_pKeys;
    // Texts of the message boxes in the order they were shown, filled by the hook of SetUp.
    QStringList m_boxes;
    QRect m_screen;
};

TEST_F(PhotoFrameTest, TabsPerPhotoAndTheViewAreaOfTheLargest)
{
    struct Case
    {
        std::vector<QSize> photos;
        QStringList tabs;
        QSize area;
    };
    // Width and height are maximised separately: 640 comes from the first photograph and 640 from
    // the second, though none is 640x640. Two photographs of 200x150 still get an area of 240x240.
    const std::vector<Case> cases = {
        {{{640, 480}, {480, 640}, {320, 240}}, {"1", "2", "3"}, {640, 640}},
        {{{200, 150}, {200, 150}}, {"1", "2"}, {240, 240}},
    };
    int nBuilding = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.tabs.join(",").toStdString());
        // A new number per case, 101 and then 102, keeps the photographs of one case out of the
        // next.
        AddPhotos(++nBuilding, Photos(c.photos));
        QPointer<CPhotoFrame> frame = Show(nBuilding);
        ASSERT_TRUE(frame);
        EXPECT_EQ(s_fake->Received().back()["summary"]["street_id"], nBuilding);
        EXPECT_EQ(s_fake->Received().back()["summary"]["address"], "Садовая ул., 3");
        EXPECT_EQ(TabTexts(*frame), c.tabs);
        // Fatal on a mismatch, because the loop below indexes the views by the count of
        // photographs.
        ASSERT_EQ(frame->GetViews().size(), c.photos.size());
        for (size_t i = 0; i < c.photos.size(); ++i)
            EXPECT_EQ(QSize(frame->GetViews()[i]->Bitmap().GetWidth(), frame->GetViews()[i]->Bitmap().GetHeight()), c.photos[i]);
        EXPECT_EQ(ViewArea(*frame), c.area);
        // Placed anew for its new size.
        EXPECT_EQ(frame->geometry(), Placed(*frame));
        // The progress bar is hidden again.
        ASSERT_NE(frame->GetProgressBar(), nullptr);
        EXPECT_FALSE(frame->GetProgressBar()->GetControl()->isVisible());
        EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
        frame->close();
        // The window is destroyed through the event loop, so the next case starts only once the
        // pointer has turned null.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !frame; }, c_nWaitMs));
    }
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
}

TEST_F(PhotoFrameTest, APhotoThatDoesNotDecodeGetsNoTab)
{
    std::vector<QByteArray> photos = Photos({{320, 240}, {320, 240}});
    QByteArray damaged = photos[0];
    // FF DA opens the scan data of a JPEG. Swapping two bytes for two keeps the rest of the file
    // in place, so the headers stay readable while the picture cannot be decoded. The copy
    // detaches on this write and photos[0] stays whole.
    damaged.replace(damaged.indexOf(QByteArray("\xFF\xDA", 2)), 2, QByteArray("\xFF\x01", 2));  // no scan
    AddPhotos(7, {damaged, photos[1]});
    QPointer<CPhotoFrame> frame = Show(7);
    ASSERT_TRUE(frame);
    // The good photograph was sent second but gets the tab "1": tabs are numbered by what was
    // decoded, not by the place in the reply.
    EXPECT_EQ(TabTexts(*frame), QStringList({"1"}));
    EXPECT_EQ(ViewArea(*frame), QSize(320, 240));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();

    // None decodes: the window stays, without tabs, at its first size.
    AddPhotos(8, {damaged});
    QPointer<CPhotoFrame> empty = Show(8, QSize(320, 240));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->GetTabs()->count(), 0);
    EXPECT_EQ(empty->size(), QSize(320, 240));
    EXPECT_TRUE(Leftovers().isEmpty());
    frame->close();
    empty->close();
}

TEST_F(PhotoFrameTest, AFailedRequestShowsItsMessageAndCloses)
{
    AddPhotos(9, Photos({{320, 240}}));
    // The photograph exists on the fake, so the failure comes from the fault and not from an empty
    // answer.
    s_fake->Fault("http500", {{"method", "GetFile2"}});
    QPointer<CPhotoFrame> frame = Show(9);
    // Nothing in this test closes the window; it has to go by itself after the message.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame; }, c_nWaitMs));
    EXPECT_EQ(m_boxes, QStringList({QStringLiteral("Не удалось загрузить фотографию. Возможно нет доступа к Интернет или сервер недоступен.")}));
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
}

TEST_F(PhotoFrameTest, ACloseDuringTheRequestCancelsItAndClosesAfter)
{
    AddPhotos(10, Photos({{320, 240}}));
    // A reply whose body does not end: the request runs until it is cancelled.
    s_fake->Fault("endless", {{"method", "GetFile2"}});
    // Show() is not used here, because it would wait for an end that comes only after the cancel.
    QPointer<CPhotoFrame> frame = CPhotoFrame::ShowPhotos(10, QStringLiteral("x"), Point().x(), Point().y(), m_config,
                                                          QSize(320, 240));
    bool bClosed = false, bStayed = false, bCancelled = false, bBusy = false;
    // The request runs inside an event loop, so a timer can act in the middle of it. The findings
    // go into flags that are checked once the window is gone.
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // Skips the ticks before the request has started, after the close was made, and after the
        // window went.
        if (!frame || bClosed || !frame->IsRequestRunning())
            return;
        // Set before the close, so that a tick arriving during it does not close the window a
        // second time.
        bClosed = true;
        bBusy = CGpsDlg::IsBusy();
        frame->close();
        // The close only cancels: the window is still there, the request ends at its next bytes.
        bStayed = frame && frame->isVisible();
        bCancelled = frame && frame->Cancelled();
    });
    closer.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !frame; }, c_nWaitMs));
    closer.stop();
    EXPECT_TRUE(bClosed);
    EXPECT_TRUE(bStayed);
    EXPECT_TRUE(bCancelled);
    // The pumped request held the tree panel's busy mark, and let it go.
    EXPECT_TRUE(bBusy);
    EXPECT_FALSE(CGpsDlg::IsBusy());
    // Unlike a failed request, a cancelled one shows no message.
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join('\n').toStdString();
    EXPECT_TRUE(Leftovers().isEmpty()) << Leftovers().join(' ').toStdString();
    // Sent after the window has gone, so it was the cancel and not this release that ended the
    // request.
    s_fake->Control({{"op", "release"}});
}

TEST_F(PhotoFrameTest, RightClickSavesThePhotoOnlyAtDebugLevelTwo)
{
    AddPhotos(11, Photos({{320, 240}}));
    QPointer<CPhotoFrame> frame = Show(11);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetViews().size(), 1u);
    CPhotoView* pView = frame->GetViews()[0];
    QStringList asked;
    CDialogTestHooks hooks;
    // Plays the user: notes the proposed file name, picks a path in the test folder and accepts.
    // ASSERT in a lambda leaves only the lambda.
    hooks.fnDialogOpened = [&](QDialog* pDlg) {
        auto* pFile = qobject_cast<QFileDialog*>(pDlg);
        ASSERT_NE(pFile, nullptr);
        ASSERT_FALSE(pFile->selectedFiles().isEmpty());
        asked << QFileInfo(pFile->selectedFiles().front()).fileName();
        pFile->selectFile(Path("saved.jpg"));
        pDlg->accept();  // the file dialog's own accept, through its base
    };
    SetDialogTestHooks(hooks);
    // The debug level is global to the program, so it is put back before the checks.
    const uint32_t nOldLevel = g_nDebugLevel;
    for (uint32_t nLevel : {1u, 2u})
    {
        g_nDebugLevel = nLevel;
        QTest::mouseClick(pView, Qt::RightButton, {}, pView->rect().center());
    }
    g_nDebugLevel = nOldLevel;
    // One entry for two clicks: level 1 opened no dialog, level 2 opened one.
    EXPECT_EQ(asked, QStringList({"Test.jpg"}));
    // Reading the file back proves that a decodable picture was written; a missing or broken file
    // would give a null image of size 0x0.
    QImage saved(Path("saved.jpg"));
    EXPECT_EQ(saved.size(), QSize(320, 240));
    frame->close();
}
