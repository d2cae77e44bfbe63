// The report pane's print: the detailed report as the page "RoverRun.htm" in the start
// directory, printed through the browser engine on a printer the user chooses, or opened in
// the desktop's browser when there is no printer.

#include "ReportPane.h"
#include "RoverRunRows.h"

#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/TextUtils.h"
#include "dialogs/DialogHooks.h"
#include "history/GpsCondition.h"
#include "history/GpsRoverInfo.h"
#include "history/RoverTrack.h"
#include "history/TrajSegment.h"
#include "reports/HtmlPage.h"
#include "reports/WrittenReport.h"
#include "shell/GpsDlg.h"
#include "ui/ProgressWnd.h"
#include "web/WebViews.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QWebEngineView>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

const char* const c_pszHeader =
    "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
    "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\" />\n"
    "<title>Детализированный отчет о перемещениях ТС</title>\n"
    "<style type=\"text/css\">\n"
    "body { font-family: Verdana, Arial, Sans-Serif; color: #3e3e3e; background-color: White; font-size: 9pt; }\n"
    "h2 { font-size: 14pt; font-weight: normal; }\n"
    "table { border-collapse: collapse; empty-cells: show; font-size: 1em; border-bottom: 2px solid; }\n"
    "th, td { padding: 5px; }\n"
    "th { font-size: 1em; font-weight: bold; border-bottom: 2px solid; text-align: left; }\n"
    "td { text-align: left; border-bottom: 1px dashed; }\n"
    "td:first-child { text-align: right; border-right: 1px solid; }\n"
    "td+td, th+th { border-left: 1px solid; }\n"
    "@media screen { th, td { border-color: #3e3e3e; } }\n"
    "@media print\n"
    "{\n"
    "body { color: Black; font-family: Times New Roman; }\n"
    "th, td, tr.overall td { border-color: Black; border-width: 1px; }\n"
    "}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

// "%s - %s (%s)": start and end as times of day, then the duration.
QString Period(const CTrajSegment& s)
{
    const QString fmt = QStringLiteral("%H:%M:%S");
    return QStringLiteral("%1 - %2 (%3)")
        .arg(s.tTime0.Format(fmt), s.tTime1.Format(fmt),
             FormatRunDuration(int64_t(s.tTime1.GetTime()) - s.tTime0.GetTime()));
}

// A local page loads in seconds even when it is large; a load that takes longer is stuck.
constexpr int c_nLoadWaitMs = 120000;

} // namespace

