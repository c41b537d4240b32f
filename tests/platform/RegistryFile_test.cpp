// The registry export format: texts with escapes, other value types, continuation lines,
// malformed files, and writing a file that reads back the same.
#include "platform/RegistryFile.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using platform::RegistryError;
using platform::RegistryFile;

namespace {
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
}

TEST(RegistryFile, ReadsTextsAndRejectsOtherTypesAsText)
{
    // The content opens with a UTF-8 byte order mark, which the parser has to get past to find the
    // header. In the file each backslash of the path is doubled, so the quote after the last pair
    // ends the text instead of being escaped. Blob breaks off with a backslash and goes on in the
    // next, indented line.
    const auto registry = RegistryFile::parse("\xEF\xBB\xBF" + kHeader
        + "; a comment\r\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\r\n"
          "\"Path\"=\"C:\\\\Lab\\\\\"\r\n"
          "\"Quoted \\\"name\\\"\"=\"say \\\"hi\\\"\"\r\n"
          "@=\"default\"\r\n"
          "\"Count\"=dword:0000000a\r\n"
          "\"Blob\"=hex:01,02,\\\r\n  03,04\r\n"
          "\"Multi\"=hex(7):41,00,00,00\r\n");
    EXPECT_EQ(registry.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Path"), "C:\\Lab\\");
    // Key and value names match whatever their case.
    EXPECT_EQ(registry.readString("hkey_local_machine\\software\\test", "PATH"), "C:\\Lab\\");
    EXPECT_EQ(registry.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Quoted \"name\""), "say \"hi\"");
    // The empty name reads the value written as @, the key's default.
    EXPECT_EQ(registry.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", ""), "default");
    // An absent value throws the same error as one of another type; valueExists tells the two
    // apart.
    for (const char* name : { "Count", "Blob", "Multi", "Missing" })
        EXPECT_THROW(registry.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", name), RegistryError) << name;
    EXPECT_TRUE(registry.valueExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Blob"));
    EXPECT_FALSE(registry.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Other"));
}

TEST(RegistryFile, MalformedFiles)
{
    const std::string key = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test]\n";
    // A dword needs its full width: 0000000a is read in the test above, while the three digits of
    // 123 are refused here.
    const std::string cases[] = {
        "no header\n",
        kHeader + "\"Path\"=\"outside a key\"\n",
        kHeader + key + "\"Path\"=\"unclosed\n",
        kHeader + key + "Path=\"unquoted name\"\n",
        kHeader + key + "\"Path\"\n",
        kHeader + key + "\"Path\"=strange:1\n",
        kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Test\n",
        kHeader + key + "\"Path\"=\"a\" trailing\n",
        kHeader + key + "\"Blob\"=hex:0g,01\n",
        kHeader + key + "\"Count\"=dword:123\n",
    };
    for (const std::string& content : cases)
        EXPECT_THROW(RegistryFile::parse(content), RegistryError) << content;
    // Empty content passes without a header, though other text lacking one is refused above.
    EXPECT_NO_THROW(RegistryFile::parse(""));
}

TEST(RegistryFile, MissingFileIsEmptyAndWritesReadBack)
{
    testsupport::TempDir dir;
    auto registry = RegistryFile::load(dir.file("absent.reg"));
    EXPECT_FALSE(registry.keyExists("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test"));

    registry.writeString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Path", "/a \"b\"\\c/");
    registry.writeDword("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Count", 10);
    // The name differs from Path only in case, so this replaces that value instead of adding a
    // second one.
    registry.writeString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "path", "/replaced/");
    registry.save(dir.file("written.reg"));

    const auto reread = RegistryFile::load(dir.file("written.reg"));
    EXPECT_EQ(reread.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Path"), "/replaced/");
    // An absent Count would throw here too, so the comparison of the whole texts below is needed
    // as well.
    EXPECT_THROW(reread.readString("HKEY_LOCAL_MACHINE\\SOFTWARE\\Test", "Count"), RegistryError);
    EXPECT_EQ(reread.toText(), registry.toText());
}
