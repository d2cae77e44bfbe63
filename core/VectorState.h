#pragma once
// The processor's vector register state. Our code is built for the plain x86-64 instruction set
// (SSE); while another library has left the upper halves of the AVX registers dirty (Qt's GUI
// start-up does), every such instruction pays for a merge with them, and the geodesy of a
// track's segmentation runs three to four times slower. The long computations clear the state
// when they start and after they let events run.

// Clears the upper halves of the AVX registers where the processor has them; nothing elsewhere.
void ClearUpperVectorState();
