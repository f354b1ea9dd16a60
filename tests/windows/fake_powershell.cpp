// A stand-in for powershell.exe for the end-to-end test under Wine: appends its arguments, as
// one JSON array of strings a line, to the file named by NORVANE_FAKE_POWERSHELL_LOG, and ends
// with status 0, as PowerShell does after a command that continued silently past its errors.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* recordFile = _wgetenv(L"NORVANE_FAKE_POWERSHELL_LOG");
  if (!recordFile || !*recordFile) {
    std::fprintf(stderr, "NORVANE_FAKE_POWERSHELL_LOG is not set\n");
    return 3;
  }
  std::string line = "[";
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ", ";
    line += jsonString(utf8(argv[i]));
  }
  line += "]\n";
  FILE* record = _wfopen(recordFile, L"ab");
  if (!record) return 3;
  std::fwrite(line.data(), 1, line.size(), record);
  std::fclose(record);
  return 0;
}
