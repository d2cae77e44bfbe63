#pragma once
// The X server's keyboard, through the XTest extension on a connection of its own: keys go in
// as a person presses them, through the server's keymap and lock state. Header only: a test
// executable that uses it links X11 and Xtst (see tests/shell/extra.cmake).

#include "XInput.h"

class CXKeyboard : public CXInput
{
public:
    // Presses and releases the key of the symbol, with Shift when the symbol is on the key's
    // second level. False when the keymap has no key for it.
    bool Type(KeySym sym)
    {
        const KeyCode code = XKeysymToKeycode(GetDisplay(), sym);
        if (code == 0)
            return false;
        const bool bShift = XkbKeycodeToKeysym(GetDisplay(), code, 0, 0) != sym;
        const KeyCode shift = XKeysymToKeycode(GetDisplay(), XK_Shift_L);
        if (bShift)
            XTestFakeKeyEvent(GetDisplay(), shift, True, CurrentTime);
        XTestFakeKeyEvent(GetDisplay(), code, True, CurrentTime);
        XTestFakeKeyEvent(GetDisplay(), code, False, CurrentTime);
        if (bShift)
            XTestFakeKeyEvent(GetDisplay(), shift, False, CurrentTime);
        XFlush(GetDisplay());
        return true;
    }

    // The lock state as the server keeps it (XKB's locked modifiers).
    bool IsCapsLocked()
    {
        XkbStateRec state{};
        return XkbGetState(GetDisplay(), XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask);
    }
};


// Two more X names that Qt uses as well, beyond those the pointer's header takes back.
#undef Bool
#undef FontChange
