// A small Windows program for the updater's tests: it notes in the file
// "relaunched" of its working folder that it started ("started" and the
// folder), then stays running for as many milliseconds as its first argument
// says. It stands for the desktop program, the agent server and the parent.

#include <cstdio>
#include <cstdlib>
#include <windows.h>

int main(int argc, char** argv) {
  if (argc > 1) {
    ::Sleep(static_cast<DWORD>(std::atol(argv[1])));
    return 0;
  }
  wchar_t folder[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, folder);
  FILE* note = _wfopen(L"relaunched", L"wb");
  if (note == nullptr) {
    return 1;
  }
  std::fprintf(note, "started in %ls\n", folder);
  std::fclose(note);
  return 0;
}
