#include "ScriptDispatch.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace
{
// The helpers every script starts with. M builds an object with the page's constructor and
// sets the properties of a JSON literal one by one, T builds a table's rows the same way (G
// finds the constructor, N constructs), P sets one property, H appends to an array,
// C calls a global function, V copies a result into plain values, E records a failure.
const char c_szPrelude[] =
    "(function(){\"use strict\";var W=window,R=[],F=0,O;"
    "function P(o,n,v){try{o[n]=v;}catch(e){throw new Error(\"Can't put property \"+n);}}"
    "function G(c){var f;try{f=W[c];}catch(e){}"
    "if(typeof f!==\"function\")throw new Error(\"Can't find object \"+c);return f;}"
    "function N(c,f){var o;try{o=new f();}catch(e){throw new Error(\"Can't construct \"+c);}"
    "if(o===null||typeof o!==\"object\")throw new Error(\"Wrong type for constructed object for \"+c);"
    "return o;}"
    "function M(c,p){var o=N(c,G(c));for(var k in p)P(o,k,p[k]);return o;}"
    "function T(c,k,v){var f=G(c),a=[],n=k.length;for(var i=0;i+n<=v.length;i+=n){var o=N(c,f);"
    "for(var j=0;j<n;j++)P(o,k[j],v[i+j]);a.push(o);}return a;}"
    "function H(a,o){a.push(o);}"
    "function C(n,a){var f;try{f=W[n];}catch(e){}"
    "if(typeof f!==\"function\")throw new Error(\"Unknown name.\");return f.apply(W,a);}"
    "function V(r){if(r===undefined||r===null||typeof r===\"function\")return null;"
    "if(typeof r===\"object\"){var o={};for(var k in r){var v=r[k],t=typeof v;"
    "if(t===\"number\"||t===\"string\"||t===\"boolean\")o[k]=v;}return o;}return r;}"
    "function E(e){F=1;var m;try{m=(e&&e.message!==undefined)?String(e.message):String(e);}"
    "catch(x){m=\"Exception\";}return{ok:false,err:m};}";
}  // namespace

// ---- CJsText

void CJsText::Expand(size_t n)
{
    const size_t nCapacity = std::max({2 * m_nCapacity, m_nSize + n, size_t(4096)});
    std::unique_ptr<char[]> p(new char[nCapacity]);
    if (m_nSize)
        std::memcpy(p.get(), m_p.get(), m_nSize);
    m_p = std::move(p);
    m_nCapacity = nCapacity;
}

// ---- CJsObj

void CJsObj::PutText(const char* name, const QString& value)
{
    const bool b = m_pScript->BeginProperty(m_nId, name);
    m_pScript->AppendString(value);
    m_pScript->EndProperty(b);
}

void CJsObj::PutByte(const char* name, uint8_t value)
{
    PutInt(name, value);
}

void CJsObj::PutInt(const char* name, int32_t value)
{
    const bool b = m_pScript->BeginProperty(m_nId, name);
    m_pScript->AppendInt(value);
    m_pScript->EndProperty(b);
}

void CJsObj::PutNumber(const char* name, double value)
{
    const bool b = m_pScript->BeginProperty(m_nId, name);
    m_pScript->AppendNumber(value);
    m_pScript->EndProperty(b);
}

void CJsObj::PutTime(const char* name, CTime32 value)
{
    PutNumber(name, m_pScript->OleDate(value));
}

void CJsObj::PutObject(const char* name, const CJsObj& value)
{
    m_pScript->Flush();
    m_pScript->m_text += "P(";
    m_pScript->Ref(m_nId);
    m_pScript->m_text += ',';
    m_pScript->AppendKey(name);
    m_pScript->m_text += ',';
    m_pScript->Ref(value.m_nId);
    m_pScript->m_text += ");";
}

void CJsObj::Push(const CJsObj& value)
{
    m_pScript->Flush();
    m_pScript->m_text += "H(";
    m_pScript->Ref(m_nId);
    m_pScript->m_text += ',';
    m_pScript->Ref(value.m_nId);
    m_pScript->m_text += ");";
}

// ---- CJsScript

CJsScript::CJsScript(bool bStopOnError) : m_bStopOnError(bStopOnError)
{
    m_text.reserve(4096);
    m_text += c_szPrelude;
}

