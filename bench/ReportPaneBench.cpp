// The report pane over a month of one vehicle: fixes and fuel samples every 30 s (86,400 of
// each), 2,880 trips and stops of 15 minutes with a refuel every morning. BM_ListAndPage fills
// the pane (quantities, the movement list with its fuel analysis, the chart of the speed and the
// fuel) and writes "RoverRun.htm": goal at most 1 s together. BM_PrintToPdf prints that page
// through the browser engine to a PDF for a day, a week and the month (reported, no goal; the
// month is about 2,200 pages and takes minutes); the first run includes the engine's start,
// so a day runs twice first. BM_PrintPages prints the day's pages as images, as a printer that
// is not a PDF file gets them. BM_MovementList fills the movement list alone for 30 and 365
// days (35,041 rows for the year) and, beside it, a plain QTreeWidget with the same rows made
// from their finished texts (plain_ms, the floor; goal: a year at most 0.5 × plain_ms, as the
// list makes a row's texts only when it shows the row): wall time and the thread's CPU
// (list_cpu_ms, plain_cpu_ms), the two filled in turn and each pair's ratio taken (ratio_cpu:
// their median; ratio_cpu_max). Each list fill is the first after a fresh load: the fuel levels
// the load's segmentation finds and the refuels and drains it finds with the history are found
// again before it (load_fuel_ms, the load's part, not the list's). fit_ms: the list's first
// fitting of its columns to their widest texts after the fill, as the list does when it opens
// (not in list_ms).
//
//   build/bench_ReportPaneBench
//   build/bench_ReportPaneBench --benchmark_filter=ListAndPage      (without the prints)
//   taskset -c 5 build/bench_ReportPaneBench --benchmark_filter=MovementList

#include "BenchLoad.h"
#include "BenchMain.h"
#include "BenchMedian.h"

#include "history/FuelTankSettings.h"
#include "history/GpsCondition.h"
#include "reports/ListColumns.h"
#include "reports/ReportPane.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "support/RoverHistory.h"
#include "ui/ProgressWnd.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTreeWidget>

#include <chrono>
#include <map>
#include <memory>

namespace {

constexpr int32_t kStart = 1700000000;
constexpr int kSegment = 900;

struct CMonth
{
    CTestRoverHistory h{7, QStringLiteral("Бензовоз")};
    CGpsCondition query;
    CGpsDlg panel;
    CTreeCursor roverItem, queryItem;

