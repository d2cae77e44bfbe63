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
