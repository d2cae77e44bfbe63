#pragma once
// Progress and cancel interface of long operations in the UI thread, with a silent stub; the
// progress window and the busy mark of long operations below the UI layer, which the UI layer
// shows through the makers it installs.

#include <QString>
#include <functional>
#include <memory>

class IProgress
{
public:
    virtual ~IProgress() = default;
    virtual void EnableCancel(bool bEnable) = 0;
    virtual void SetTitle(const QString& title) = 0;
    virtual void SetRange(int nLower, int nUpper, int nStep = 1) = 0;
    virtual int OffsetPos(int nDelta) = 0;  // previous position
    virtual int StepIt() = 0;               // previous position
    virtual int SetStep(int nStep) = 0;     // previous step
    virtual int SetPos(int nPos) = 0;       // previous position
    // printf-style pattern (UTF-8), as the log's.
    virtual void SetText(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual bool Cancelled() = 0;
    virtual void PeekAndPump(bool bCancelOnESCkey = true) = 0;
    virtual void ShowBar(bool bShow) = 0;
    virtual bool IsOpen() = 0;
};

// Does nothing; positions and steps are 0, never cancelled, never open.
class CProgressStub : public IProgress
{
public:
    void EnableCancel(bool) override {}
    void SetTitle(const QString&) override {}
    void SetRange(int, int, int = 1) override {}
    int OffsetPos(int) override { return 0; }
    int StepIt() override { return 0; }
    int SetStep(int) override { return 0; }
    int SetPos(int) override { return 0; }
    void SetText(const char*, ...) override {}
    bool Cancelled() override { return false; }
    void PeekAndPump(bool = true) override {}
    void ShowBar(bool) override {}
    bool IsOpen() override { return false; }
};

// The process-wide silent progress.
IProgress& theProgressStub();

// A modal progress window with the title, open until the object goes; what the UI layer
// installed makes it, else a silent stub stands in.
using ProgressWindowMaker = std::function<std::unique_ptr<IProgress>(const QString& title)>;
void SetProgressWindowMaker(ProgressWindowMaker maker);
std::unique_ptr<IProgress> OpenProgressWindow(const QString& title);

// Marks the program busy for a scope (the UI layer shows the wait cursor); nothing before the
// UI layer installs its hook. UI thread only.
class CBusyScope
{
public:
    CBusyScope();
    ~CBusyScope();
    CBusyScope(const CBusyScope&) = delete;
    CBusyScope& operator=(const CBusyScope&) = delete;

    // Called with true as a scope starts and false as it ends.
    static void SetHook(std::function<void(bool bBusy)> hook);

private:
    bool m_bHooked;
};
