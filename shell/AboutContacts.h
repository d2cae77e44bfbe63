#pragma once
// The maker's contacts the About box shows: an e-mail address, the web site and a messenger
// link, with the texts beside them. Like the server addresses they belong to the deployment: a
// build passes them as compile definitions; an empty one shows no link.

#include "ServerAddresses.h"

#ifndef ORVO_ABOUT_EMAIL
#define ORVO_ABOUT_EMAIL ""
#endif
#ifndef ORVO_ABOUT_WEB_SITE
#define ORVO_ABOUT_WEB_SITE ORVO_DEFAULT_WEB_SITE
#endif
#ifndef ORVO_ABOUT_MESSENGER
#define ORVO_ABOUT_MESSENGER ""
#endif
#ifndef ORVO_ABOUT_CONTACT_TEXT
#define ORVO_ABOUT_CONTACT_TEXT ""
#endif
#ifndef ORVO_ABOUT_CREDITS
#define ORVO_ABOUT_CREDITS ""
#endif

namespace AboutContacts {

inline constexpr const char* c_szEmail = ORVO_ABOUT_EMAIL;          // the address, without "mailto:"
inline constexpr const char* c_szWebSite = ORVO_ABOUT_WEB_SITE;
inline constexpr const char* c_szMessenger = ORVO_ABOUT_MESSENGER;  // a URL
inline constexpr const char* c_szContactText = ORVO_ABOUT_CONTACT_TEXT;
inline constexpr const char* c_szCredits = ORVO_ABOUT_CREDITS;

}  // namespace AboutContacts
