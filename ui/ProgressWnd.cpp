/*
 * Shows text, a bar and a Cancel button while long work occupies the UI thread. Create builds the
 * window from state kept in the object, so a range or a Cancel setting given earlier still
 * applies. SetPos drives both the bar and the percentage in the caption, and OffsetPos and StepIt
 * go through it. PeekAndPump processes events, by which a click or Esc reaches OnCancelButton;
 * that sets a flag and takes the window away, but the work has to ask Cancelled and stop by
 * itself. DestroyWindow stores the place and ends modal use.
 */
#include "ProgressWnd.h"

#include "core/IniFile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr int kMargin = 10;
constexpr int kTextWidth = 390;
constexpr int kMaxTextChars = 511;

// The user cannot close the window through its frame; only Cancel ends it.
class CProgressFrame : public QWidget
{
public:
    explicit CProgressFrame(QWidget* owner)
        : QWidget(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    {
        // The window appears without taking the focus from the one in use.
        setAttribute(Qt::WA_ShowWithoutActivating);
    }

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Spontaneous closes come from the window system; a close() made by the program still goes
        // through.
        if (event->spontaneous())
            event->ignore();
    }
};

CProgressWnd::RunMarker& TheRunMarker()
{
    static CProgressWnd::RunMarker marker;
    return marker;
}

QSettings OrvoSettings()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("QEL"), QStringLiteral("Orvo"));
}

// The place last handed to the settings writer, which the next window takes while the write is
// still under way.
std::mutex g_placeMutex;
std::optional<QPoint> g_savedPlace;

std::optional<QPoint> PendingPlace()
{
    // The mutex guards g_savedPlace and is not recursive, so nobody may call this or StoredPlace
    // while holding it.
    const std::lock_guard<std::mutex> lock(g_placeMutex);
    // With no edit pending the settings hold the current place, and the copy is dropped so that
    // they are read again.
    if (!IniFileEditsPending())
        g_savedPlace.reset();
    return g_savedPlace;
}

// The stored place: the one being written, else the settings' (-1 when none).
QPoint StoredPlace()
{
    if (const std::optional<QPoint> pending = PendingPlace())
        return *pending;
    QSettings settings = OrvoSettings();
    return QPoint(settings.value(QStringLiteral("Settings/X"), -1).toInt(),
                  settings.value(QStringLiteral("Settings/Y"), -1).toInt());
}

}  // namespace

QWidget* GetAppMainWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w))
            return w;
    return nullptr;
}

void CProgressWnd::SetRunMarker(RunMarker marker)
{
    // Windows already made keep the mark they hold; the new marker serves later ones.
    TheRunMarker() = std::move(marker);
}

std::shared_ptr<void> CProgressWnd::MarkRun()
{
    const RunMarker& marker = TheRunMarker();
    return marker ? marker() : nullptr;
}

CProgressWnd::CProgressWnd() = default;

CProgressWnd::CProgressWnd(QWidget* pParent, const QString& title, bool bSmooth)
{
    m_strTitle = title;
    Create(pParent, title, bSmooth);
}

CProgressWnd::~CProgressWnd()
{
    DestroyWindow();
    // A window closed by Cancel may still wait for its deferred deletion. If that has already
    // happened, the QPointer is null and the delete does nothing.
    delete m_pClosing.data();
}

bool CProgressWnd::Create(QWidget* pParent, const QString& title, bool bSmooth)
{
    // An existing window is kept as it is, and the title given here is ignored.
    if (m_pWnd)
        return true;
    // The mark is taken before the window exists and released in DestroyWindow after it is
    // deleted, so it covers the window's whole life.
    if (const RunMarker& marker = TheRunMarker())
        m_pRunMark = marker();
    QWidget* owner = pParent ? pParent : GetAppMainWindow();
    auto* wnd = new CProgressFrame(owner);
    wnd->setWindowTitle(title);
    wnd->setCursor(Qt::BusyCursor);
    const QFont font = QApplication::font("QMessageBox");
    m_pText = new QLabel(wnd);
    m_pText->setTextFormat(Qt::PlainText);
    m_pText->setWordWrap(false);
    m_pText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pText->setFont(font);
    m_pBar = new QProgressBar(wnd);
    m_pBar->setTextVisible(false);
    (void)bSmooth;  // the style decides how the bar is drawn
    m_pCancel = new QPushButton(m_strCancelLabel, wnd);
    m_pCancel->setFont(font);
    m_pCancel->setEnabled(m_bCancelEnabled);
    QObject::connect(m_pCancel, &QPushButton::clicked, this, [this] { OnCancelButton(); });
    m_pWnd = wnd;
    m_strTitle = title;
    m_nPrevPercent = 0;
    ApplyBar();
    LayoutControls();
    // Comes after LayoutControls, because centring needs the final size of the window.
    RestorePosition();
    ShowProgress();
    return true;
}

