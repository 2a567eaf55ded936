/*
 * Drives both shortcut classes through their COM interfaces in a simulated root and compares the
 * saved bytes, the values loaded back and the shortcut section of the state dump. The fixture
 * starts COM and creates C:\Links before each test. Its teardown counts the live COM objects, so a
 * test must release each interface it obtained.
 */
#include "win/shortcut.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "win/dump.h"
#include "win/error.h"
#include "win/fault.h"
#include "win/files.h"
#include "win/path_map.h"
#include "win/root.h"
#include "win/text.h"

namespace win {
namespace {

std::u16string W(const std::string& s) {
  return utf8ToUtf16(s);
}

std::string hostText(const std::string& windowsPath) {
  // Reads through the host's own file system and in binary mode, so the comparison sees the exact
  // bytes, CRLF included.
  std::ifstream in(mapPath(windowsPath).host, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShortcutFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_TRUE(CreateDirectoryW(W("C:\\Links").c_str(), nullptr));
  }
  void TearDown() override {
    CoUninitialize();
    // A forgotten Release in a test shows up here.
    EXPECT_EQ(liveComObjects(), 0);
  }
  // T::iid selects the interface, so one class can be entered through different ones: the loader
  // below starts with IPersistFile, not IShellLinkW. The caller owns the returned reference.
  template <class T>
  T* create(const CLSID& clsid) {
    T* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, T::iid, reinterpret_cast<void**>(&object)),
        S_OK);
    return object;
  }
  std::string section() {
    std::string dump = dumpState(root_.path());
    // The heading with its newline is 12 characters long, so start points at the first row.
    size_t start = dump.find("[shortcuts]\n") + 12;
    // The search begins on the heading's own newline. If the next heading follows at once, end is
    // start - 1 and the length end + 1 - start is 0, which gives an empty section. Otherwise the +
    // 1 keeps the newline of the last row.
    size_t end = dump.find("\n[", start - 1);
    return dump.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
  }

  ScopedRoot root_;
};

TEST_F(ShortcutFixture, ShellLinkSavesItsRecordAndLoadsItBack) {
  IShellLinkW* link = create<IShellLinkW>(CLSID_ShellLink);
  ASSERT_NE(link, nullptr);
  // The quotes are part of the input and must be gone from the saved target.
  link->SetPath(W("\"C:\\Program Files\\App\\app.exe\"").c_str());
  // The '%' here and the newline in the description are the characters that need escaping; they
  // appear as "%25" and "%0A" in the file.
  link->SetArguments(W("-open \"100%\"").c_str());
  link->SetDescription(W("two\nlines").c_str());
  link->SetIconLocation(W("C:\\App\\app.ico").c_str(), 2);
  IShellLinkDataList* data = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IShellLinkDataList, reinterpret_cast<void**>(&data)), S_OK);
  data->SetFlags(SLDF_RUNAS_USER);
  data->Release();
  IPersistFile* file = nullptr;
  ASSERT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
  EXPECT_EQ(file->IsDirty(), S_OK);
  ASSERT_EQ(file->Save(W("C:\\Links\\App.lnk").c_str(), 1), S_OK);
  // Saving with remember set clears the dirty mark that the setters left.
  EXPECT_EQ(file->IsDirty(), S_FALSE);
  WCHAR* current = nullptr;
  ASSERT_EQ(file->GetCurFile(&current), S_OK);
  EXPECT_EQ(utf16ToUtf8(current), "C:\\Links\\App.lnk");
  CoTaskMemFree(current);
  file->Release();
  link->Release();

  EXPECT_EQ(hostText("C:\\Links\\App.lnk"),
            "[ShellLink]\r\nTarget=C:\\Program Files\\App\\app.exe\r\nArguments=-open \"100%25\"\r\n"
            "WorkingDirectory=\r\nDescription=two%0Alines\r\nIconLocation=C:\\App\\app.ico\r\nIconIndex=2\r\n"
            "Flags=0x00002000\r\n");
  EXPECT_EQ(section(),
            "link C:\\Links\\App.lnk target=C:\\Program Files\\App\\app.exe args=-open \"100%25\" dir= "
            "desc=two%0Alines icon=C:\\App\\app.ico,2 flags=0x00002000 runas\n");

  IPersistFile* loader = create<IPersistFile>(CLSID_ShellLink);
  // The path differs in case from the saved one and must still find the file.
  ASSERT_EQ(loader->Load(W("c:\\links\\app.LNK").c_str(), STGM_READ), S_OK);
  IShellLinkW* loaded = nullptr;
  ASSERT_EQ(loader->QueryInterface(IID_IShellLinkW, reinterpret_cast<void**>(&loaded)), S_OK);
  WCHAR buffer[64];
  EXPECT_EQ(loaded->GetDescription(buffer, 64), S_OK);
  EXPECT_EQ(utf16ToUtf8(buffer), "two\nlines");
  // Size 8 leaves room for seven characters and the terminator.
  EXPECT_EQ(loaded->GetPath(buffer, 8, nullptr, 0), S_OK);
  EXPECT_EQ(utf16ToUtf8(buffer), "C:\\Prog");  // cut to the buffer
  loaded->Release();
  loader->Release();
}

