/*
 * Shows the photographs for one building id and address in a tool window that deletes itself on
 * closing. A one-shot timer starts the download, which pumps events through the frame's own
 * progress methods, so the user can close or cancel while OnTimer is still on the stack. The files
 * are then decoded into one view per picture, the views become numbered tabs, and the window is
 * resized to the largest picture. Since the frame may be destroyed during the request, the client
 * is shared, progress goes through a guarded pointer, and OnTimer tests that the frame still
 * exists after the request.
 */
#include "dialogs/PhotoFrame.h"

#include "core/Log.h"
#include "dialogs/DialogHooks.h"
#include "shell/GpsDlg.h"
#include "ui/ProgressBar.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdarg>
#include <cstdio>

namespace {

const char c_szLoadFailed[] = "Не удалось загрузить фотографию. Возможно нет доступа к Интернет или сервер недоступен.";

void ShowPhotoMessage(const QString& text)
{
    ShowMessageBox(text, MB_OK);
}

// The frame's progress for the client while the request runs: a frame that went meanwhile
// reads as closed and cancelled, so the transfer ends without touching it.
class CFrameProgress : public IProgress
{
public:
    explicit CFrameProgress(CPhotoFrame* pFrame) : m_pFrame(pFrame) {}
    void EnableCancel(bool) override {}
    void SetTitle(const QString& title) override
    {
        if (m_pFrame)
            m_pFrame->SetTitle(title);
    }
    void SetRange(int nLower, int nUpper, int nStep = 1) override
    {
        if (m_pFrame)
            m_pFrame->SetRange(nLower, nUpper, nStep);
    }
    // Without a frame the position and step calls answer 0.
    int OffsetPos(int nDelta) override { return m_pFrame ? m_pFrame->OffsetPos(nDelta) : 0; }
    int StepIt() override { return m_pFrame ? m_pFrame->StepIt() : 0; }
    int SetStep(int nStep) override { return m_pFrame ? m_pFrame->SetStep(nStep) : 0; }
    int SetPos(int nPos) override { return m_pFrame ? m_pFrame->SetPos(nPos) : 0; }
    void SetText(const char* format, ...) override
    {
        if (!m_pFrame)
            return;
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        // Variable arguments cannot be handed on to the frame's own variadic SetText, so the text
        // is formatted here, cut to 511 bytes. It goes on as an argument of "%s", so that a
        // percent sign in it is not read as a format again.
        m_pFrame->SetText("%s", text);
    }
    bool Cancelled() override { return !m_pFrame || m_pFrame->Cancelled(); }
    void PeekAndPump(bool bCancelOnESCkey = true) override
    {
        if (m_pFrame)
            m_pFrame->PeekAndPump(bCancelOnESCkey);
    }
    void ShowBar(bool bShow) override
    {
        if (m_pFrame)
            m_pFrame->ShowBar(bShow);
    }
    bool IsOpen() override { return m_pFrame && m_pFrame->IsOpen(); }

private:
    QPointer<CPhotoFrame> m_pFrame;
};

}  // namespace

// ---- one photograph

CPhotoView::CPhotoView(QWidget* pParent) : QWidget(pParent)
{
}

CPhotoView::~CPhotoView() = default;

// Centres the picture without scaling. A 300 x 200 picture in a 400 x 300 view starts at (50, 50);
// one 500 wide starts at x = -50, so both sides are cut equally.
QRect CPhotoView::PictureRect(const QSize& view, const QSize& picture)
{
    return {(view.width() - picture.width()) / 2, (view.height() - picture.height()) / 2, picture.width(), picture.height()};
}

void CPhotoView::paintEvent(QPaintEvent*)
{
    // Converted at the first paint that finds pixels and then kept: a bitmap loaded again later
    // would not show unless m_image were reset.
    if (m_image.isNull() && m_bitmap.GetBits())
        m_image = m_bitmap.ToImage();
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.drawImage(PictureRect(size(), m_image.size()).topLeft(), m_image);
}

void CPhotoView::mouseReleaseEvent(QMouseEvent* pEvent)
{
    QWidget::mouseReleaseEvent(pEvent);
    // Saving is a debugging aid, open only from debug level 2 on.
    if (pEvent->button() == Qt::RightButton && g_nDebugLevel >= 2)
        OnSavePhoto();
}

