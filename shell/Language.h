#pragma once
// The program speaks Russian whatever the desktop's language: dates and numbers of the widgets
// follow the Russian locale, and Qt's own dialogs and buttons read in Russian.

// Makes the Russian locale Qt's default and installs Qt's Russian translations on the
// application (once; a missing translation file is logged and the rest still applies).
void UseRussianLanguage();