    explicit CMonth(int nDays)
    {
        CRoverTrack& track = h.Track();
        const int32_t tEnd = kStart + nDays * 86400;
        track.m_aHistory.reserve(size_t(nDays) * 2880);
        track.m_aFuel.reserve(size_t(nDays) * 2880);
        double dFuel = 300;
        int32_t x = 100000;
        for (int32_t t = kStart; t < tEnd; t += 30)
        {
            const bool bMoving = ((t - kStart) / kSegment) % 2 == 0;
            if (bMoving)
                x += 300;
            CMapEpoch e;
            e.t = CTime32(t);
            e.x = x;
            e.y = 200000;
            e.lon = 37.5f + float(x) / 62800.0f;
            e.lat = 55.75f;
            e.wValue1 = bMoving ? 1944 : 0;
            track.m_aHistory.push_back(e);
            if ((t - kStart) % 86400 == 7 * 3600)
                dFuel = std::min(dFuel + 200, 400.0);
            if (bMoving)
                dFuel = std::max(dFuel - 0.05, 20.0);
            CRoverFuelLevelItem f;
            f.t = uint32_t(t);
            f.wLevel = uint16_t(dFuel);
            track.m_aFuel.push_back(f);
        }
        for (int32_t t = kStart; t < tEnd; t += kSegment)
        {
            const bool bMoving = ((t - kStart) / kSegment) % 2 == 0;
            h.Segment(bMoving ? CTrajSegment::TS_MOVE : CTrajSegment::TS_PARKING, t, t + kSegment,
                      bMoving ? 9.0 : 0, bMoving ? QString() : QStringLiteral("ул. Складская, 5"));
            CTrajSegment& s = track.m_aSegments.back();
            s.nEpoch0 = (t - kStart) / 30;
            s.nEpoch1 = std::min<int32_t>(s.nEpoch0 + kSegment / 30, int32_t(track.m_aHistory.size()) - 1);
        }
        query.tFrom = CTime32(kStart);
        query.tTo = CTime32(tEnd - 1);
        query.m_nCheck = 1;
        CTreeCtrlEx* pTree = panel.GetTree();
        roverItem = pTree->InsertItem(h.rover.GetName());
        roverItem.SetData(&h.rover);
        queryItem = roverItem.AddChild(QStringLiteral("Месяц"));
        queryItem.SetData(&query);
        panel.View().UpdateRoverItem(roverItem);
    }
};

CMonth& Period(int nDays)
{
    static std::map<int, std::unique_ptr<CMonth>> s_periods;
    std::unique_ptr<CMonth>& p = s_periods[nDays];
    if (!p)
        p = std::make_unique<CMonth>(nDays);
    return *p;
}

void BM_ListAndPage(benchmark::State& state)
{
    CMonth& m = Period(30);
    QTemporaryDir dir;
    size_t nRows = 0;
    for (auto _ : state)
    {
        CDetailReportDlg pane;
        pane.SetPanel(&m.panel);
        pane.ShowReport(QStringLiteral("Отчет"), m.roverItem, m.queryItem, &m.query, nullptr);
        nRows = size_t(pane.TrajPage().GetList()->model()->rowCount());
        if (!WriteRoverRunPage(dir.filePath(QStringLiteral("RoverRun.htm")), m.h.rover, m.query))
            state.SkipWithError("the page was not written");
    }
    state.counters["rows"] = double(nRows);
    state.counters["segments"] = double(m.h.Track().m_aSegments.size());
}
BENCHMARK(BM_ListAndPage)->Unit(benchmark::kMillisecond)->Iterations(5);

double MsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double ThreadCpuMs()
{
    return double(ThreadCpuNanos()) / 1e6;
}

// The floor: the rows' finished texts and check boxes put into a plain list in one call, the old
// rows cleared first (a function of its own, for callgrind's counts beside the list's).
[[gnu::noinline]] void FillPlainList(QTreeWidget& plain, const std::vector<QStringList>& rows)
{
    plain.clear();
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(rows.size()));
    for (const QStringList& texts : rows)
    {
        auto* pItem = new QTreeWidgetItem(texts);
        pItem->setFlags(pItem->flags() | Qt::ItemIsUserCheckable);
        pItem->setCheckState(0, Qt::Checked);
        items.append(pItem);
    }
    plain.addTopLevelItems(items);
}

