// Binding the functions of a library loaded with dlopen (libraries that most runs never need are loaded
// on first use rather than linked).
#pragma once

#include <dlfcn.h>

// Sets function to the symbol name of library; false when the library has no such symbol.
template <class F>
bool BindSymbol(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}
