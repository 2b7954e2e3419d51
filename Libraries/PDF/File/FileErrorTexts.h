// Error texts shared by reading and writing whole files.
#pragma once

// A file whose cross-reference data cannot be read or rebuilt.
inline constexpr const char* kCannotRepair = "Datei ist beschädigt und kann nicht repariert werden";
// An open or save the user (or the caller's progress) cancelled.
inline constexpr const char* kUserAbort = "Benutzerabbruch";
