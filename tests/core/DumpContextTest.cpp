// The text sink of diagnostic listings.

#include "core/DumpContext.h"
#include "core/QelFile.h"

#include <gtest/gtest.h>

TEST(DumpContext, NumbersTextsAndLineEnds)
{
    CQelMemFile mem;
    {
        // The inner scope matters: mem is still empty after the writes, and the text has arrived
        // once dc is destroyed at the brace.
        CDumpContext dc(&mem);
        dc << "a\nb" << int32_t(-5) << " " << uint32_t(4000000000u) << " " << uint16_t(65535) << QStringLiteral(" Гараж\n");
        EXPECT_TRUE(mem.GetData().isEmpty());
    }
    EXPECT_EQ(mem.GetData(), QByteArray("a\r\nb-5 4000000000 65535 \xC3\xE0\xF0\xE0\xE6\r\n"));
}
