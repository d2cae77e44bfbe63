#include "ServiceContext.h"

#include "WebMethod.h"
#include "core/Log.h"

void CServiceContext::ApplyTo(CWebSession& session) const
{
    session.strProxyUser = strProxyUser;
    session.strProxyPassword = strProxyPassword;
    session.strNamespace = strSoapNamespace;
    session.signKey = signKey;
}

bool CServiceContext::RequireSigningKey(const char* szUser) const
{
    if (!signKey.isEmpty())
        return true;
    // The same line the settings' key check writes: the key's place in the settings.
    LogMessage("%s: the service key ServiceKeys/SigningKey is not configured\n", szUser);
    return false;
}
