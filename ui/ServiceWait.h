#pragma once
// Waiting for a service operation without freezing the program. The operation runs on a thread
// of its own (CServiceCall) while a nested event loop keeps every window painting. In the
// meantime the program is marked busy (engine steps and automation calls wait, as behind any
// progress window), user input to the other windows is held back, and after half a second a
// progress window with Cancel shows. Cancel (or Esc) ends the wait at once: the operation is
// told to stop and its answer, if it comes, is dropped. When it finishes, the operation's
// message boxes are shown here on the UI thread, in their order.
//
// A call that changes what the service keeps (RunServiceWrite) can be cancelled only until its
// request has gone out: from then on the window offers no Cancel, and the wait ends with the
// service's answer or with the call's own time-out (the session's transfer time-out), after
// which nobody knows whether the service acted on it.
//
// The work must capture what it uses by value or by shared pointer: after a Cancel it may go on
// running while the caller has returned. Whatever the caller held across the wait (nodes of
// the tree or the database) it finds again by id afterwards.

#include <QString>
#include <functional>
#include <memory>
#include <optional>

struct CServiceWaitOptions
{
    QString strTitle = QStringLiteral("Соединение с сервером");
    QString strText = QStringLiteral("Ожидание ответа сервера...");
    int nShowAfterMs = 500;
};

// True when the work finished; false when the user gave up waiting.
bool WaitForServiceCall(std::function<void()> work, const CServiceWaitOptions& options = {});

// How the wait for a call that changes what the service keeps ended.
enum class EServiceWrite
{
    Done,       // the service answered and the call succeeded
    Failed,     // the call failed with an answer, or before its request went out
    Cancelled,  // the user gave up before the request went out (or the program ends)
    NoAnswer,   // the request went out and no whole answer came: the change may have been made
};

// What the user is told after NoAnswer.
extern const QString c_strNoServiceAnswer;

// fn changes what the service keeps and returns its success. After Done and Failed the call's
// message boxes are shown as for any call; after NoAnswer they are only logged (they tell of a
// connection failure that may not be one): the caller says c_strNoServiceAnswer and reads back
// what the service keeps at its next chance.
EServiceWrite RunServiceWrite(std::function<bool()> fn, const CServiceWaitOptions& options = {});

// The work's result, or nothing after Cancel.
template <class R>
std::optional<R> RunServiceCall(std::function<R()> fn, const CServiceWaitOptions& options = {})
{
    auto result = std::make_shared<std::optional<R>>();
    if (!WaitForServiceCall([fn = std::move(fn), result] { *result = fn(); }, options))
        return std::nullopt;
    return std::move(*result);
}

