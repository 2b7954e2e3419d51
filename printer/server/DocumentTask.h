// The server's document reader: the same program run for one document in a process of its own (see
// ChildTask.h), so that the server itself reads no document.
//
//   vendrel-printer --read-message MESSAGE TEXT   writes the message's printable text (MessageText.h)
//   vendrel-printer --finish-pdf PDF EMBEDDING    makes the job's font embedding (0 none, 1 subset,
//                                                 2 full) on the converted PDF and counts its pages
//
// It answers on its standard output, one line each: "unread TEXT" for what of a message could not be
// read, "kept TEXT" for a font left as the office wrote it, "pages N", and "error TEXT" when it fails
// (exit code 2; kChildOutOfMemoryExit when it ran out of memory).
#pragma once

// Whether the program's first argument asks for a document task.
bool IsDocumentTask(const char* option);
// Runs the task the arguments (without the program's name) name; returns the exit code.
int RunDocumentTask(int argc, char** argv);
