// Writes the sample settings into the profile of its environment, as another process of the
// program would; the settings tests read them back.

#include "../SettingsSample.h"

#include "core/Log.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc > 1)
        g_strLogFile = QString::fromLocal8Bit(argv[1]);
    CAppSettings s;
    s.Serialize(false);
    FillSample(s);
    if (!s.Serialize(true))
    {
        std::fprintf(stderr, "save failed\n");
        return 1;
    }
    return 0;
}
