// Start-up registration of the image formats.
#pragma once

// Fills the format registry in its lookup order. The program calls it once at start, before any
// lookup; later calls do nothing.
void RegisterRasterFormats();
