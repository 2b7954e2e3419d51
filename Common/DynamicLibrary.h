// Binding the functions of a library loaded with dlopen (libraries that most runs never need are loaded
// on first use rather than linked).
#pragma once

#include <dlfcn.h>

#include <string>

// Sets function to the symbol name of library; false when the library has no such symbol.
template <class F>
bool BindSymbol(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(::dlsym(library, name));
  return function != nullptr;
}

// The library loaded by its system name, private to its callers; nullptr with the reason in reason
// ("the <what> library <name> could not be loaded: <loader's text>") when it cannot be loaded.
inline void* OpenLibraryOnFirstUse(const char* name, const char* what, std::string& reason) {
  void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* why = ::dlerror();
    reason = std::string("the ") + what + " library " + name + " could not be loaded" +
             (why ? std::string(": ") + why : std::string());
  }
  return library;
}

// The entry points T of a library loaded on first use: bind(library, api) binds them and answers false
// when the library lacks one. T has a member LoadError, left empty when everything is bound and else
// saying why the library cannot be used.
template <class T, class Bind>
T BindLibraryOnFirstUse(const char* name, const char* what, Bind bind) {
  T api;
  void* library = OpenLibraryOnFirstUse(name, what, api.LoadError);
  if (library && !bind(library, api))
    api.LoadError = std::string("the ") + what + " library " + name + " is incomplete";
  return api;
}
