// The texts of the printer server's error codes: printer errors (of a job, or with the end-of-job
// event) and conversion errors (of a job, always followed by the document's file name).
#pragma once

#include <cstdint>
#include <string>

std::string PrinterErrorText(int32_t code);
std::string ConversionErrorText(int32_t code, const std::string& fileName);
