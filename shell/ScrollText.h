#pragma once
// The status bar's scrolling message line: the service's messages run through it.
// The control comes from an upper layer through the frame's factories.

#include <QString>

class IScrollText
{
public:
    virtual ~IScrollText() = default;
    // Shows the text running from the right edge, one pixel per period; empty stops it.
    virtual void SetText(const QString& text, unsigned nPeriodMs) = 0;
};
