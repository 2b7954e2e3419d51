// E-mail messages print as their text: a header with subject, sender and recipients, then the body.
// The printer writes it to a UTF-8 text file in the job's folder and converts that.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Writes the printable text of the message file into `target` and returns what of it could not be read
// (lines naming the message); raises when the message cannot be read, or nothing of a damaged one.
std::vector<std::string> WriteMessageText(const std::filesystem::path& message,
                                          const std::filesystem::path& target);
