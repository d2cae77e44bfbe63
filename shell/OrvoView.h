#pragma once
// The program's own map view, the first tab of the view area. It hosts the map controller
// and adds what belongs to a window: the first display on the first timer tick (the client
// area has its final size only then), the frame slices from a zero-interval timer, the input
// filter that stops a slice when input arrives, typed characters that start an address
// search, the context menu with its commands, and printing.

#include "MapController.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class CDrawInputFilter;
class CMapToolTipCtrl;
class QMenu;
class QPrinter;

class COrvoView : public QWidget
{
    Q_OBJECT
public:
    // Left, bottom, width, height: shown when the settings hold no last view.
    static constexpr CMapRect c_rcDefaultView{-130378, 19710, 129039, 121120};

    explicit COrvoView(QWidget* pParent = nullptr);
    ~COrvoView() override;

    // Binds the controller and starts the view's timer (1 ms, then 500 ms); the first view
    // (FirstView of rcLastView) is shown on the first tick.
    void InitialUpdate(CMapDb* pMapDb, CVectorMap* pVectorMap, CGeoDict* pDict, const CGeoMapping* pGeo,
                       const CMapRect& rcLastView);
    // The view to start with: the default rectangle when the last view is all zero; the whole
    // map when the last view (from the settings file) is out of range: a negative side, an edge
    // past the 32-bit range, or no point on the map; else the last view.
    static CMapRect FirstView(const CMapRect& rcLastView, const CVectorMap* pVectorMap);
    // Stores the last view and lets go of the map (the workspace is closing).
    void Unbind();
    // Hands the view in view to the settings as the last view (once the map was shown): the first
    // view as it was read while nothing moved the view since.
    void StoreLastView();
    CMapController& GetController() { return m_controller; }
    bool IsShown() const { return m_bShown; }

    // "Копировать координаты": latitude;longitude of the right-press point, seven decimals
    // with decimal commas. Empty without a georeference.
    QString CopyCoords();
    // Zoom keys and the address search (typing on the map starts it).
    void TypeChar(QChar ch, int nRepeat, Qt::KeyboardModifiers mods);
    // The print command: the printer is set up by the dialog (m_fnPrintDialog, QPrintDialog
    // when unset), then the current frame is printed, in grey when bGray.
    bool OnFilePrint(bool bGray);
    std::function<bool(QPrinter&)> m_fnPrintDialog;
    // Direct print: the default printer without a dialog; when there is no default printer,
    // the print dialog asks for one.
    bool OnFilePrintDirect(bool bGray);
    // The print preview of the current frame, modal; its own print button prints it.
    void OnFilePrintPreview(bool bGray);
    // Applied to every printer the print commands make (tests print to a file).
    std::function<void(QPrinter&)> m_fnSetUpPrinter;
    // The current frame at client size, as the screen shows it (the drawing hook included),
    // on the view's background; for exports. False before the first display.
    bool RenderToBitmap(QImage& bitmap);
    // The grey scheme on or off, drawn again.
    void SetGrayMap(bool bGray);

    // Drawn after every frame (the area editor sets it while it is active).
    std::function<void(QPainter&, COrvoView&)> m_fnDrawHook;
    // The search pane: shown, then given the character (0: none).
    std::function<void(QChar)> m_fnTypeToSearch;
    // A press while an auto-hidden pane is slid out only takes the focus.
    std::function<bool()> m_fnIsPaneSlidOut;
    // Called on destruction with the last view (left, bottom, width, height).
    std::function<void(const CMapRect&)> m_fnStoreLastView;
    QMenu* GetContextMenu() const { return m_pMenu; }
    CMapToolTipCtrl* GetToolTip() const { return m_pToolTip; }

    void OnTimer();
    // One slice of the frame; more slices follow from the zero timer until it is complete.
    void RenderSlice();

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void resizeEvent(QResizeEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void wheelEvent(QWheelEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    void hideEvent(QHideEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    void ScheduleRender();
    bool RunPrintDialog(QPrinter& printer);
    // Prints the current frame; a failure is logged.
    bool PrintOn(QPrinter& printer, bool bGray);
    // The input went elsewhere: no drag, no tip.
    void EndInput();

    // The first view shown at the client size; and whether the view still shows it.
    void ShowFirstView();
    bool IsFirstViewShown() const;

    CMapController m_controller;
    QTimer m_timer;
    QTimer m_renderTimer;  // zero interval: the next slice
    QTimer m_restTimer;    // the full frame after input rested
    bool m_bShown = false;
    CMapRect m_rcFirstView;
    // The origin and scale the first view was shown with; empty once anything moved the view
    // (or before the first tick).
    std::optional<std::pair<QPoint, float>> m_firstShown;
    std::unique_ptr<CDrawInputFilter> m_pInputFilter;
    QMenu* m_pMenu = nullptr;
    CMapToolTipCtrl* m_pToolTip = nullptr;  // a child window
    std::unique_ptr<IMapToolTip> m_pTipAdapter;
};
