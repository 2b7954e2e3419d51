// What the bytes of a PDF file break of the structure an archival (PDF/A-1) file keeps, as a reader
// meets them and not as a reader would repair them: the header and the comment of binary bytes after
// it, nothing after the last %%EOF but one end of line, indirect objects and streams written with the
// white space and ends of line asked for and every stream's /Length its true length, cross-reference
// tables only (no streams) with their keyword and subsection headers written as asked, hex strings of
// objects, the count of indirect objects, and in a linearized file the file identifier of both trailers.
//
// The file is read once from its start, a block at a time, and what is kept grows with the objects it
// holds (the integers that may be stream lengths, the trailers met); every loop moves on through the
// file, so the work is bounded by its size.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Stream.h"
#include "Libraries/PDF/Document/Conformance/ContentSyntax.h"

// The codes of PdfConformance.h the file breaks, each once, in the order first met; empty when its
// structure keeps every rule. maxObjects is the most indirect objects it may hold.
std::vector<int32_t> PdfAFileStructureFaults(TStream& file,
                                             int64_t maxObjects = pdfa_limits::kMaxIndirectObjects);
