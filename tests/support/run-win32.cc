/*
 * Starts a program as a Windows child process with its standard streams on files, and collects
 * what it left. start_tovark builds one command line, opens the handles the child inherits and
 * keeps the process handle in Running; wait_for then consumes that Running, closing the handle and
 * deleting both output files, so it is called once for each start. build_machine_shell stands
 * apart: under Wine it runs a command in the host's shell and learns the outcome through a file.
 */
#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/text-win32.h"
#include "tests/support/run.h"

namespace {

// Quotes one argument so that the C runtime's parser hands it over
// unchanged: backslashes are literal except before a double quote.
std::wstring quoted(const std::wstring& argument) {
  // An empty argument must be quoted or it would vanish from the command line. One with
  // backslashes but no blank or quote, such as C:\a\, passes as it is.
  if (!argument.empty() &&
      argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring text = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: for a\"b the one backslash becomes three, which
    // the parser reads as one backslash and a literal quote. Before other characters the run is
    // written once.
    text.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    text += c;
  }
  text.append(2 * backslashes, L'\\');
  return text + L"\"";
}

std::wstring wide(const std::string& text) {
  return text.empty() ? std::wstring() : platform::wide_from_wtf8(text.c_str());
}

HANDLE inheritable(const std::wstring& path, DWORD access, DWORD creation) {
  // TRUE marks the handle as inheritable; CreateProcessW must also be told to pass such handles
  // on.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
  const HANDLE handle =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  &attributes, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open a file for the child");
  }
  return handle;
}

}  // namespace

Running start_tovark(const std::vector<std::string>& arguments,
                     const RunOptions& options) {
  // Refused before any file or handle is made. A limit below zero means that none was asked for.
  if (!options.environment.empty() || options.output == Output::kGoneReader ||
      options.output == Output::kFullDevice ||
      !options.closed_descriptors.empty() || options.file_size_limit >= 0 ||
      options.stack_limit >= 0) {
    throw std::invalid_argument("not supported on Windows");
  }
  Running running;
  running.out_path = unused_temp_path("tovark-run-").string() + ".out";
  running.err_path = running.out_path + ".err";
  running.command = shown_command(options.executable, arguments);
  // The program's own name comes first, as the C runtime takes the first word for argv[0].
  std::wstring command_line = quoted(wide(options.executable));
  for (const std::string& argument : arguments) {
    command_line += L" " + quoted(wide(argument));
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput =
      inheritable(options.standard_input.empty() ? std::wstring(L"NUL")
                                                 : wide(options.standard_input),
                  GENERIC_READ, OPEN_EXISTING);
  startup.hStdOutput =
      inheritable(wide(running.out_path), GENERIC_WRITE, CREATE_ALWAYS);
  startup.hStdError =
      inheritable(wide(running.err_path), GENERIC_WRITE, CREATE_ALWAYS);
  // One handle means one file position, so both streams land in the output file in the order
  // written. The error file stays behind empty for wait_for to read.
  if (options.output == Output::kShared) {
    CloseHandle(startup.hStdError);
    startup.hStdError = startup.hStdOutput;
  }
  PROCESS_INFORMATION process{};
  const std::wstring directory = wide(options.working_directory);
  const std::wstring executable = wide(options.executable);
  // CreateProcessW may write into the command line, hence the mutable data(). A null directory
  // leaves the child in the caller's own, and the null environment passes on the caller's.
  const BOOL started = CreateProcessW(
      executable.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
      nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
      &process);
  // Taken at once, since the CloseHandle calls below may change the last error.
  const DWORD start_error = started ? 0 : GetLastError();
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  // When the streams are shared, this handle was already closed as the output's.
  if (startup.hStdError != startup.hStdOutput) CloseHandle(startup.hStdError);
  if (!started) {
    throw std::runtime_error("cannot start " + options.executable +
                             ": Windows error " + std::to_string(start_error));
  }
  // Only the process handle is needed later; wait_for closes that one.
  CloseHandle(process.hThread);
  running.process = reinterpret_cast<std::intptr_t>(process.hProcess);
  return running;
}

RunResult wait_for(const Running& running) {
  const HANDLE process = reinterpret_cast<HANDLE>(running.process);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  CloseHandle(process);
  RunResult result;
  // Codes above the int range come out negative: 0xC0000005, an access violation, reads as
  // -1073741819.
  result.exit_status = static_cast<int>(code);
  result.out = read_bytes(running.out_path);
  result.err = read_bytes(running.err_path);
  DeleteFileW(wide(running.out_path).c_str());
  DeleteFileW(wide(running.err_path).c_str());
  remember_run(running.command, result);
  return result;
}

namespace {

// The path on the build machine of a Windows path, which Wine's kernel32
// tells; empty where there is no Wine.
std::string build_machine_path(const fs::path& path) {
  using Converter = char*(CDECL*)(const wchar_t*);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  // The step through void (*)() keeps GCC from warning about a cast between unlike function types.
  const Converter convert =
      kernel == nullptr
          ? nullptr
          : reinterpret_cast<Converter>(reinterpret_cast<void (*)()>(
                GetProcAddress(kernel, "wine_get_unix_file_name")));
  if (convert == nullptr) return "";
  char* converted = convert(path.wstring().c_str());
  if (converted == nullptr) return "";
  // Copied before the buffer is given back to the process heap.
  const std::string unix_path = converted;
  HeapFree(GetProcessHeap(), 0, converted);
  return unix_path;
}

}  // namespace

bool build_machine_shell(const fs::path& folder, const std::string& command) {
  // Wine tells no exit status of a program of the build machine: the shell
  // leaves it in a file.
  const fs::path status = unused_temp_path("tovark-shell-");
  const std::string unix_folder = build_machine_path(folder);
  const std::string unix_status = build_machine_path(status);
  if (unix_folder.empty() || unix_status.empty()) return false;
  // The echo follows a semicolon, so it also runs when cd or the command fails and records that
  // status. The paths stand in single quotes and so must not contain one.
  const std::string script =
      "PATH=/usr/local/bin:/usr/bin:/bin; export PATH; cd '" + unix_folder +
      "' && (" + command + ") >/dev/null 2>&1; echo $? > '" + unix_status + "'";
  std::wstring command_line = L"/bin/sh -c " + quoted(wide(script));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Wine by default maps drive Z: to the host's root, so this names /bin/sh.
  if (!CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr,
                      FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return false;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine's stand-in for the shell may end before the shell does: the
  // status is waited for, as long as ctest lets the test run.
  std::string got;
  for (;;) {
    std::error_code error;
    if (fs::exists(status, error)) got = read_bytes(status);
    // echo ends the status with a newline, so a file still empty or half written is read again
    // after the pause.
    if (!got.empty() && got.back() == '\n') break;
    Sleep(5);
  }
  DeleteFileW(status.wstring().c_str());
  // Any other status, such as "1\n", counts as failure.
  return got == "0\n";
}
