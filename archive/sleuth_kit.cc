/*
 * Fills one static table of function pointers from a shared library at run time and hands out its
 * address. The first call opens the library and looks up the functions by name; success and
 * failure are both remembered, so a later call returns the same table or the same message without
 * a second try. A caller gets the complete table or null, not a part of it.
 */
#include "archive/sleuth_kit.h"

#include <dlfcn.h>

namespace {

// Each function by its name, or false.
template <typename Function>
bool find(void* library, const char* name, Function& function) {
  // The cast checks nothing: name and field must be paired correctly by the caller.
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace

const SleuthKit* sleuth_kit(std::string& problem) {
  static SleuthKit kit;
  static bool loaded = false;
  static std::string why;
  if (loaded) return &kit;
  // A non-empty text marks an earlier failure.
  if (!why.empty()) {
    problem = why;
    return nullptr;
  }
  // RTLD_NOW makes an unresolved symbol fail here, not in a later call.
  void* library = dlopen(TOVARK_SLEUTH_KIT, RTLD_NOW | RTLD_LOCAL);
  const bool found =
      library != nullptr && find(library, "tsk_error_get", kit.error_get) &&
      find(library, "tsk_error_reset", kit.error_reset) &&
      find(library, "tsk_img_open_external", kit.img_open_external) &&
      find(library, "tsk_img_open_utf8_sing", kit.img_open_utf8_sing) &&
      find(library, "tsk_img_close", kit.img_close) &&
      find(library, "tsk_img_read", kit.img_read) &&
      find(library, "tsk_vs_open", kit.vs_open) &&
      find(library, "tsk_vs_part_get", kit.vs_part_get) &&
      find(library, "tsk_vs_close", kit.vs_close) &&
      find(library, "tsk_fs_open_img", kit.fs_open_img) &&
      find(library, "tsk_fs_open_vol", kit.fs_open_vol) &&
      find(library, "tsk_fs_read", kit.fs_read) &&
      find(library, "tsk_fs_close", kit.fs_close) &&
      find(library, "tsk_fs_dir_open_meta", kit.fs_dir_open_meta) &&
      find(library, "tsk_fs_dir_getsize", kit.fs_dir_getsize) &&
      find(library, "tsk_fs_dir_get", kit.fs_dir_get) &&
      find(library, "tsk_fs_dir_close", kit.fs_dir_close) &&
      find(library, "tsk_fs_file_open_meta", kit.fs_file_open_meta) &&
      find(library, "tsk_fs_file_read", kit.fs_file_read) &&
      find(library, "tsk_fs_file_attr_get", kit.fs_file_attr_get) &&
      find(library, "tsk_fs_file_close", kit.fs_file_close);
  if (!found) {
    // The chain stopped at its first failure, so this is that failure's message.
    const char* said = dlerror();
    why = std::string("The Sleuth Kit (") + TOVARK_SLEUTH_KIT +
          ") cannot be loaded: " + (said != nullptr ? said : "no such library");
    problem = why;
    return nullptr;
  }
  loaded = true;
  return &kit;
}
