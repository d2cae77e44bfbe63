#pragma once
// The keyboard's lock state as the desktop reports it. On X11 the XKB indicators "Caps Lock",
// "Num Lock" and "Scroll Lock" are read; elsewhere (another platform, no X server) nothing is
// known and the status bar shows no indicator rather than a guess.

#include <optional>

struct CKeyboardLocks
{
    bool bCaps = false;
    bool bNum = false;
    bool bScroll = false;
    bool operator==(const CKeyboardLocks&) const = default;
};

// Empty when the platform cannot tell.
std::optional<CKeyboardLocks> ReadKeyboardLocks();