QString BuildRoverRunPage(CGpsRoverInfo& rover, const CGpsCondition& query)
{
    CRoverTrack& track = *rover.GetTrack();
    CRoverRunRows rows;
    rows.DetectFuel(rover, track);
    rows.Build(track, CRoverRunRows::SegmentsInPeriod(track, query), ERoverRunStyle::Page);

    const QString fmt = QStringLiteral("%d.%m.%y %H:%M:%S");
    QString page = QString::fromUtf8(c_pszHeader);
    page += QStringLiteral("<h2>История перемещений '%1' за период с %2 по %3</h2>\n")
                .arg(EscapeHtml(rover.GetName()), query.tFrom.Format(fmt), query.tTo.Format(fmt));
    page += QStringLiteral(
        "<table>\n<thead><tr><th>Движение/Стоянка</th><th>Длит.движ.</th><th>Длит.стоян</th><th>Пробег/Скорость или "
        "Место стоянки</th><th>Топливо на начало</th><th>Топливо на конец</th><th>Заправки</th><th>Сливы</th><th>Расход "
        "топлива</th></tr></thead>\n");
    InterleaveUnreadDays(
        rows.m_aRows, CRoverRunRows::UnreadDaysInPeriod(track, query),
        [&](const CRoverRunRow& row) { return track.m_aSegments[row.nSegment].tTime0; },
        [&](const CRoverRunRow& row) {
            const CTrajSegment& s = track.m_aSegments[row.nSegment];
            const QString fuel = QStringLiteral("<td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td>")
                                     .arg(FormatLevel(s.nFuel0), FormatLevel(s.nFuel1), FormatLitres(row.dFills),
                                          FormatLitres(row.dDrains),
                                          FormatConsumption(s.nFuel0, s.nFuel1, row.dFills, row.dDrains));
            page += QStringLiteral("<tr>");
            if (s.eType == CTrajSegment::TS_MOVE)
                page += QStringLiteral("<td>Движение</td><td>%1</td><td></td><td>%2</td>")
                            .arg(Period(s), FormatNodeText("%.1f/%.1f", s.dTotRun, s.dAvgVel));
            else
                page += QStringLiteral("<td>Стоянка</td><td></td><td>%1</td><td>%2</td>")
                            .arg(Period(s), EscapeHtml(s.strGeoName));
            page += fuel + QStringLiteral("</tr>\n");
        },
        [&](const CUnreadDay& day) {
            page += QStringLiteral("<tr><td colspan=9>%1</td></tr>\n").arg(EscapeHtml(UnreadDayText(day)));
        });
    const CRoverRunTotals& t = rows.m_totals;
    page += QStringLiteral("<tfoot><tr style=border-top><td>Итого</td><td>%1</td><td>%2</td><td>%3</td>")
                .arg(FormatRunDuration(t.nMoveSeconds), FormatRunDuration(t.nStopSeconds),
                     FormatNodeText("%.1f", t.dRun));
    page += QStringLiteral("<td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td></tr></tfoot>\n")
                .arg(FormatLevel(t.nFuel0), FormatLevel(t.nFuel1), FormatLitres(t.dFills), FormatLitres(t.dDrains),
                     FormatConsumption(t));
    page += QStringLiteral("</table>\n");
    if (!track.m_aFuel.empty())
    {
        page += QStringLiteral("<h2>Уровень топлива</h2>\n");
        page += QStringLiteral("<table>\n<thead><tr><th>Время</th><th>Уровень топлива [литры]</th></tr></thead>\n");
        for (const CRoverFuelLevelItem& f : track.m_aFuel)
            page += QStringLiteral("<tr><td>%1</td><td>%2</td></tr>\n")
                        .arg(CTime32(int32_t(f.t)).Format(fmt))
                        .arg(int(f.wLevel));
        page += QStringLiteral("</table>\n");
    }
    page += QStringLiteral("</body>\n</html>\n");
    return page;
}

bool WriteRoverRunPage(const QString& strFile, CGpsRoverInfo& rover, const CGpsCondition& query)
{
    int nErr = 0;
    if (WriteFileAtomic(strFile, EncodeHtmlPage(BuildRoverRunPage(rover, query)), c_nKeepMode, &nErr))
        return true;
    LogMessage("CDetailReportDlg::PrintReport() can't write %s: %s\n", qUtf8Printable(strFile), strerror(nErr));
    return false;
}

