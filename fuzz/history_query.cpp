// History query records as the tracking database stores them: any bytes read as a query, then
// its name, both period forms made to agree, a copy and the comparison, and the period added
// to a list of intervals.

#include "core/Log.h"
#include "core/QelArchive.h"
#include "history/GpsCondition.h"

#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const bool bInit = [] {
        g_strLogFile = dir.filePath(QStringLiteral("fuzz.log"));
        return true;
    }();
    (void)bInit;
    for (bool bRelative : {false, true})
    {
        try
        {
            CQelMemFile mem(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
            CQelArchive ar(&mem, CQelArchive::load);
            CGpsCondition query;
            query.Serialize(ar, nullptr, true);
            (void)query.GetName();
            query.bRelative = bRelative;
            query.UpdateInterval();
            (void)query.GetName();
            CGpsCondition copy(query);
            (void)copy.IsSameInterval(query);
            std::vector<CTimeInterval> intervals;
            CGpsCondition::AddInterval(intervals, CTimeInterval{query.tFrom, int64_t(query.tTo.m_time) - query.tFrom.m_time});
            CGpsCondition::AddInterval(intervals, CTimeInterval{copy.tTo, 86400});
            CQelMemFile back;
            CQelArchive out(&back, CQelArchive::store);
            query.Serialize(out, nullptr, true);
            out.Close();
        }
        catch (const std::exception&)
        {
        }
    }
    return 0;
}
