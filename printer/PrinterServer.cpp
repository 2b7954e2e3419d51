/*
 * Typed reads over Get: the object is asked once, and an answer of the other type raises
 * EPrinterServerError, so a number is not converted to text.
 */
#include "printer/PrinterServer.h"

int32_t IServerObject::GetInt(int index) {
  const TServerValue value = Get(index);
  if (const auto* i = std::get_if<int32_t>(&value)) return *i;
  throw EPrinterServerError("the server answered with a text where a number was expected");
}

std::string IServerObject::GetText(int index) {
  TServerValue value = Get(index);
  if (auto* s = std::get_if<std::string>(&value)) return std::move(*s);
  throw EPrinterServerError("the server answered with a number where a text was expected");
}