void CJsScript::OpenCall()
{
    if (m_bCallOpen)
        return;
    m_text += m_bStopOnError ? "if(!F){try{O=[];" : "try{O=[];";
    m_bCallOpen = true;
    m_nObjects = 0;
}

void CJsScript::Ref(int nId)
{
    m_text += "O[";
    AppendInt(nId);
    m_text += ']';
}

void CJsScript::Flush()
{
    if (m_nPending < 0)
        return;
    m_text += "});";
    m_nPending = -1;
}

CJsObj CJsScript::CreateObject(const char* szConstructor)
{
    OpenCall();
    Flush();
    CJsObj obj;
    obj.m_pScript = this;
    obj.m_nId = m_nObjects++;
    Ref(obj.m_nId);
    m_text += "=M(";
    AppendKey(szConstructor);
    m_text += ",{";
    m_nPending = obj.m_nId;
    m_bPendingEmpty = true;
    return obj;
}

int CJsScript::CallFunction(const char* szName, std::initializer_list<CJsObj> args)
{
    OpenCall();
    Flush();
    m_text += "R.push({ok:true,value:V(C(";
    AppendKey(szName);
    m_text += ",[";
    bool bFirst = true;
    for (const CJsObj& a : args)
    {
        if (!bFirst)
            m_text += ',';
        bFirst = false;
        Ref(a.m_nId);
    }
    m_text += "]))});}catch(e){R.push(E(e));}";
    if (m_bStopOnError)
        m_text += '}';
    m_bCallOpen = false;
    m_nObjects = 0;
    return m_nCalls++;
}

QString CJsScript::Finish()
{
    Flush();
    if (m_bCallOpen)
    {
        // Objects made for no call are dropped with the script.
        m_text += "}catch(e){}";
        if (m_bStopOnError)
            m_text += '}';
        m_bCallOpen = false;
    }
    m_text += "return R;})()";
    // The text is ASCII: every other character went out as an escape.
    return QString::fromLatin1(m_text.data(), qsizetype(m_text.size()));
}

bool CJsScript::BeginProperty(int nId, const char* name)
{
    if (nId == m_nPending)
    {
        if (!m_bPendingEmpty)
            m_text += ',';
        m_bPendingEmpty = false;
        AppendKey(name);
        m_text += ':';
        return true;
    }
    Flush();
    m_text += "P(";
    Ref(nId);
    m_text += ',';
    AppendKey(name);
    m_text += ',';
    return false;
}

void CJsScript::EndProperty(bool bInLiteral)
{
    if (!bInLiteral)
        m_text += ");";
}

void CJsScript::AppendKey(const char* name)
{
    // The program's own names: plain ASCII identifiers.
    m_text += '"';
    m_text += name;
    m_text += '"';
}

double CJsScript::OleDate(CTime32 t)
{
    // The local time's offset from UTC changes only on a quarter hour; one look-up serves the
    // records of the same quarter (a history sends thousands).
    const int32_t tQuarter = t.GetTime() - int32_t(((int64_t(t.GetTime()) % 900) + 900) % 900);
    if (!m_bOffsetKnown || tQuarter != m_tOffsetQuarter)
    {
        struct tm tm;
        if (!t.GetLocalTm(&tm))
            return Time32ToOleDateTime(t);
        m_nOffset = int32_t(tm.tm_gmtoff);
        m_tOffsetQuarter = tQuarter;
        m_bOffsetKnown = true;
        // The second pass of an hour repeated when the clock goes back carries its own mark in
        // the shared conversion, so those quarters go through it.
        struct tm before;
        m_bRepeatedHour = CTime32(tQuarter - 3600).GetLocalTm(&before) && before.tm_gmtoff > tm.tm_gmtoff;
    }
    if (m_bRepeatedHour)
        return Time32ToOleDateTime(t);
    const int64_t local = int64_t(t.GetTime()) + m_nOffset;
    const int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
    const int64_t secs = local - days * 86400;
    if (days + 25569 < 0)
        return Time32ToOleDateTime(t);
    return double(days + 25569) + double(secs) / 86400.0;
}

void CJsScript::AppendString(const QString& value)
{
    static const char hex[] = "0123456789abcdef";
    m_text += '"';
    for (const QChar ch : value)
    {
        const char16_t c = ch.unicode();
        if (c >= 0x20 && c < 0x7f)
        {
            if (c == '"' || c == '\\')
                m_text += '\\';
            m_text += char(c);
            continue;
        }
        // Control characters, everything beyond ASCII (surrogates one by one, as JSON takes
        // them), and so U+2028/U+2029 too.
        char buf[6] = {'\\', 'u', hex[(c >> 12) & 15], hex[(c >> 8) & 15], hex[(c >> 4) & 15], hex[c & 15]};
        m_text.append(buf, 6);
    }
    m_text += '"';
}

