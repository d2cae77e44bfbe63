#pragma once
// The application's profile: the INI file of the current user's settings
// (organisation "QEL", application "Orvo"), shared by the settings record, window placements
// and the main frame's layouts.

#include <QSettings>
#include <QString>
#include <memory>

// Opens the profile, creating its missing folders owner-only. The user's configuration folder is looked up afresh on every call
// (QSettings itself fixes it at first use), so a test or the demo that moves XDG_CONFIG_HOME
// gets its own file.
std::unique_ptr<QSettings> OpenAppProfile();

// Path of the profile's INI file.
QString GetAppProfileFileName();

// A text value. A value written by hand as a,b,c reads back as a list; it is joined again so
// that comma-separated values come back as they were written.
QString GetProfileText(const QSettings& settings, const QString& key, const QString& def = QString());

// Creates the folder and its missing parents with mode 0700; folders that exist are left alone.
bool MakeOwnerOnlyFolder(const QString& dir);
