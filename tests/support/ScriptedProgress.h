#pragma once
// A progress window that records what it is told and cancels at a pump once the test's
// condition holds (given the last text shown).

#include "core/IProgress.h"

#include <QString>
#include <QStringList>
#include <cstdarg>
#include <functional>

struct CProgressScript
{
    std::function<bool(const QString& text)> fnCancelAt;
    QStringList texts;
    QStringList titles;
    int nUpper = -1;
    bool bCancelled = false;
    bool bOpen = false;
};

class CScriptedProgress : public CProgressStub
{
public:
    explicit CScriptedProgress(CProgressScript& s) : m_s(s) { m_s.bOpen = true; }
    ~CScriptedProgress() override { m_s.bOpen = false; }
    void SetRange(int, int nUpper, int) override { m_s.nUpper = nUpper; }
    void SetText(const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        m_s.texts << QString::vasprintf(format, args);
        va_end(args);
    }
    void PeekAndPump(bool) override
    {
        if (!m_s.bCancelled && m_s.fnCancelAt && m_s.fnCancelAt(m_s.texts.value(m_s.texts.size() - 1)))
            m_s.bCancelled = true;
    }
    bool Cancelled() override { return m_s.bCancelled; }
    bool IsOpen() override { return true; }

private:
    CProgressScript& m_s;
};
