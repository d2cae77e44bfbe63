#pragma once
// Changes to an INI settings file that never let the settings library rewrite the file in
// place (its own rewrite can leave a truncated file on a full disk): the file is copied into a
// private temporary folder, changed there through QSettings, and the result written over the
// original through the atomic writer, owner-only.

#include <QSettings>
#include <QString>
#include <functional>

// False (the file untouched, *pErr set) when the copy, the change or the write fails.
bool EditIniFile(const QString& strPath, const std::function<void(QSettings&)>& edit, QString* pErr = nullptr);

// The same edit on a writer thread of the process, for a caller on the UI thread that must not
// wait for the disk (a few syncs of the file system, long on a busy disk). The process's edits
// of settings files run one at a time, so no edit loses another's keys; the background ones run
// in their order. edit must capture by value.
void EditIniFileInBackground(const QString& strPath, std::function<void(QSettings&)> edit);
// Whether a background edit is queued or running.
bool IniFileEditsPending();
// Waits up to ms for the background edits to be written; false when some are still pending.
bool FlushIniFileEdits(int ms);
// The end of the writer thread, before the application object and Qt's statics go (the end of
// main, of the program and of every test executable): what is queued is written, the thread is
// joined, and every later edit runs at once on its caller's thread.
void CloseIniFileWriter();