void CJsScript::AppendNumber(double value)
{
    if (!std::isfinite(value))
    {
        m_text += "null";
        return;
    }
    char* p = m_text.Room(32);
    m_text.Grew(size_t(std::to_chars(p, p + 32, value).ptr - p));
}

void CJsScript::AppendInt(int64_t value)
{
    char* p = m_text.Room(24);
    m_text.Grew(size_t(std::to_chars(p, p + 24, value).ptr - p));
}

// ---- CJsTable

CJsTable::CJsTable(CJsScript& script, const char* szConstructor, std::initializer_list<const char*> keys)
{
    script.OpenCall();
    script.Flush();
    m_pScript = &script;
    m_nId = script.m_nObjects++;
    script.Ref(m_nId);
    script.m_text += "=T(";
    script.AppendKey(szConstructor);
    script.m_text += ",[";
    bool bFirst = true;
    for (const char* key : keys)
    {
        if (!bFirst)
            script.m_text += ',';
        bFirst = false;
        script.AppendKey(key);
    }
    script.m_text += "],[";
}

void CJsTable::Int(int64_t value)
{
    if (!m_bFirst)
        m_pScript->m_text += ',';
    m_bFirst = false;
    m_pScript->AppendInt(value);
}

void CJsTable::Number(double value)
{
    if (!m_bFirst)
        m_pScript->m_text += ',';
    m_bFirst = false;
    m_pScript->AppendNumber(value);
}

void CJsTable::Time(CTime32 value)
{
    Number(m_pScript->OleDate(value));
}

void CJsTable::End()
{
    m_pScript->m_text += "]);";
}

// ---- CScriptDispatch

CJsResults CScriptDispatch::ParseResults(const QVariant& value, int nCalls)
{
    CJsResults results;
    if (value.typeId() != QMetaType::QVariantList)
    {
        CJsResult r;
        r.strErr = QStringLiteral("The page did not answer");
        results.assign(size_t(nCalls), r);
        return results;
    }
    for (const QVariant& item : value.toList())
    {
        const QVariantMap m = item.toMap();
        CJsResult r;
        r.bOk = m.value(QStringLiteral("ok")).toBool();
        r.strErr = m.value(QStringLiteral("err")).toString();
        r.value = m.value(QStringLiteral("value"));
        results.push_back(std::move(r));
    }
    return results;
}

void CScriptDispatch::Run(CJsScript& script, std::function<void(const CJsResults&)> fnDone)
{
    const int nCalls = script.CallCount();
    const QString text = script.Finish();
    if (!m_pPage)
    {
        CJsResult r;
        r.strErr = QStringLiteral("Script dispatch not initialized");
        // Answered later, as a page would.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [fnDone, nCalls, r] {
                if (fnDone)
                    fnDone(CJsResults(size_t(nCalls), r));
            },
            Qt::QueuedConnection);
        return;
    }
    QPointer<QWebEnginePage> page(m_pPage);
    m_pPage->runJavaScript(text, QWebEngineScript::MainWorld, [page, fnDone, nCalls](const QVariant& v) {
        // Every script answers an array; nothing comes from a page that is going (its
        // destructor calls back with no value while its owners are half gone).
        if (page && fnDone && v.isValid())
            fnDone(ParseResults(v, nCalls));
    });
}

void CScriptDispatch::CallFunction0(const char* szName, std::function<void(const CJsResult&)> fnDone)
{
    CJsScript script;
    script.CallFunction(szName);
    Run(script, [fnDone](const CJsResults& results) {
        if (!fnDone)
            return;
        if (results.empty())
        {
            CJsResult r;
            r.strErr = QStringLiteral("The page did not answer");
            fnDone(r);
        }
        else
            fnDone(results.front());
    });
}

QByteArray CutError(const QString& strErr, int nMax)
{
    // The log takes the text as a C string: a NUL would end it there, so it is written escaped
    // as the log writes every other control character.
    return strErr.left(nMax).replace(QChar(0), QLatin1String("\\x00")).toUtf8();
}
