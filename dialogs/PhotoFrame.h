#pragma once
// The building-photo window: a tool window that shows the photographs of one building of the
// city map, one tab per photograph, fetched from the photo service. It opens with its
// lower-left corner at a screen point, asks the service on its first timer tick (its status
// bar's progress bar shows the transfer), decodes the photographs, sizes its view area to the
// largest of them (at least 240 x 240) and deletes the downloaded files on every path.
//
// Closing the window while the request runs only cancels the request; the window closes when
// the request has ended. A failed request shows its message and closes the window.

#include "core/IProgress.h"
#include "map/MapBitmap.h"
#include "service/PhotoServiceClient.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class CProgressBar;
class QStatusBar;
class QTabWidget;

// One decoded photograph, drawn at its own size in the middle of the view.
class CPhotoView : public QWidget
{
    Q_OBJECT
public:
    explicit CPhotoView(QWidget* pParent = nullptr);
    ~CPhotoView() override;

    CMapBitmap& Bitmap() { return m_bitmap; }
    const CMapBitmap& Bitmap() const { return m_bitmap; }
    // Where the picture goes in a view of that size (clipped on both sides when larger).
    static QRect PictureRect(const QSize& view, const QSize& picture);
    // Asks where to save (proposing "Test.jpg") and saves the picture as JPEG.
    void OnSavePhoto();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;

private:
    CMapBitmap m_bitmap;
    QImage m_image;
};

// A window of its own (not a main window, which the program's main window alone is).
class CPhotoFrame : public QWidget, public IProgress
{
    Q_OBJECT
public:
    static constexpr int c_nMinViewSide = 240;

    // Opens the window for a building at the screen point (x, y), with the service and the first
    // photo size given (the shell makes them from the settings: MakePhotoServiceConfig,
    // CAppSettings::GetPhotoSize).
    static CPhotoFrame* ShowPhotos(int32_t lBuildingId, const QString& strAddress, int x, int y,
                                   const CPhotoServiceConfig& config, const QSize& photoSize, QWidget* pParent = nullptr);

    // The window's rectangle of size w x h with its lower-left corner at (x, y), kept on a
    // screen of the given size (coordinates relative to that screen).
    static QRect PlacePhotoFrame(int w, int h, int x, int y, const QSize& screen);

    ~CPhotoFrame() override;

    QTabWidget* GetTabs() const { return m_pTabs; }
    QStatusBar* GetStatusBar() const { return m_pStatusBar; }
    // The photograph views in tab order.
    std::vector<CPhotoView*> GetViews() const;
    bool IsRequestRunning() const;
    // The tick has run to its end (photographs shown or not).
    bool IsLoaded() const { return m_bLoaded; }
    CProgressBar* GetProgressBar() const { return m_pBar.get(); }

    // IProgress, backed by the progress bar of the status bar.
    void EnableCancel(bool) override {}
    void SetTitle(const QString& title) override;
    void SetRange(int nLower, int nUpper, int nStep = 1) override;
    int OffsetPos(int nDelta) override;
    int StepIt() override;
    int SetStep(int nStep) override;
    int SetPos(int nPos) override;
    void SetText(const char* format, ...) override;
    bool Cancelled() override { return m_bCancel; }
    void PeekAndPump(bool bCancelOnESCkey = true) override;
    void ShowBar(bool bShow) override;
    bool IsOpen() override { return !m_bClosing; }

    // The one tick: request, decode, tabs, size.
    void OnTimer();

protected:
    void closeEvent(QCloseEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;

private:
    CPhotoFrame(int32_t lBuildingId, const QString& strAddress, const QPoint& pt, const CPhotoServiceConfig& config,
                const QSize& photoSize, QWidget* pParent);
    // Decodes the files into views; the largest size (at least 240 x 240), or 0 x 0 without one.
    QSize LoadPhotoViews(const QStringList& files, std::vector<CPhotoView*>& views);
    void AddPhotoTabs(const std::vector<CPhotoView*>& views);
    void PlaceAt(const QSize& size);
    void Destroy();

    int32_t m_lBuildingId;
    QString m_strAddress;
    QPoint m_pt;
    QSize m_photoSize;
    CPhotoServiceConfig m_config;
    std::shared_ptr<CPhotoServiceClient> m_pClient;
    std::unique_ptr<CProgressBar> m_pBar;
    QTabWidget* m_pTabs;
    QStatusBar* m_pStatusBar;
    bool m_bCancel = false;
    bool m_bEscCancels = false;
    bool m_bTicked = false;
    bool m_bLoaded = false;
    bool m_bClosing = false;
};
