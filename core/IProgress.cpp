#include "IProgress.h"

IProgress& theProgressStub()
{
    static CProgressStub stub;
    return stub;
}
