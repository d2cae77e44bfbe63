// Filling the tree panel from a tracking database of 5,000 vehicles in 50 groups, each vehicle
// with two history queries, plus a tracker group of 200: the whole tree built again, as the
// panel does at start and after the account is replaced.
//
//   build/bench_TreeFillBench

#include "BenchMain.h"
#include "history/GpsCondition.h"
#include "history/GpsFirmInfo.h"
#include "history/GpsPhoneSet.h"
#include "history/GpsRoverInfo.h"
#include "shell/GpsDlg.h"
#include "shell/GpsTreeView.h"
#include "trackdb/GpsDb.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

// Ids run on through one counter, so none repeats: group g takes 1000 + 100g to 1099 + 100g,
// vehicles end at 5999 and trackers take 6000 to 6199. Groups are 1 to 50, the tracker set 51.
void Populate(CGpsDb& db)
{
    uint32_t nId = 1000;
    for (int g = 0; g < 50; ++g)
    {
        auto pFirm = std::make_unique<CGpsFirmInfo>();
        pFirm->m_nID = uint32_t(g + 1);
        pFirm->m_strName = QStringLiteral("Колонна %1").arg(g + 1);
        // The raw pointer is taken before release() empties pFirm, and the vehicles are added
        // through it once the group is in the database.
        CGpsFirmInfo* pGroup = pFirm.get();
        db.AddFirm(pFirm.release());
        for (int v = 0; v < 100; ++v, ++nId)
        {
            CGpsRoverInfo* p = pGroup->GetRover(nId);
            p->m_nID = nId;
            p->m_strName = QStringLiteral("Машина %1").arg(nId);
            // The product is added to the base, giving seven colours; from remainder 4 the low
            // byte carries: id 1000 leaves 6, so 0x0000C0 + 0x606060 = 0x606120.
            p->m_crColor = 0x0000C0 + nId % 7 * 0x101010;
            // Ids divisible by 3 start unchecked: 1002 is, 1000 and 1001 are not.
            p->m_nCheck = (nId % 3) != 0;
            for (int q = 0; q < 2; ++q)
            {
                auto pQuery = std::make_unique<CGpsCondition>();
                pQuery->m_pParent = p;
                pQuery->m_nCheck = 0;
                p->m_aConditions.push_back(std::move(pQuery));
            }
        }
    }
    auto pPhones = std::make_unique<CGpsPhoneSet>();
    pPhones->m_nID = 51;
    pPhones->m_strName = QStringLiteral("Трекеры");
    CGpsPhoneSet* pSet = pPhones.get();
    db.AddPhoneSet(pPhones.release());
    for (int i = 0; i < 200; ++i, ++nId)
    {
        CGpsRoverInfo* p = pSet->GetPhone(nId);
        p->m_nID = nId;
        p->m_strName = QStringLiteral("Трекер %1").arg(nId);
    }
}

void BM_TreeFill5000(benchmark::State& state)
{
    CGpsDb db(nullptr, nullptr);
    Populate(db);
    CGpsDlg dlg(&db);
    // The hooks are set before OnInitDialog, so that they are already in place while the panel
    // starts.
    dlg.m_hooks.fnIsReportLayout = [] { return false; };
    dlg.m_hooks.fnSharedAccount = [] { return true; };
    dlg.m_hooks.fnMapChanged = [](bool) {};
    if (!dlg.OnInitDialog())
    {
        state.SkipWithError("the panel did not start");
        return;
    }
    dlg.resize(300, 600);
    // Only the refill is timed; later passes meet the tree left by the one before.
    for (auto _ : state)
        dlg.View().FillTree();
}

}  // namespace

BENCHMARK(BM_TreeFill5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5);

int main(int argc, char** argv)
{
    return RunOffscreenBenchmarks<QApplication>(argc, argv);
}