bool PrintPdfPages(const QByteArray& pdf, QPrinter& printer, CProgressWnd& progress, const char** ppszFailure)
{
    const char* pszDummy = nullptr;
    const char*& pszFailure = ppszFailure ? *ppszFailure : pszDummy;
    QTemporaryFile file(QDir::tempPath() + QStringLiteral("/orvo-print-XXXXXX.pdf"));
    if (!file.open() || file.write(pdf) != pdf.size() || !file.flush())
    {
        pszFailure = "can't write the pages of";
        return false;
    }
    const QString strPath = file.fileName();

    // The worker renders and paints; this thread keeps the window and the program running and
    // passes Cancel on between pages.
    std::atomic<int> nPage{0}, nPages{0};
    std::atomic<bool> bStop{false}, bDone{false};
    bool bOk = false;
    const char* pszWorkerFailure = nullptr;
    std::thread worker([&] {
        QPdfDocument doc;
        if (doc.load(strPath) != QPdfDocument::Error::None || doc.pageCount() <= 0)
            pszWorkerFailure = "can't read the pages of";
        else
        {
            const int n = doc.pageCount();
            nPages = n;
            // The engine's pages already hold the margins: each covers the whole sheet.
            printer.setFullPage(true);
            QPainter painter;
            if (!painter.begin(&printer))
                pszWorkerFailure = "can't start the printer for";
            else
            {
                const QRect rcSheet = printer.paperRect(QPrinter::DevicePixel).toRect();
                // A printer that makes the copies itself gets the pages once.
                const int nCopies = printer.supportsMultipleCopies() ? 1 : std::max(1, printer.copyCount());
                const bool bReverse = printer.pageOrder() == QPrinter::LastPageFirst;
                bOk = true;
                for (int c = 0; c < nCopies && bOk; ++c)
                    for (int i = 0; i < n && bOk; ++i)
                    {
                        if (bStop)
                        {
                            printer.abort();
                            pszWorkerFailure = "cancelled printing";
                            bOk = false;
                            break;
                        }
                        nPage = c * n + i + 1;
                        const QImage page = doc.render(bReverse ? n - 1 - i : i, rcSheet.size());
                        if (page.isNull())
                        {
                            printer.abort();
                            pszWorkerFailure = "can't render the pages of";
                            bOk = false;
                            break;
                        }
                        if (c > 0 || i > 0)
                            printer.newPage();
                        painter.drawImage(rcSheet, page);
                    }
                if (painter.isActive())
                    painter.end();
                if (bOk && printer.printerState() == QPrinter::Error)
                {
                    pszWorkerFailure = "can't print";
                    bOk = false;
                }
            }
        }
        bDone = true;
    });

    QEventLoop loop;
    QTimer pump;
    int nShown = -1;
    QObject::connect(&pump, &QTimer::timeout, &loop, [&] {
        progress.PeekAndPump(true);
        if (progress.Cancelled())
            bStop = true;
        const int nNow = nPage;
        if (nNow != nShown && nPages > 0)
        {
            nShown = nNow;
            progress.SetText("Печать страницы %d из %d", nNow, nPages * (printer.supportsMultipleCopies()
                                                                              ? 1
                                                                              : std::max(1, printer.copyCount())));
        }
        if (bDone)
            loop.quit();
    });
    pump.start(50);
    loop.exec();
    pump.stop();
    worker.join();
    if (!bOk)
        pszFailure = pszWorkerFailure ? pszWorkerFailure : "can't print";
    return bOk;
}

namespace {

// What the engine's answers reach: shared, so that an answer after a cancel finds it.
struct CPrintJob
{
    enum class EState { Loading, Printing, Done, Failed } eState = EState::Loading;
    const char* pszFailure = "can't load";
    QByteArray pdf;
    QEventLoop loop;
    bool Running() const { return eState == EState::Loading || eState == EState::Printing; }
    void Finish(bool bOk, const char* pszFailure_ = nullptr)
    {
        if (!Running())
            return;
        eState = bOk ? EState::Done : EState::Failed;
        if (pszFailure_)
            pszFailure = pszFailure_;
        loop.quit();
    }
};

// The print's window, modal: nothing the page came from may change under the print.
void ShowPrintProgress(CProgressWnd& progress)
{
    progress.ShowBar(false);
    progress.SetText("Загрузка страницы");
    if (QWidget* pWnd = progress.GetWindow())
    {
        pWnd->hide();
        pWnd->setWindowModality(Qt::ApplicationModal);
        pWnd->show();
        pWnd->activateWindow();
    }
}

// Loads the page into the view and has the engine lay it out as the pages of a PDF; waits until
// that is done, has failed or the user cancelled.
std::shared_ptr<CPrintJob> LayOutPages(QWebEngineView& view, const QString& strFile, QPrinter& printer,
                                       CProgressWnd& progress)
{
    using EState = CPrintJob::EState;
    auto pJob = std::make_shared<CPrintJob>();
    QObject::connect(view.page(), &QWebEnginePage::renderProcessTerminated, &pJob->loop,
                     [pJob](QWebEnginePage::RenderProcessTerminationStatus, int) {
                         pJob->Finish(false, "lost the page's process for");
                     });
    QObject::connect(&view, &QWebEngineView::loadFinished, &pJob->loop, [pJob, &view, &printer, &progress](bool bOk) {
        if (pJob->eState != EState::Loading)
            return;
        if (!bOk)
        {
            pJob->Finish(false, "can't load");
            return;
        }
        pJob->eState = EState::Printing;
        progress.SetText("Подготовка страниц к печати");
        // The engine lays the pages out as the printer's sheet and margins say, only those the
        // user chose.
        view.page()->printToPdf(
            [pJob](const QByteArray& data) {
                if (pJob->eState != EState::Printing)
                    return;
                pJob->pdf = data;
                pJob->Finish(!data.isEmpty(), "can't print");
            },
            printer.pageLayout(), printer.pageRanges());
    });

    QElapsedTimer clock;
    clock.start();
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, &pJob->loop, [&] {
        progress.PeekAndPump(true);
        if (progress.Cancelled())
            pJob->Finish(false, "cancelled printing");
        else if (pJob->eState == EState::Loading && clock.elapsed() > c_nLoadWaitMs)
            pJob->Finish(false, "can't load");
    });
    pump.start(50);
    view.load(QUrl::fromLocalFile(strFile));
    while (pJob->Running())
        pJob->loop.exec();
    pump.stop();
    return pJob;
}

} // namespace