// The list as the pane fills it, then the floor: the same rows, texts and check boxes put into a
// plain list in one call, the old rows cleared first on both sides. The two alternate, so that
// each pair meets the same load: the ratios are those of each pair, their median reported.
void BM_MovementList(benchmark::State& state)
{
    CMonth& m = Period(int(state.range(0)));
    CDetailReportDlg pane;
    pane.SetPanel(&m.panel);
    CRoverRepTrajPg& page = pane.TrajPage();
    QTreeView* pList = page.GetList();
    const QAbstractItemModel* pModel = pList->model();
    QTreeWidget plain;
    std::vector<QStringList> rows;
    std::vector<double> aList, aPlain, aListCpu, aPlainCpu, aRatio, aRatioCpu, aLoadFuel, aFit;
    for (auto _ : state)
    {
        // The history as a fresh load leaves it.
        state.PauseTiming();
        m.h.Track().m_pKeptFuel.reset();
        auto t0 = std::chrono::steady_clock::now();
        const CFuelTankSettings tank = CFuelTankSettings::Of(m.h.rover);
        FuelFilters::HistoryFuelLevels(m.h.Track(), tank);
        if (m.h.rover.m_bDetectFuelBreaks)
            FuelFilters::HistoryFuelBreaks(m.h.Track(), tank);
        aLoadFuel.push_back(MsSince(t0));
        state.ResumeTiming();

        t0 = std::chrono::steady_clock::now();
        double c0 = ThreadCpuMs();
        page.Clear();
        page.FillMovementList(CReportSubject::Of(m.roverItem, m.queryItem, &m.query));
        aList.push_back(MsSince(t0));
        aListCpu.push_back(ThreadCpuMs() - c0);

        state.PauseTiming();
        // The list's first fitting of its columns to their widest texts, as it opens.
        t0 = std::chrono::steady_clock::now();
        FitColumnsToContents(*pList, 0, 5);
        aFit.push_back(MsSince(t0));
        if (rows.empty())
        {
            rows.resize(size_t(pModel->rowCount()));
            for (int r = 0; r < pModel->rowCount(); ++r)
                for (int c = 0; c < pModel->columnCount(); ++c)
                    rows[size_t(r)].append(pModel->index(r, c).data().toString());
            plain.setColumnCount(pModel->columnCount());
        }
        t0 = std::chrono::steady_clock::now();
        c0 = ThreadCpuMs();
        FillPlainList(plain, rows);
        aPlain.push_back(MsSince(t0));
        aPlainCpu.push_back(ThreadCpuMs() - c0);
        aRatio.push_back(aPlain.back() > 0 ? aList.back() / aPlain.back() : 0);
        aRatioCpu.push_back(aPlainCpu.back() > 0 ? aListCpu.back() / aPlainCpu.back() : 0);
        state.ResumeTiming();
    }
    state.counters["list_ms"] = Median(aList);
    state.counters["plain_ms"] = Median(aPlain);
    state.counters["ratio"] = Median(aRatio);
    state.counters["list_cpu_ms"] = Median(aListCpu);
    state.counters["plain_cpu_ms"] = Median(aPlainCpu);
    state.counters["ratio_cpu"] = Median(aRatioCpu);
    state.counters["ratio_cpu_max"] = *std::max_element(aRatioCpu.begin(), aRatioCpu.end());
    state.counters["rows"] = double(rows.size());
    state.counters["load_fuel_ms"] = Median(aLoadFuel);
    state.counters["fit_ms"] = Median(aFit);
    state.counters["load_1m"] = Load1();
}
BENCHMARK(BM_MovementList)->Arg(30)->Arg(365)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrintToPdf(benchmark::State& state)
{
    CMonth& m = Period(int(state.range(0)));
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("RoverRun.htm"));
    if (!WriteRoverRunPage(page, m.h.rover, m.query))
        state.SkipWithError("the page was not written");
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(dir.filePath(QStringLiteral("RoverRun.pdf")));
    for (auto _ : state)
        if (!PrintHtmlFile(page, printer))
            state.SkipWithError("not printed");
    QFile pdf(printer.outputFileName());
    QByteArray bytes;
    if (pdf.open(QIODevice::ReadOnly))
        bytes = pdf.readAll();
    state.counters["page_bytes"] = double(QFileInfo(page).size());
    state.counters["pdf_bytes"] = double(bytes.size());
    state.counters["pdf_pages"] = double(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") +
                                         bytes.count("/Type /Page/") + bytes.count("/Type /Page "));
}
BENCHMARK(BM_PrintToPdf)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintToPdf)->Arg(1)->Arg(7)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

// A printer that is not a PDF file: the day's pages as images of 300 and 600 dpi, one by one
// (the printing itself, after the engine made the PDF; a PDF printer stands in for the device).
void BM_PrintPages(benchmark::State& state)
{
    CMonth& m = Period(1);
    QTemporaryDir dir;
    const QString page = dir.filePath(QStringLiteral("RoverRun.htm"));
    QPrinter vector;
    vector.setOutputFormat(QPrinter::PdfFormat);
    vector.setOutputFileName(dir.filePath(QStringLiteral("vector.pdf")));
    QFile file(vector.outputFileName());
    if (!WriteRoverRunPage(page, m.h.rover, m.query) || !PrintHtmlFile(page, vector) || !file.open(QIODevice::ReadOnly))
    {
        state.SkipWithError("the page was not printed");
        return;
    }
    const QByteArray pdf = file.readAll();
    const int nPages = pdf.count("/Type /Page\n");
    for (auto _ : state)
    {
        QPrinter printer;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir.filePath(QStringLiteral("pages.pdf")));
        printer.setResolution(int(state.range(0)));
        CProgressWnd progress(nullptr, QStringLiteral("Печать отчета"));
        if (!PrintPdfPages(pdf, printer, progress, nullptr))
            state.SkipWithError("not printed");
    }
    state.counters["pages"] = nPages;
    state.counters["time_per_page"] =
        benchmark::Counter(double(nPages), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PrintPages)->Arg(300)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
