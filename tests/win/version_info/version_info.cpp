// Reads the version resource of Windows programs back through the system's
// version API and checks it against a release version.
//
//   version_info.exe VERSION FILE...
//
// For each file: the fixed file and product versions must be VERSION.0, the
// translations exactly Japanese (0411, code page 932) and English (0409, code
// page 1252), and each string block must carry FileVersion and ProductVersion
// equal to VERSION, ProductName "Velune", OriginalFilename equal to the file's
// own name, a description, a company and a copyright with its year. Every value read is
// printed in UTF-8. Exit status 0 when every file matches, 1 otherwise, 2 on a
// bad command line.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Shared by the checks of all files; main turns it into the exit status once the last file has
// been looked at.
int g_faults = 0;

// Records a fault and lets the check go on, so one run can report several. Where nothing more can
// be read, CheckFile returns straight after the call.
void Fault(const std::string& file, const std::string& message) {
  std::fprintf(stderr, "version_info: %s: %s\n", file.c_str(), message.c_str());
  ++g_faults;
}

// The first call measures, the second converts. With -1 as the input length the count includes the
// terminating null, which the final resize takes off again; otherwise it would become part of the
// string. A failed measurement gives an empty string.
std::wstring Widen(const std::string& text) {
  const int wide = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (wide <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &w[0], wide);
  w.resize(static_cast<size_t>(wide) - 1);
  return w;
}

// Measures and converts in two calls as Widen does, with the null dropped in the same way.
std::string Utf8(const std::wstring& text) {
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes) - 1);
  return out;
}

// Whether text is "MAJOR.MINOR.PATCH", each part fitting the resource's 16 bits.
bool IsVersion(const std::string& text) {
  unsigned parts[3] = {};
  int used = 0;
  // %n stores how many characters were consumed and is not counted in sscanf's result, hence 3.
  // Comparing it with the size refuses trailing text: "1.2.3" uses 5 of 5 characters, "1.2.3b" 5
  // of 6.
  return std::sscanf(text.c_str(), "%u.%u.%u%n", &parts[0], &parts[1], &parts[2], &used) == 3 &&
         static_cast<size_t>(used) == text.size() && parts[0] <= 0xFFFF && parts[1] <= 0xFFFF && parts[2] <= 0xFFFF;
}

std::string FourPart(DWORD most, DWORD least) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", static_cast<unsigned long>(HIWORD(most)),
                static_cast<unsigned long>(LOWORD(most)), static_cast<unsigned long>(HIWORD(least)),
                static_cast<unsigned long>(LOWORD(least)));
  return text;
}

std::string BaseName(const std::string& path) {
  // Windows paths may use either separator, so the later of the two counts; a path without one is
  // already the base name.
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A missing resource, fixed block or translation table ends the check of this file, because the
// later steps read from them. A wrong value is recorded and the check continues.
void CheckFile(const std::string& file, const std::string& version) {
  const std::wstring path = Widen(file);
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return Fault(file, "no version resource (error " + std::to_string(GetLastError()) + ")");
  // VerQueryValueW returns pointers into this buffer, so it must stay alive and unchanged while
  // fixed, translations and the string values are in use.
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) return Fault(file, "cannot read the version resource");

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return Fault(file, "no fixed file information");
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  const std::string expectedFixed = version + ".0";
  const std::string fileVersion = FourPart(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
  const std::string productVersion = FourPart(fixed->dwProductVersionMS, fixed->dwProductVersionLS);
  std::printf("%s fixed: file %s, product %s\n", file.c_str(), fileVersion.c_str(), productVersion.c_str());
  if (fixed->dwSignature != 0xFEEF04BD) Fault(file, "bad fixed information signature");
  if (fileVersion != expectedFixed) Fault(file, "fixed file version " + fileVersion + ", expected " + expectedFixed);
  if (productVersion != expectedFixed) {
    Fault(file, "fixed product version " + productVersion + ", expected " + expectedFixed);
  }

  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
    return Fault(file, "no translation table");
  }
  const auto* translations = static_cast<const WORD*>(value);
  // The length is in bytes here and an entry is two WORDs, language then code page: 8 bytes make 2
  // entries.
  const size_t count = length / (2 * sizeof(WORD));
  const WORD expected[][2] = {{0x0411, 932}, {0x0409, 1252}};
  // The order of the entries counts too. Starting from count == 2 also keeps the loop from
  // indexing past the two rows of expected.
  bool same = count == 2;
  for (size_t i = 0; same && i < count; ++i) {
    same = translations[2 * i] == expected[i][0] && translations[2 * i + 1] == expected[i][1];
  }
  if (!same) Fault(file, "translations are not exactly 0411/932 and 0409/1252");

  // Walks the translations the file really has, not the expected ones, so the strings are still
  // checked after a translation fault.
  for (size_t i = 0; i < count; ++i) {
    wchar_t blockName[16];
    // A string block is named by language and code page, four hexadecimal digits each: 0x0411 and
    // 932 (0x03a4) give "041103a4".
    std::swprintf(blockName, 16, L"%04x%04x", translations[2 * i], translations[2 * i + 1]);
    const std::string blockText = Utf8(blockName);
    // Looks one key up in the current block and prints what it finds. A missing key comes back as
    // an empty string, so the loop below reports it just like an empty value.
    auto query = [&](const wchar_t* key) {
      std::wstring name = std::wstring(L"\\StringFileInfo\\") + blockName + L"\\" + key;
      void* text = nullptr;
      UINT chars = 0;
      if (!VerQueryValueW(block.data(), name.c_str(), &text, &chars) || text == nullptr) return std::string();
      const std::string result = Utf8(static_cast<const wchar_t*>(text));
      std::printf("%s %s %s: %s\n", file.c_str(), blockText.c_str(), Utf8(key).c_str(), result.c_str());
      return result;
    };
    // An empty wanted text takes any text that is not empty.
    const struct {
      const wchar_t* key;
      std::string wanted;
    } kStrings[] = {
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"ProductName", "Velune"},
        {L"OriginalFilename", BaseName(file)},
        {L"FileDescription", ""},
        {L"CompanyName", ""},
        {L"LegalCopyright", ""},
    };
    for (const auto& entry : kStrings) {
      const std::string found = query(entry.key);
      const std::string key = Utf8(entry.key);
      const std::string copyright = "Copyright (C) ";
      if (found.empty()) {
        Fault(file, blockText + " has no " + key);
      } else if (key == "LegalCopyright" && (found.compare(0, copyright.size(), copyright) != 0 ||
                                             found.size() <= copyright.size() || found[copyright.size()] < '0' ||
                                             found[copyright.size()] > '9')) {
        Fault(file, blockText + " " + key + " '" + found + "' does not start with '" + copyright + "' and a year");
      } else if (!entry.wanted.empty() && found != entry.wanted) {
        Fault(file, blockText + " " + key + " is '" + found + "', expected '" + entry.wanted + "'");
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !IsVersion(argv[1])) {
    std::fprintf(stderr, "usage: version_info.exe MAJOR.MINOR.PATCH FILE...\n");
    return 2;
  }
  // A file with faults does not stop the loop; the remaining files are still checked.
  for (int i = 2; i < argc; ++i) CheckFile(argv[i], argv[1]);
  return g_faults == 0 ? 0 : 1;
}