bool PrintHtmlFile(const QString& strFile, QPrinter& printer)
{
    // An engine that cannot start here would end the program instead of the print.
    if (!WebEngineBlocker().isEmpty())
    {
        LogMessage("PrintHtmlFile: the browser engine cannot run as root with its sandbox on; %s is not printed\n",
                   qUtf8Printable(strFile));
        return false;
    }
    // The nodes the page came from stay while the loop runs.
    CGpsDlg::CBusyMark busy;
    // A month of samples is thousands of pages, which the engine takes minutes to lay out and
    // print: the wait has no time limit but a window whose Cancel (or Esc) ends it, and the
    // engine's polls and the map go on meanwhile.
    auto view = std::make_unique<QWebEngineView>();
    view->setAttribute(Qt::WA_DontShowOnScreen);
    CProgressWnd progress(nullptr, QStringLiteral("Печать отчета"));
    ShowPrintProgress(progress);

    const std::shared_ptr<CPrintJob> pJob = LayOutPages(*view, strFile, printer, progress);
    // Outside the view's signals here: a print still running in the engine is dropped with it.
    view->disconnect(&pJob->loop);
    view->page()->disconnect(&pJob->loop);
    view.reset();

    bool bOk = pJob->eState == CPrintJob::EState::Done;
    const char* pszFailure = pJob->pszFailure;
    if (bOk)
    {
        int nErr = 0;
        if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty())
        {
            // A PDF keeps the page's text; it replaces the file only when it is whole.
            bOk = WriteFileAtomic(printer.outputFileName(), pJob->pdf, c_nKeepMode, &nErr);
            if (!bOk)
                pszFailure = "can't write the PDF of";
        }
        else
            bOk = PrintPdfPages(pJob->pdf, printer, progress, &pszFailure);
    }
    progress.DestroyWindow();
    if (bOk)
        return true;
    LogMessage("CDetailReportDlg::PrintReport() %s %s\n", pszFailure, qUtf8Printable(strFile));
    return false;
}

bool CDetailReportDlg::PrintReport(const CReportSubject& subject)
{
    if (!subject.IsComplete())
        return false;
    const QString strFile = StartDir() + QStringLiteral("/RoverRun.htm");
    if (!WriteRoverRunPage(strFile, *subject.Rover(), *subject.Query()))
        return false;

    const bool bHasPrinter = m_hooks.fnHasPrinter ? m_hooks.fnHasPrinter() : !QPrinterInfo::availablePrinters().isEmpty();
    if (bHasPrinter)
    {
        QPrinter printer(QPrinter::HighResolution);
        bool bChosen;
        if (m_hooks.fnChoosePrinter)
            bChosen = m_hooks.fnChoosePrinter(printer);
        else
        {
            CGpsDlg::CBusyMark busy;
            QPrintDialog dlg(&printer, this);
            bChosen = dlg.exec() == QDialog::Accepted;
        }
        // A cancelled choice prints nothing and keeps the report.
        if (!bChosen)
            return false;
        return m_hooks.fnPrintFile ? m_hooks.fnPrintFile(strFile, printer) : PrintHtmlFile(strFile, printer);
    }
    // Without a printer the page opens in the browser; a desktop without one is told where the
    // page lies, and the report is done all the same.
    ShowWrittenReport(strFile, {m_hooks.fnOpenFile, m_hooks.fnAsk}, this);
    return true;
}
