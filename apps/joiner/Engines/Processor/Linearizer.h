// Linearized copies of written PDF files (fast web view). The copy is made by the linearizer, a small
// program beside this one ("tallowin-linearize") that runs the library's linearization in a process of its
// own: a run that is cancelled or a window that closes stops it at once, where the library would only
// notice a request to stop at points of its own choosing, seconds apart in a long file, and sometimes
// not at all. What a stopped linearizer was writing goes with it.
#pragma once

#include <functional>
#include <string>

inline constexpr const char* kLinearizerName = "tallowin-linearize";
// The status while a copy is made.
inline constexpr const char* kLinearizingText = "Optimierung für schnelle Webanzeige wird durchgeführt..";

// Writes the linearized copy of the input beside the output and puts it in place once complete. The
// password (the owner's) opens an encrypted input, whose copy keeps its encryption; it reaches the
// linearizer through a pipe, never on its command line. cancelled (may be empty) is asked while the
// linearizer runs: true stops it and raises EAbort, leaving the output as it was. Raises Exception with
// the reason when the input cannot be read or the copy cannot be written.
void LinearizeInOwnProcess(const std::string& inputFileName, const std::string& outputFileName,
                           const std::string& password, const std::function<bool()>& cancelled = {});

// The texts of a linearizer that could not do its work at all.
inline constexpr const char* kLinearizerNotStarted =
    "Der Linearisierer \"%s\" kann nicht gestartet werden: %s";
inline constexpr const char* kLinearizerEnded = "Der Linearisierer wurde unerwartet beendet (Signal %d).";
inline constexpr const char* kLinearizerFailed = "Der Linearisierer ist mit dem Status %d beendet worden.";
