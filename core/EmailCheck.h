#pragma once
// Syntax check of an e-mail address, as the e-mail alarm channel page applies it.

#include <QString>

// Leading and trailing white space is ignored. Local part 1..64 characters of letters
// (Latin and Cyrillic), digits and "!#$%&'*+-/=?^_`{|}~."; domain 1..253 characters of labels
// 1..63 long, of letters, digits and "!$%&*-=?^_{}~'", no label starting or ending with "-" or
// holding "--", the last label of letters only. No part starts or ends with "." or holds "..".
bool IsValidEmail(const QString& text);
