#include "program/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/run.h"

namespace {

const char* const kNoHex = nullptr;

// Names of any bytes, the JSON that names them and the text line's form.
const struct {
  std::string name;
  std::string path;      // "path" in JSON
  const char* path_hex;  // kNoHex when the name is UTF-8
  std::string shown;
} kNames[] = {
    {"plain.INC", "plain.INC", kNoHex, "plain.INC"},
    {"two words.INC", "two words.INC", kNoHex, "two words.INC"},
    {"it's.INC", "it's.INC", kNoHex, "it's.INC"},
    {"back\\slash.INC", "back\\slash.INC", kNoHex, "back\\slash.INC"},
    {"\xc3\x84lter.INC", "\xc3\x84lter.INC", kNoHex, "\xc3\x84lter.INC"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", kNoHex, "\xf0\x9f\x98\x80"},
    {"$(touch x) *", "$(touch x) *", kNoHex, "$(touch x) *"},
    {"", "", kNoHex, ""},
    {"a\nb", "a\nb", kNoHex, "'a'$'\\n''b'"},
    {"a\rb", "a\rb", kNoHex, "'a'$'\\r''b'"},
    {"a\n\rb", "a\n\rb", kNoHex, "'a'$'\\n\\r''b'"},
    {"tab\there", "tab\there", kNoHex, "'tab'$'\\t''here'"},
    {"\n", "\n", kNoHex, "$'\\n'"},
    {"\nstart", "\nstart", kNoHex, "$'\\n''start'"},
    {"end\n", "end\n", kNoHex, "'end'$'\\n'"},
    {"x\x1b[31m.INC", "x\x1b[31m.INC", kNoHex, "'x'$'\\033''[31m.INC'"},
    {"\x7f", "\x7f", kNoHex, "$'\\177'"},
    {"\x01"
     "7",
     "\x01"
     "7",
     kNoHex, "$'\\001''7'"},
    {"it's\n", "it's\n", kNoHex, "'it'\\''s'$'\\n'"},
    {"a\\b\n", "a\\b\n", kNoHex, "'a\\b'$'\\n'"},
    {"x\xff.INC", "x\xef\xbf\xbd.INC", "78ff2e494e43", "x\xff.INC"},
    {"x\xfe.INC", "x\xef\xbf\xbd.INC", "78fe2e494e43", "x\xfe.INC"},
    {"x\xef\xbf\xbd.INC", "x\xef\xbf\xbd.INC", kNoHex, "x\xef\xbf\xbd.INC"},
    // A lone surrogate, as WTF-8 keeps one of a Windows name.
    // Bytes of no character are left as they are, but for those an 8-bit
    // terminal takes for C1 controls (0x80 to 0x9f).
    {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "eda080",
     "'\xed\xa0'$'\\200'"},
    {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd", "c0af", "\xc0\xaf"},  // overlong
    {"\xf4\x90\x80\x80",  // past U+10FFFF
     "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "f4908080",
     "'\xf4'$'\\220\\200\\200'"},
    {"cut\xe2\x82", "cut\xef\xbf\xbd", "637574e282", "'cut\xe2'$'\\202'"},
    {"\xff\n", "\xef\xbf\xbd\n", "ff0a", "'\xff'$'\\n'"},
    // C1 controls, as a byte of their own (CSI of an 8-bit terminal) and
    // in UTF-8, and the marks that turn the direction of the text after
    // them; the later bytes of a character (U+0101, U+00E9) are text.
    {"x\x9b"
     "31m",
     "x\xef\xbf\xbd"
     "31m",
     "789b33316d", "'x'$'\\233''31m'"},
    {"\x85", "\xef\xbf\xbd", "85", "$'\\205'"},
    {"a\xc2\x9b"
     "1m",
     "a\xc2\x9b"
     "1m",
     kNoHex, "'a'$'\\302\\233''1m'"},
    {"\xc2\x80\xc2\x9f", "\xc2\x80\xc2\x9f", kNoHex, "$'\\302\\200\\302\\237'"},
    {"\xc2\xa0", "\xc2\xa0", kNoHex, "\xc2\xa0"},
    {"\xc4\x81\xc3\xa9", "\xc4\x81\xc3\xa9", kNoHex, "\xc4\x81\xc3\xa9"},
    {"evil\xe2\x80\xae"
     "CNI.exe",
     "evil\xe2\x80\xae"
     "CNI.exe",
     kNoHex, "'evil'$'\\342\\200\\256''CNI.exe'"},
    {"\xe2\x81\xa6x\xe2\x81\xa9", "\xe2\x81\xa6x\xe2\x81\xa9", kNoHex,
     "$'\\342\\201\\246''x'$'\\342\\201\\251'"},
    {"\xe2\x80\x8f\xd8\x9c", "\xe2\x80\x8f\xd8\x9c", kNoHex,
     "$'\\342\\200\\217\\330\\234'"},
    {"\xe2\x80\xa9", "\xe2\x80\xa9", kNoHex, "\xe2\x80\xa9"},
    {"it's\xc2\x85", "it's\xc2\x85", kNoHex, "'it'\\''s'$'\\302\\205'"},
};

// The object names its file exactly, "path" readable and first, "path_hex"
// right after it when the name is not UTF-8; the line written of it, JSON
// without a bad byte, brings the exact name back.
TEST(Names, JsonNamesEveryFileExactly) {
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    nlohmann::ordered_json object;
    put_path(object, c.name);
    object["verdict"] = nullptr;
    std::string line;
    ASSERT_NO_THROW(line = object.dump());  // fails on a byte not UTF-8
    const std::string expected =
        "{\"path\":" + nlohmann::json(c.path).dump() +
        (c.path_hex == kNoHex
             ? std::string()
             : ",\"path_hex\":\"" + std::string(c.path_hex) + "\"") +
        ",\"verdict\":null}";
    EXPECT_EQ(line, expected);
    std::string back = "left";
    EXPECT_TRUE(path_from(nlohmann::json::parse(line), back));
    EXPECT_EQ(back, c.name);
  }
}

// Three names that read alike are three objects.
TEST(Names, NamesThatReadAlikeStayApart) {
  std::set<std::string> lines, paths;
  for (const std::string name :
       {"x\xff.INC", "x\xfe.INC", "x\xef\xbf\xbd.INC"}) {
    nlohmann::ordered_json object;
    put_path(object, name);
    paths.insert(object["path"].get<std::string>());
    lines.insert(object.dump());
  }
  EXPECT_EQ(paths, std::set<std::string>{"x\xef\xbf\xbd.INC"});
  EXPECT_EQ(lines.size(), 3u);
}

// What path_from takes for a name, and what it refuses.
TEST(Names, ExactNameFromAnObject) {
  const struct {
    const char* json;
    bool read;
    std::string name;
  } cases[] = {
      {R"({"path":"a.INC"})", true, "a.INC"},
      {R"({"path":"x\ufffd","path_hex":"78ff"})", true, "x\xff"},
      {R"({"path_hex":"78FF"})", true, "x\xff"},
      {R"({"path":"x","path_hex":""})", true, ""},
      {R"({"path":"x\ufffd","path_hex":"78f"})", false, ""},
      {R"({"path":"x\ufffd","path_hex":"78fg"})", false, ""},
      {R"({"path":"x\ufffd","path_hex":" 78f"})", false, ""},
      {R"({"path":"x\ufffd","path_hex":78})", false, ""},
      {R"({"path":"x\ufffd","path_hex":null})", false, ""},
      {R"({"path":7})", false, ""},
      {R"({"path":null})", false, ""},
      {R"({"name":"a.INC"})", false, ""},
      {R"(["a.INC"])", false, ""},
      {R"("a.INC")", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::string name = "left";
    EXPECT_EQ(path_from(nlohmann::json::parse(c.json), name), c.read);
    EXPECT_EQ(name, c.read ? c.name : "left");
  }
}

// A name with no control character is shown as it is; one with any is
// shown quoted as written here.
TEST(Names, TextLinesShowControlCharactersQuoted) {
  for (const auto& c : kNames)
    EXPECT_EQ(shown_name(c.name), c.shown) << c.name;
}

#ifndef _WIN32
// A quoted name pasted into a shell is that name, byte for byte. The
// quoting is bash's and zsh's, $'...' included, which dash lacks.
TEST(Names, QuotedNamePastedIntoAShellIsTheName) {
  RunOptions shell;
  shell.executable = "/bin/bash";
  shell.of_build_machine = true;
  std::size_t quoted = 0;
  for (const auto& c : kNames) {
    const std::string shown = shown_name(c.name);
    if (shown == c.name) continue;
    ++quoted;
    const RunResult run = run_tovark({"-c", "printf %s " + shown}, shell);
    EXPECT_EQ(run.exit_status, 0) << shown;
    EXPECT_EQ(run.err, "") << shown;
    EXPECT_EQ(run.out, c.name) << shown;
  }
  EXPECT_GT(quoted, 10u);
}
#endif

}  // namespace
