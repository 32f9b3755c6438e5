/*
 * Opens a shared library from one of two places beside the program and hands back one symbol's
 * address.
 */
#include "lib/private_library.h"

#include <dlfcn.h>

#include "config.h"
#include "lib/data_folder.h"
#include "lib/files.h"

Result<void*> private_symbol(const std::string& name, const char* symbol) {
  TRY_ASSIGN(self, program_path());
  auto folder = parent_folder(self);
  if (!folder) return fail("no program folder");
  std::string path = join_path(*folder, std::string("../lib/") + config::product_name + "/libs/" + name);
  // When neither file exists, the loader's error is about this second path.
  if (!exists(path)) path = join_path(*folder, name);
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return fail(std::string(::dlerror()));
  void* found = ::dlsym(library, symbol);
  if (!found) return fail(path + " has no " + symbol);
  return found;
}
