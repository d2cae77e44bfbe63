// What a web-map page sends back over the bridge: the value its script returns (any JSON the
// page could make), read as the results of a script's calls and as the values the views use.

#include "FuzzSupport.h"
#include "web/ScriptDispatch.h"

#include <QJsonDocument>
#include <QVariant>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int nCalls = data[0] % 64;
    const QJsonDocument doc = QJsonDocument::fromJson(FuzzBytes(data + 1, size - 1));
    const QVariant value = doc.toVariant();
    const CJsResults results = CScriptDispatch::ParseResults(value, nCalls);
    if (value.typeId() != QMetaType::QVariantList && results.size() != size_t(nCalls))
        __builtin_trap();
    for (const CJsResult& r : results)
    {
        // What the views read of an answer.
        (void)r.value.toBool();
        (void)r.value.toString();
        const QVariantMap m = r.value.toMap();
        for (const char* key : {"Lat0", "Lon0", "Lat1", "Lon1"})
            (void)m.value(QLatin1String(key)).toFloat();
        (void)CutError(r.strErr);
        (void)CutError(r.strErr, 254);
    }
    return 0;
}
