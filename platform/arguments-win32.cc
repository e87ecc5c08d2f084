// Windows hands main its arguments in the ANSI code page, which cannot hold
// every file name, so the command line is read again as wide characters.
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/arguments.h"
#include "platform/text-win32.h"
#include "platform/wtf8.h"

namespace platform {
namespace {

UINT console_output_code_page = 0;

void restore_console_code_page() {
  SetConsoleOutputCP(console_output_code_page);
}

}  // namespace

char** utf8_arguments(int& argc, char** argv) {
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return argv;
  for (int i = 0; i < count; ++i)
    texts.push_back(wtf8_from_wide(wide[i]));
  LocalFree(wide);
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  argc = count;

  // Messages show paths in UTF-8; a console shows them right only in its
  // UTF-8 code page, which is put back as it was when the program ends.
  console_output_code_page = GetConsoleOutputCP();
  if (console_output_code_page != 0 && console_output_code_page != CP_UTF8 &&
      SetConsoleOutputCP(CP_UTF8)) {
    std::atexit(restore_console_code_page);
  }
  return pointers.data();
}

DisplayedArgument displayed_argument(const char* argument) {
  return displayable_utf8(argument);
}

}  // namespace platform
