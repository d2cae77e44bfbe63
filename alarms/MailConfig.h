#pragma once
// What the alarm e-mail sender takes from the program's configuration: the SMTP server with its
// credentials, the sender, the switch page and the switch links' signing constant. One function
// of the shell builds it from the settings; the sender never reads the settings itself.

#include "alarms/SmtpConnection.h"
#include "service/ServiceContext.h"

#include <QString>

struct CMailConfig
{
    CSmtpSettings smtp;
    QString strSenderAddress;  // "MAIL FROM" and the From header
    QString strSenderName;     // the From header's display name
    QString strSwitchPage;     // http(s) address of the service's page that switches a channel's e-mails
    CServiceContext context;   // the switch links' signing constant
};