void CProgressWnd::LayoutControls()
{
    // Room for the text lines at the full width; the button at the right under it, the bar
    // filling the rest of that row.
    const QFontMetrics fm(m_pText->font());
    // The height is fixed from the number of lines, so a text of fewer lines does not make the
    // window jump.
    m_pText->setFixedSize(kTextWidth, fm.lineSpacing() * m_nNumTextLines);
    auto* layout = new QGridLayout(m_pWnd);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kMargin);
    layout->addWidget(m_pText, 0, 0, 1, 2);
    layout->addWidget(m_pBar, 1, 0);
    layout->addWidget(m_pCancel, 1, 1);
    // The layout dictates the window's size, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_pWnd->adjustSize();
}

void CProgressWnd::RestorePosition()
{
    const QPoint stored = StoredPlace();
    const int x = stored.x();
    const int y = stored.y();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
    // A place that was never stored reads as -1 and fails here. On a screen 1920 wide an x of 1919
    // is accepted and 1920 is not; the window is centred instead.
    if (m_bPersistantPosition && x >= 0 && x < area.width() && y >= 0 && y < area.height())
    {
        m_pWnd->move(x, y);
        return;
    }
    QWidget* owner = m_pWnd->parentWidget();
    // Centred over a visible owner, else on the part of the screen that the desktop leaves free.
    const QRect around = owner && owner->isVisible() ? owner->frameGeometry()
                                                     : (screen ? screen->availableGeometry() : area);
    const QRect frame = m_pWnd->frameGeometry();
    m_pWnd->move(around.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void CProgressWnd::SavePosition()
{
    if (!m_pWnd || !m_bPersistantPosition)
        return;
    const QPoint place = m_pWnd->pos();
    // An unchanged place costs no write. The call also has to come before the lock below, since
    // StoredPlace takes the same mutex.
    if (StoredPlace() == place)
        return;
    // The window goes now; the disk may take its time (the syncs of a settings write can stop
    // this thread for longer than a frame on a busy machine).
    const std::lock_guard<std::mutex> lock(g_placeMutex);
    // Remembering the place and queuing the edit happen under one lock; otherwise PendingPlace
    // could see no pending edit in between and drop the new place.
    g_savedPlace = place;
    EditIniFileInBackground(OrvoSettings().fileName(), [place](QSettings& settings) {
        settings.setValue(QStringLiteral("Settings/X"), place.x());
        settings.setValue(QStringLiteral("Settings/Y"), place.y());
    });
}

bool CProgressWnd::GoModal(const QString& title, bool bSmooth)
{
    // A window already made by Create is reused and only becomes modal.
    if (!m_pWnd && !Create(GetAppMainWindow(), title, bSmooth))
        return false;
    if (QWidget* main = GetAppMainWindow())
    {
        main->setEnabled(false);
        m_pMainWnd = main;
    }
    // The window may be owned by the main window, which has just disabled it too.
    m_pWnd->setEnabled(true);
    m_bModal = true;
    return true;
}

void CProgressWnd::DestroyWindow()
{
    // The place is read from the window, so it is saved before the window is deleted. After a
    // modal Cancel m_pWnd is null and nothing is saved.
    if (m_pWnd)
        SavePosition();
    if (m_bModal)
    {
        m_bModal = false;
        // The QPointer is null if the main window was destroyed in the meantime.
        if (m_pMainWnd)
            m_pMainWnd->setEnabled(true);
        m_pMainWnd = nullptr;
    }
    // Deletes the label, the bar and the button as well, being its children; their plain pointers
    // are cleared below.
    delete m_pWnd.data();
    m_pWnd = nullptr;
    m_pText = nullptr;
    m_pBar = nullptr;
    m_pCancel = nullptr;
    m_pRunMark.reset();
}

void CProgressWnd::ShowProgress()
{
    if (m_pWnd && m_pWnd->isHidden())
        m_pWnd->show();
}

void CProgressWnd::HideProgress()
{
    if (m_pWnd && !m_pWnd->isHidden())
        m_pWnd->hide();
}

void CProgressWnd::OnCancelButton()
{
    // The flag is not reset in this class, so a cancelled object stays cancelled even if a window
    // is created again.
    m_bCancelled = true;
    HideProgress();
    if (m_bModal && m_pWnd)
    {
        // Closed without saving its place; the main window stays disabled until DestroyWindow.
        // This runs inside the button's own signal, so the window goes once control returns.
        m_pClosing = m_pWnd;
        // From here IsOpen is false, and SetPos and SetText return early instead of touching
        // controls about to be deleted.
        m_pWnd = nullptr;
        m_pText = nullptr;
        m_pBar = nullptr;
        m_pCancel = nullptr;
        m_pClosing->deleteLater();
    }
    if (QWidget* main = GetAppMainWindow())
    {
        main->raise();
        main->activateWindow();
    }
}

void CProgressWnd::EnableCancel(bool bEnable)
{
    // Remembered without a window too; Create applies it to the new button, and eventFilter checks
    // it for Esc.
    m_bCancelEnabled = bEnable;
    if (m_pCancel)
        m_pCancel->setEnabled(bEnable);
}

void CProgressWnd::SetTitle(const QString& title)
{
    QString clean = title;
    clean.remove(QStringLiteral("%t"));
    clean.remove(QLatin1Char('\t'));
    clean.remove(QLatin1Char('\r'));
    clean.remove(QLatin1Char('\n'));
    // SetPos builds the caption from this text when the percentage changes.
    m_strTitle = clean;
    if (m_pWnd)
        m_pWnd->update();
}

void CProgressWnd::SetRange(int nLower, int nUpper, int nStep)
{
    // Kept without a window too, so that a range set before GoModal is not lost.
    m_nMinValue = nLower;
    m_nMaxValue = nUpper;
    m_nStep = nStep;
    ApplyBar();
}

void CProgressWnd::ApplyBar()
{
    // The position is brought into the range even without a bar, ready for the one Create makes.
    m_nBarPos = m_nMaxValue > m_nMinValue ? std::clamp(m_nBarPos, m_nMinValue, m_nMaxValue) : m_nMinValue;
    if (!m_pBar)
        return;
    if (m_nMaxValue > m_nMinValue)
    {
        m_pBar->setRange(m_nMinValue, m_nMaxValue);
        m_pBar->setValue(m_nBarPos);
    }
    else
    {
        m_pBar->setRange(0, 1);  // an empty range would show a busy bar
        m_pBar->setValue(0);
    }
}

int CProgressWnd::SetPos(int nPos)
{
    // Without a window the position does not move, and the last one requested is returned.
    if (!m_pWnd)
        return m_nPrevPos;
    ShowProgress();
    m_nPrevPos = nPos;
    int percent = 0;
    // 50 in a range of 0 to 200 gives 25. The 64-bit arithmetic matters: 30,000,000 times 100 no
    // longer fits in an int.
    if (m_nMaxValue > m_nMinValue)
        percent = int((int64_t(nPos) - m_nMinValue) * 100 / (int64_t(m_nMaxValue) - m_nMinValue));
    // The caption is touched only when the whole percentage changes, so small steps do not redraw
    // it each time.
    if (percent != m_nPrevPercent)
    {
        m_nPrevPercent = percent;
        m_pWnd->setWindowTitle(QStringLiteral("%1 [%2%]").arg(m_strTitle).arg(percent));
    }
    // Returns the position the bar showed, held to the range, while m_nPrevPos keeps the requested
    // value.
    const int previous = m_nBarPos;
    m_nBarPos = nPos;
    ApplyBar();
    return previous;
}

int CProgressWnd::OffsetPos(int nDelta)
{
    if (!m_pWnd)
        return m_nPrevPos;
    ShowProgress();
    // Moves count from the requested position: in 0 to 100, adding 20 at 90 requests 110 and shows
    // 100, and taking 20 off leads back to 90.
    return SetPos(m_nPrevPos + nDelta);
}

int CProgressWnd::StepIt()
{
    if (!m_pWnd)
        return m_nPrevPos;
    ShowProgress();
    return SetPos(m_nPrevPos + m_nStep);
}

int CProgressWnd::SetStep(int nStep)
{
    const int previous = m_nStep;
    m_nStep = nStep;
    return previous;
}

void CProgressWnd::SetText(const char* format, ...)
{
    if (!m_pWnd || !format)
        return;
    std::string pattern(format);
    // Tabs are removed from the pattern only; those inside the arguments remain.
    pattern.erase(std::remove(pattern.begin(), pattern.end(), '\t'), pattern.end());
    // Room for 511 characters at 4 bytes, the longest UTF-8 form, with 4 bytes to spare.
    char buffer[4 * kMaxTextChars + 4];
    va_list args;
    va_start(args, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = vsnprintf(buffer, sizeof buffer, pattern.c_str(), args);
#pragma GCC diagnostic pop
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the length the whole text would need, which can exceed the buffer; the
    // count is held to the 2047 bytes really written.
    QString text = QString::fromUtf8(buffer, std::min<int>(n, int(sizeof buffer) - 1));
    if (text.size() > kMaxTextChars)
        text.truncate(kMaxTextChars);
    m_pText->setText(text);
}

void CProgressWnd::ShowBar(bool bShow)
{
    if (m_pBar)
        m_pBar->setVisible(bShow);
}

void CProgressWnd::PeekAndPump(bool bCancelOnESCkey)
{
    if (m_bModal && m_pWnd && !m_pWnd->isActiveWindow())
        m_pWnd->activateWindow();
    // After a Cancel no more events are processed here, so the work gets back to its own check at
    // once.
    if (m_bCancelled)
        return;
    // A handler run by processEvents may call this method again with another flag, so the old
    // value is put back afterwards.
    const bool wasEsc = m_bEscCancels;
    m_bEscCancels = bCancelOnESCkey;
    // A filter on the application sees Esc whichever widget has the focus.
    qApp->installEventFilter(this);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    qApp->removeEventFilter(this);
    m_bEscCancels = wasEsc;
}

bool CProgressWnd::eventFilter(QObject* watched, QEvent* event)
{
    // Esc cancels only where the Cancel button would: an operation that disabled Cancel
    // cannot be stopped by the keyboard either.
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
        m_bEscCancels && !m_bCancelled && m_bCancelEnabled && m_pWnd)
    {
        OnCancelButton();
        // The key is used up and does not reach the widget it was meant for.
        return true;
    }
    return QObject::eventFilter(watched, event);
}
