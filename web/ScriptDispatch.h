#pragma once
// The bridge to a web-map page's scripts. A page call is one generated script: it builds the
// page objects with the page's own constructors, sets every property from a JSON literal (text
// is never pasted into the script as code), calls the page function inside try/catch and
// returns one {ok, err, value} per call. A redraw batches its calls into one script.
//
// Calls are asynchronous: the results arrive in a callback on the UI thread.

#include "core/Time32.h"

#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

class CJsScript;
#include <QWebEnginePage>

#include <cstring>
#include <memory>

// The text of a script: appends of a few characters at a time, kept inline (a long history
// makes hundreds of thousands of them).
class CJsText
{
public:
    size_t size() const { return m_nSize; }
    const char* data() const { return m_p.get(); }
    void reserve(size_t nCapacity)
    {
        if (nCapacity > m_nCapacity)
            Expand(nCapacity - m_nSize);
    }
    CJsText& operator+=(char c)
    {
        *Room(1) = c;
        ++m_nSize;
        return *this;
    }
    CJsText& operator+=(const char* s)
    {
        append(s, std::strlen(s));
        return *this;
    }
    void append(const char* s, size_t n)
    {
        std::memcpy(Room(n), s, n);
        m_nSize += n;
    }
    // Room for n more characters at the end; Grew(k) takes the k written there.
    char* Room(size_t n)
    {
        if (m_nCapacity - m_nSize < n)
            Expand(n);
        return m_p.get() + m_nSize;
    }
    void Grew(size_t n) { m_nSize += n; }

private:
    void Expand(size_t n);
    std::unique_ptr<char[]> m_p;
    size_t m_nSize = 0;
    size_t m_nCapacity = 0;
};

// A page object inside one script (a handle; the script keeps its properties).
class CJsObj
{
public:
    CJsObj() = default;
    bool IsValid() const { return m_pScript != nullptr; }

    void PutText(const char* name, const QString& value);
    void PutByte(const char* name, uint8_t value);
    void PutInt(const char* name, int32_t value);
    void PutNumber(const char* name, double value);  // NaN and infinities arrive as null
    // An OLE Automation date of the local time.
    void PutTime(const char* name, CTime32 value);
    void PutObject(const char* name, const CJsObj& value);
    // For an Array: appends the object.
    void Push(const CJsObj& value);

protected:
    friend class CJsScript;
    CJsScript* m_pScript = nullptr;
    int m_nId = -1;
};

// Many objects of one page constructor with the same properties, sent as one table (a long
// history would otherwise spell every key and handle thousands of times): the page builds each
// object with the constructor and sets its properties in the order of the keys, one row after
// the other. The table is a page Array; nothing else goes into the script until End().
class CJsTable : public CJsObj
{
public:
    CJsTable(CJsScript& script, const char* szConstructor, std::initializer_list<const char*> keys);
    void Int(int64_t value);
    void Number(double value);  // NaN and infinities arrive as null
    void Time(CTime32 value);   // an OLE Automation date of the local time
    void End();

private:
    bool m_bFirst = true;
};

// The answer of one page call.
struct CJsResult
{
    bool bOk = false;
    QString strErr;  // the failure's text when !bOk
    QVariant value;  // the function's result (an object as a QVariantMap)
};
using CJsResults = std::vector<CJsResult>;

class CJsScript
{
public:
    // bStopOnError: the calls after a failed one do not run (and give no result).
    explicit CJsScript(bool bStopOnError = false);

    // A new object of the page's constructor (its properties follow); it belongs to the next
    // call.
    CJsObj CreateObject(const char* szConstructor);
    // Calls the page's global function with the arguments; returns the call's index among
    // the results.
    int CallFunction(const char* szName, std::initializer_list<CJsObj> args = {});
    int CallCount() const { return m_nCalls; }
    // Room for about nBytes more text (a long table), so the text grows once.
    void Reserve(size_t nBytes) { m_text.reserve(m_text.size() + nBytes); }
    // The finished script (the builder is done with it).
    QString Finish();
    // The OLE Automation date of the local time, as Time32ToOleDateTime gives it.
    double OleDate(CTime32 t);

private:
    friend class CJsObj;
    friend class CJsTable;
    void AppendKey(const char* name);
    void AppendString(const QString& value);
    void AppendNumber(double value);
    void AppendInt(int64_t value);
    // Starts a property of object nId: inside its pending literal, or as a P(...) call.
    bool BeginProperty(int nId, const char* name);
    void EndProperty(bool bInLiteral);
    void Flush();
    void OpenCall();
    void Ref(int nId);

    CJsText m_text;
    bool m_bStopOnError;
    bool m_bCallOpen = false;
    int m_nCalls = 0;
    int m_nObjects = 0;      // objects of the open call
    int m_nPending = -1;     // the object whose literal is still open
    bool m_bPendingEmpty = true;
    bool m_bOffsetKnown = false;
    bool m_bRepeatedHour = false;
    int32_t m_tOffsetQuarter = 0;
    int32_t m_nOffset = 0;
};

// The bridge to one page.
class CScriptDispatch
{
public:
    // The page from its first load on; its script engine is what the calls reach.
    void Attach(QWebEnginePage* pPage) { m_pPage = pPage; }
    bool IsAttached() const { return !m_pPage.isNull(); }
    // Runs the script; fnDone gets the results of the calls that ran. Without a page every
    // call fails with "Script dispatch not initialized". fnDone is not called when the page
    // goes before it answers.
    void Run(CJsScript& script, std::function<void(const CJsResults&)> fnDone);
    // One call of a page function without arguments.
    void CallFunction0(const char* szName, std::function<void(const CJsResult&)> fnDone);

    // The results of a script's text as the page returned them (tests and the bench use it).
    static CJsResults ParseResults(const QVariant& value, int nCalls);

private:
    QPointer<QWebEnginePage> m_pPage;
};

// A text from a page (a failure, a console line, an address) cut to nMax characters for the log,
// which writes its line breaks and other control characters escaped; a NUL is escaped here
// already, so that the rest of the text reaches the log.
QByteArray CutError(const QString& strErr, int nMax = 199);
