// The data file's fuel dump, for the tree panel's debug command.

#include "core/DumpContext.h"
#include "history/GpsRoverFile.h"
#include "history/RoverDiskFile.h"

// Loads each stored day into a temporary block, so the output shows the file's fuel records
// without those still unsaved in memory.
void CGpsRoverFile::DumpFuel(CDumpContext& dc)
{
    CRoverDiskFile file;
    int err = 0;
    if (!file.OpenFile(strFileName, CQelDiskFile::modeRead, &err))
    {
        dc << "Cannot open " << strFileName << " Last error " << uint32_t(err) << "\n";
        return;
    }
    if (!pIndex)
        return;
    for (int i = 0; i < wIndexLen; ++i)
    {
        const CIndexEntry& ie = pIndex[i];
        // Offset 0 belongs to the header, so a zero position means a day without a block.
        if (!ie.dwPos)
            continue;
        CCachedData cd;
        cd.iEntry = i;
        if (!cd.Load(file, ie, GetHeaderSize(), "DumpFuel"))
        {
            // A day that fails is reported and the later ones still follow.
            dc << "Cannot load block " << int32_t(i) << "\n";
            continue;
        }
        for (const CRoverFuelLevelItem& s : cd.aFuels)
            dc << s.GetTime().Format("%d.%m.%y %H:%M:%S") << "\t" << s.wLevel << "\n";
    }
}
