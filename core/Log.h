#pragma once
// The program log: "Orvo.log", Windows-1251 text with CR LF line ends, emptied past 30000 bytes.
// Texts are UTF-8 printf formats; they are converted to Windows-1251 on the way to the file.
// No log call ever raises. Credentials never go here.

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

// 0 suppresses LogDebug. Atomic: threads log while a test, or a later start option, sets it.
extern std::atomic<uint32_t> g_nDebugLevel;
extern QString g_strLogFile;    // "Orvo.log" until the start directory is known

void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Appends one text to path (the program log when path is empty), with the size limit applied.
void AppendToLog(const QString& text, const QString& path = QString());

// The application title used as the caption of message boxes.
QString GetAppTitle();
void SetAppTitle(const QString& title);

// How core code shows a message box: the hook when one is set (tests install their own), else
// the window the UI layer installed, else a line on stderr.
using MessageBoxHook = std::function<void(const QString& text, const QString& caption)>;
void SetMessageBoxHook(MessageBoxHook hook);
void SetMessageBoxWindow(MessageBoxHook window);
void ShowCoreMessageBox(const QString& text);
// How core code asks the user a question (Yes, No, Cancel; true for Yes): the window the UI
// layer installed, else a log line and No.
using QuestionWindow = std::function<bool(const QString& text, const QString& caption)>;
void SetQuestionWindow(QuestionWindow window);
bool AskCoreQuestion(const QString& text);

// Shows "Ошибка: %s" with the C library's text for the calling thread's errno.
void GetLastErrorText();
