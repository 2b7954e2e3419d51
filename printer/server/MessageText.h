// E-mail messages print as their text: a header with subject, sender and recipients, then the body.
// The printer writes it to a UTF-8 text file in the job's folder and converts that.
#pragma once

#include <filesystem>
#include <string>

// Writes the printable text of the message file into `target`; raises when the message cannot be read.
void WriteMessageText(const std::filesystem::path& message, const std::filesystem::path& target);