void CPhotoView::OnSavePhoto()
{
    QFileDialog dlg(window(), QStringLiteral("Export photo"), QString(),
                    QStringLiteral("Jpeg files (*.jpg);;All files (*.*)"));
    dlg.setObjectName(QStringLiteral("ExportPhoto"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix(QStringLiteral("jpg"));
    dlg.selectFile(QStringLiteral("Test.jpg"));
    int nResult;
    {
        // The mark lives just as long as the dialog's nested event loop.
        CGpsDlg::CBusyMark busy;
        NotifyDialogOpened(&dlg);
        nResult = dlg.exec();
    }
    if (nResult != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    const QString path = dlg.selectedFiles().front();
    QByteArray format;
    // The picture is encoded anew from the bitmap, because the downloaded file is deleted when
    // OnTimer returns. The format comes from the lookup for image/jpeg, not from the extension the
    // user typed.
    const QImage image = m_bitmap.ToImage();
    // Nothing tells of a failed save.
    if (image.isNull() || GetEncoderClsid(QStringLiteral("image/jpeg"), &format) < 0)
        return;
    if (!image.save(path, format.constData()))
        LogDebug("Photo not saved to %s\n", qPrintable(path));
}

// ---- the window

CPhotoFrame* CPhotoFrame::ShowPhotos(int32_t lBuildingId, const QString& strAddress, int x, int y,
                                     const CPhotoServiceConfig& config, const QSize& photoSize, QWidget* pParent)
{
    // The frame deletes itself on closing, so the caller does not own the returned pointer and
    // must not rely on it after events have run.
    auto* pFrame = new CPhotoFrame(lBuildingId, strAddress, QPoint(x, y), config, photoSize, pParent);
    pFrame->show();
    return pFrame;
}

// Puts the bottom left corner at (x, y), in coordinates relative to the screen, and moves the
// frame back where it would stick out; the size is kept in each case. On a 1280 x 1024 screen a
// 400 x 300 frame at (1000, 200) would have top = -100, so it gets top 0; its right edge would be
// 1400, so left becomes 879.
QRect CPhotoFrame::PlacePhotoFrame(int w, int h, int x, int y, const QSize& screen)
{
    const int sw = screen.width(), sh = screen.height();
    int top, bottom, left, right;
    top = y - h;
    if (top < 0)
    {
        top = 0;
        bottom = h;
    }
    else if (y > sh)
    {
        top = sh - h - 1;
        bottom = sh - 1;
    }
    else
        bottom = y;
    if (x < 0)
    {
        left = 0;
        right = w;
    }
    else if (x + w > sw)
    {
        left = sw - w - 1;
        right = sw - 1;
    }
    else
    {
        left = x;
        right = x + w;
    }
    return {left, top, right - left, bottom - top};
}

CPhotoFrame::CPhotoFrame(int32_t lBuildingId, const QString& strAddress, const QPoint& pt, const CPhotoServiceConfig& config,
                         const QSize& photoSize, QWidget* pParent)
    : QWidget(pParent, Qt::Tool), m_lBuildingId(lBuildingId), m_strAddress(strAddress), m_pt(pt),
      m_photoSize(photoSize), m_config(config)
{
    setObjectName(QStringLiteral("PhotoFrame"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    auto* pLayout = new QVBoxLayout(this);
    pLayout->setContentsMargins(0, 0, 0, 0);
    pLayout->setSpacing(0);
    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QStringLiteral("PhotoTabs"));
    pLayout->addWidget(m_pTabs, 1);
    m_pStatusBar = new QStatusBar(this);
    m_pStatusBar->setObjectName(QStringLiteral("PhotoStatusBar"));
    pLayout->addWidget(m_pStatusBar);
    PlaceAt(m_photoSize);
    // The delay lets the constructor return and ShowPhotos show the window before the request
    // occupies this thread. With the frame as context, the shot is dropped if the frame goes
    // first.
    QTimer::singleShot(1, this, &CPhotoFrame::OnTimer);
}

CPhotoFrame::~CPhotoFrame()
{
    m_bClosing = true;
    m_pBar.reset();
    // A request still running (the window went with its owner) ends at its next callback.
    if (m_pClient)
        m_pClient->Stop();
}

// PlacePhotoFrame counts from the screen's corner, so the point is shifted there and the result
// back. On a second screen starting at x = 1280, a point at 1300 is passed as 20, and a left edge
// of 20 returns as 1300.
void CPhotoFrame::PlaceAt(const QSize& size)
{
    QScreen* pScreen = QGuiApplication::screenAt(m_pt);
    if (!pScreen)
        pScreen = QGuiApplication::primaryScreen();
    const QRect rcScreen = pScreen ? pScreen->geometry() : QRect(0, 0, 1280, 1024);
    const QRect rc = PlacePhotoFrame(size.width(), size.height(), m_pt.x() - rcScreen.x(), m_pt.y() - rcScreen.y(),
                                     rcScreen.size());
    setGeometry(rc.translated(rcScreen.topLeft()));
}

std::vector<CPhotoView*> CPhotoFrame::GetViews() const
{
    std::vector<CPhotoView*> views;
    for (int i = 0; i < m_pTabs->count(); ++i)
        if (auto* pView = qobject_cast<CPhotoView*>(m_pTabs->widget(i)))
            views.push_back(pView);
    return views;
}

bool CPhotoFrame::IsRequestRunning() const
{
    return m_pClient && m_pClient->IsBusy();
}

void CPhotoFrame::OnTimer()
{
    // One download per frame: a second call, even one made from inside the pumped request, ends
    // here.
    if (m_bTicked)
        return;
    m_bTicked = true;
    if (!m_pClient)
        m_pClient = std::make_shared<CPhotoServiceClient>(m_config);
    m_pBar = std::make_unique<CProgressBar>(QStringLiteral("Ready"), 100, 100, false, 0, this);
    ShowBar(true);

    // The request pumps events: the window may be closed or go meanwhile. The client and the
    // progress outlive it here, and the downloaded files go on every way out.
    QPointer<CPhotoFrame> self(this);
    const std::shared_ptr<CPhotoServiceClient> pClient = m_pClient;
    struct CDeleteFiles
    {
        std::shared_ptr<CPhotoServiceClient> pClient;
        // Runs on each return below, after the pictures have been decoded, so a view must not
        // count on reading its file later.
        ~CDeleteFiles() { pClient->DeleteFiles(); }
    } deleteFiles{pClient};
    CFrameProgress progress(this);
    // The request pumps events like a progress window: engine steps that change the tree wait.
    CGpsDlg::CBusyMark busy;
    try
    {
        QString error;
        // A plain false becomes the same exception as a missing result, so both end in one
        // handler. The text in error is not shown.
        if (!pClient->GetPhoto(m_lBuildingId, m_strAddress, 0, &error, &progress))
            throw CWebMethodException(QString::fromUtf8(c_szLoadFailed), CWebMethodException::codeNoResult);
    }
    catch (const CWebMethodException& e)
    {
        // The frame may have been destroyed during the request; then no member may be touched, not
        // even m_bCancel.
        if (!self)
            return;
        // A cancel (the window was closed during the request) tells nothing.
        if (e.m_nCode == CWebMethodException::codeNoResult && !m_bCancel)
            ShowPhotoMessage(QString::fromUtf8(c_szLoadFailed));
        // closeEvent refuses to close while the client is busy, so this has to come after GetPhoto
        // has ended.
        Destroy();
        return;
    }
    catch (const std::exception& e)
    {
        if (!self)
            return;
        // Other exceptions are reported even after a cancel, and their own text goes to the log,
        // cut to 511 bytes.
        ShowPhotoMessage(QString::fromUtf8(c_szLoadFailed));
        LogMessage("%.511s\n", e.what());
        Destroy();
        return;
    }
    if (!self)
        return;
    if (m_bCancel)
    {
        // Closed while the last bytes came in.
        Destroy();
        return;
    }

    std::vector<CPhotoView*> views;
    const QSize largest = LoadPhotoViews(pClient->GetPhotoFiles(), views);
    AddPhotoTabs(views);
    if (!views.empty())
    {
        // The view area grows (or shrinks) to the largest picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The layout has just been brought up to date, so this is the view's size with the new
        // tabs in place.
        const QSize area = views.front()->size();
        // Only the difference is added, so tabs and status bar keep their space. In a 410 x 350
        // window with a 400 x 300 view, a largest picture of 640 x 480 gives 650 x 530.
        m_photoSize = size() + (largest - area);
        PlaceAt(m_photoSize);
    }
    ShowBar(false);
    // Also set when no file could be decoded; a failed or cancelled request leaves it false.
    m_bLoaded = true;
}

// Appends a view for each file that decodes and skips the others. The size takes the maximum of
// each axis separately, starting from the minimum side: 640 x 480 and 480 x 640 together give 640
// x 640 if the minimum is no larger. Without views the answer is 0 x 0, which the caller does not
// use for resizing.
QSize CPhotoFrame::LoadPhotoViews(const QStringList& files, std::vector<CPhotoView*>& views)
{
    QSize largest(c_nMinViewSide, c_nMinViewSide);
    for (const QString& file : files)
    {
        auto* pView = new CPhotoView(m_pTabs);
        pView->hide();
        // The photographs travel enciphered with the photo key.
        if (!pView->Bitmap().LoadJpeg(file, true))
        {
            delete pView;
            continue;
        }
        views.push_back(pView);
        largest = largest.expandedTo(QSize(pView->Bitmap().GetWidth(), pView->Bitmap().GetHeight()));
    }
    return views.empty() ? QSize(0, 0) : largest;
}

void CPhotoFrame::AddPhotoTabs(const std::vector<CPhotoView*>& views)
{
    while (m_pTabs->count() > 0)
    {
        QWidget* pPage = m_pTabs->widget(0);
        // removeTab only takes the page out of the tabs; the widget lives on and has to be deleted
        // separately.
        m_pTabs->removeTab(0);
        delete pPage;
    }
    // The count is read before the tab is added, so the first tab is named 1.
    for (CPhotoView* pView : views)
        m_pTabs->addTab(pView, QString::asprintf("%i", m_pTabs->count() + 1));
}

void CPhotoFrame::Destroy()
{
    // close() passes through closeEvent, and WA_DeleteOnClose deletes the frame later, from the
    // event loop, so the caller's remaining statements still find it.
    m_bClosing = true;
    close();
}

void CPhotoFrame::closeEvent(QCloseEvent* pEvent)
{
    // During the request a close only cancels it; the window closes when the request ends.
    if (IsRequestRunning())
    {
        // Ignoring the event keeps the frame alive beneath OnTimer, which reads this flag once
        // GetPhoto has ended and then closes the window.
        m_bCancel = true;
        pEvent->ignore();
        return;
    }
    m_bClosing = true;
    QWidget::closeEvent(pEvent);
}

void CPhotoFrame::keyPressEvent(QKeyEvent* pEvent)
{
    // Esc counts only while PeekAndPump is pumping with permission; otherwise it is an ordinary
    // key.
    if (pEvent->key() == Qt::Key_Escape && m_bEscCancels)
    {
        m_bCancel = true;
        return;
    }
    QWidget::keyPressEvent(pEvent);
}

void CPhotoFrame::PeekAndPump(bool bCancelOnESCkey)
{
    // After a cancel no more events are pumped; the request only has to come to its end.
    if (m_bCancel)
        return;
    // The permission holds for this one pump; keyPressEvent reads it from within processEvents.
    m_bEscCancels = bCancelOnESCkey;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_bEscCancels = false;
}

void CPhotoFrame::SetTitle(const QString& title)
{
    setWindowTitle(title);
}

void CPhotoFrame::SetRange(int nLower, int nUpper, int nStep)
{
    if (m_pBar)
        m_pBar->SetRange(nLower, nUpper, nStep);
}

int CPhotoFrame::OffsetPos(int nDelta)
{
    return m_pBar ? m_pBar->OffsetPos(nDelta) : 0;
}

int CPhotoFrame::StepIt()
{
    return m_pBar ? m_pBar->StepIt() : 0;
}

int CPhotoFrame::SetStep(int nStep)
{
    return m_pBar ? m_pBar->SetStep(nStep) : 0;
}

int CPhotoFrame::SetPos(int nPos)
{
    if (!m_pBar)
        return 0;
    const int nPrev = m_pBar->SetPos(nPos);
    // Painted at once, since the running transfer may not get back to the event loop soon.
    if (QProgressBar* pControl = m_pBar->GetControl())
        pControl->repaint();
    return nPrev;
}

void CPhotoFrame::SetText(const char* format, ...)
{
    if (!m_pBar)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The formatted bytes are read as UTF-8, so callers must pass text in that encoding.
    m_pBar->SetText(QString::fromUtf8(text));
}

void CPhotoFrame::ShowBar(bool bShow)
{
    // Only the control is hidden. The bar object stays, so later progress calls still reach it.
    if (m_pBar && m_pBar->GetControl())
        m_pBar->GetControl()->setVisible(bShow);
}
