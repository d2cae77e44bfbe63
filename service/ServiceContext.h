#pragma once
// What the service client takes from the program's configuration besides a database's own
// connection values: the proxy's credentials and the keys shared with the service. One function
// of the shell builds it from the settings; the database, the calls it makes and the alarm
// channels get it handed down and never read the settings themselves.

#include <QByteArray>
#include <QString>

struct CWebSession;

struct CServiceContext
{
    QString strProxyUser;
    QString strProxyPassword;  // never logged
    QString strSoapNamespace;  // ending in "/"
    QByteArray signKey;        // the 16-byte request-signing constant; empty when not configured

    // Copies the credentials and keys into a session.
    void ApplyTo(CWebSession& session) const;
    // TRUE when the signing constant is set; otherwise logs that szUser cannot work without it.
    bool RequireSigningKey(const char* szUser) const;
};
