#pragma once
// The HTML pages the reports write ("GroupRun.htm", "RoverRun.htm") are Windows-1251 files with
// CR LF line ends. Text from outside goes in escaped (EscapeHtml); a character Windows-1251
// lacks goes in as a numeric reference, so that any name survives the page's encoding.

#include <QByteArray>
#include <QString>

// The page's bytes.
QByteArray EncodeHtmlPage(const QString& page);