TEST_F(ShortcutFixture, SaveFailsLikeTheFileWouldAndLeavesNothing) {
  IPersistFile* file = create<IPersistFile>(CLSID_ShellLink);
  EXPECT_EQ(file->Save(W("C:\\Missing\\App.lnk").c_str(), 1), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  // The failed save above must not have remembered its path, so a null name has nothing to fall
  // back on.
  EXPECT_EQ(file->Save(nullptr, 1), E_INVALIDARG);  // nothing remembered yet
  // The pattern matches the file name in any folder. The fault comes before the file is opened,
  // which is why no file may exist afterwards.
  addFault("IPersistFile::Save", "*\\Denied.lnk", 5);
  EXPECT_EQ(file->Save(W("C:\\Links\\Denied.lnk").c_str(), 1), E_ACCESSDENIED);
  file->Release();
  EXPECT_EQ(GetFileAttributesW(W("C:\\Links\\Denied.lnk").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(section(), "");
}

TEST_F(ShortcutFixture, InternetShortcutIsTheIniFormUnderANonAsciiName) {
  struct Case {
    const char* given;
    DWORD flags;
    HRESULT result;
    const char* stored;
  } cases[] = {
      {"https://example.com/a?b=1", IURL_SETURL_FL_GUESS_PROTOCOL, S_OK, "https://example.com/a?b=1"},
      {"www.example.com", IURL_SETURL_FL_GUESS_PROTOCOL, S_OK, "http://www.example.com"},
      {"ftp.example.com", IURL_SETURL_FL_GUESS_PROTOCOL, S_OK, "ftp://ftp.example.com"},
      {"C:\\Docs\\help.html", IURL_SETURL_FL_GUESS_PROTOCOL, S_OK, "file:///C:/Docs/help.html"},
      {"example", IURL_SETURL_FL_GUESS_PROTOCOL, URL_E_INVALID_SYNTAX, nullptr},
      {"example", IURL_SETURL_FL_USE_DEFAULT_PROTOCOL, S_OK, "http://example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    IUniformResourceLocatorW* url = create<IUniformResourceLocatorW>(CLSID_InternetShortcut);
    ASSERT_EQ(url->SetURL(W(c.given).c_str(), c.flags), c.result);
    if (c.stored) {
      IPersistFile* file = nullptr;
      ASSERT_EQ(url->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)), S_OK);
      // Each accepted case overwrites the same file, so the last one decides what the dump shows
      // at the end.
      ASSERT_EQ(file->Save(W("C:\\Links\\Hilfe – Zubra.url").c_str(), 1), S_OK);
      file->Release();
      EXPECT_EQ(hostText("C:\\Links\\Hilfe – Zubra.url"),
                std::string("[InternetShortcut]\r\nURL=") + c.stored + "\r\n");
      ShortcutRecord record;
      ASSERT_TRUE(readShortcut("C:\\Links\\Hilfe – Zubra.url", record));
      EXPECT_FALSE(record.isLink);
      EXPECT_EQ(record.url, c.stored);
    }
    url->Release();
  }
  // The name reaches the host unchanged, with its non-ASCII dash.
  EXPECT_EQ(mapPath("C:\\Links\\Hilfe – Zubra.url").host, root_.path() + "/drive_c/Links/Hilfe – Zubra.url");
  EXPECT_EQ(section(), "url C:\\Links\\Hilfe – Zubra.url url=http://example\n");
}

TEST_F(ShortcutFixture, DumpListsOnlyShortcutRecordsSortedByPath) {
  // Created in reverse order, so that the sorted dump cannot match by order of creation.
  for (const char* name : {"C:\\Links\\b.lnk", "C:\\Links\\a.lnk"}) {
    IShellLinkW* link = create<IShellLinkW>(CLSID_ShellLink);
    link->SetPath(W(name).c_str());
    IPersistFile* file = nullptr;
    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    ASSERT_EQ(file->Save(W(name).c_str(), 0), S_OK);
    file->Release();
    link->Release();
  }
  // The name has the right extension but the content has no header, so the file must not be
  // listed.
  HANDLE other = CreateFileW(W("C:\\Links\\not a link.lnk").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(other, "XLnk", 4, &written, nullptr);
  CloseHandle(other);
  std::string first = section();
  // With nothing set but the path, the icon shows as an empty location, a comma and index 0.
  EXPECT_EQ(first,
            "link C:\\Links\\a.lnk target=C:\\Links\\a.lnk args= dir= desc= icon=,0 flags=0x00000000\n"
            "link C:\\Links\\b.lnk target=C:\\Links\\b.lnk args= dir= desc= icon=,0 flags=0x00000000\n");
  // Dumping a second time must give the same text.
  EXPECT_EQ(section(), first);
}

}  // namespace
}  // namespace win
