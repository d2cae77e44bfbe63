#pragma once
// Waiting for a service operation without freezing the program. The operation runs on a thread
// of its own (CServiceCall) while a nested event loop keeps every window painting. In the
// meantime the program is marked busy (engine steps and automation calls wait, as behind any
// progress window), user input to the other windows is held back, and after half a second a
// progress window with Cancel shows. Cancel (or Esc) ends the wait at once: the operation is
// told to stop and its answer, if it comes, is dropped. When it finishes, the operation's
// message boxes are shown here on the UI thread, in their order.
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

// The work's result, or nothing after Cancel.
template <class R>
std::optional<R> RunServiceCall(std::function<R()> fn, const CServiceWaitOptions& options = {})
{
    auto result = std::make_shared<std::optional<R>>();
    if (!WaitForServiceCall([fn = std::move(fn), result] { *result = fn(); }, options))
        return std::nullopt;
    return std::move(*result);
}

