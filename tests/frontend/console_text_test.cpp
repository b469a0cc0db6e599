/*
 * Checks shell_word and unused_copy_name by what they cause on a real system as well as by what
 * they return. The first test writes each quoted name into a script, runs it under every shell
 * found, and compares what the shell printed and which files appeared. The second pins the exact
 * spelling of the words, so a change of quoting style fails there even if shells still read it the
 * same. The third builds up one folder step by step, each expectation resting on the files made
 * before it.
 */
#include "frontend/console_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/printable_text.h"
#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

namespace fs = std::filesystem;

bool has_raw_byte(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) return true;
  }
  return false;
}

// Lists one level only, and as a set, because directory_iterator gives entries in no fixed order.
std::set<std::string> entries_of(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// A word of an offered command, pasted into a shell, reaches the tool as
// exactly the name (a name a tool would take for an option, a command or an
// address: the same file through "./"), and the shell acts on nothing in it;
// the word itself holds no byte a terminal would act on.
TEST(ShellWord, ShellsReadTheNameBackAndRunNothingInIt) {
  std::string every_byte;
  // Starts at 1 because a file name or shell argument cannot hold NUL. The counter is an int,
  // since an unsigned char would wrap after 0xFF and never end the loop.
  for (int byte = 1; byte <= 0xFF; ++byte) every_byte += static_cast<char>(byte);
  // Some literals are split in two because a C++ hex escape swallows every hex digit after it:
  // "\xA9" "ABC12" must not become one escape.
  const std::vector<std::pair<const char*, std::string>> names = {
      {"plain", "in.wav"},
      {"a blank", "my song.wav"},
      {"every byte but NUL", every_byte},
      {"command substitution", "m\xC3\xBAsica $(touch X).wav"},
      {"backticks", "a`touch X`.wav"},
      {"a semicolon", "a;touch X"},
      {"a pipe", "a|touch X"},
      {"an ampersand and an en dash", "Ana & Bruno \xE2\x80\x93 Ao Vivo.ogg"},
      {"a redirection", "Caf\xC3\xA9 >live.ogg"},
      {"an input redirection", "a <X"},
      {"a newline", "a\ntouch X"},
      {"a tab", "a\tb.wav"},
      {"both quotes", "it's \"live\".wav"},
      {"a quote beyond ASCII", "\xC3\xA9'\xC3\xA9"},
      {"backslashes", "a\\b\\x41\\'.wav"},
      {"a variable", "$HOME.wav"},
      {"a glob", "*.wav"},
      {"braces", "{a,b}.wav"},
      {"a tilde first", "~root"},
      {"an equals sign first", "=ls"},
      {"history expansion", "\xC3\xA9!!.wav"},
      {"hex digits after an escape", "\xC3\xA9" "ABC12.wav"},
      {"UTF-8 letters", "Fr\xC3\xBChling.ogg"},
      {"Latin-1 letters", "Fr\xFChling.ogg"},
      {"DEL alone", "a\x7F.wav"},
      {"a unit separator alone", "a\x1F" "b.wav"},
      {"brackets among letters", "Interview [1].mp3"},
      {"a question mark among letters", "Why?.ogg"},
      {"braces among letters", "Take {1,2}.ogg"},
      {"a star among letters", "Best*Of.flac"},
      {"an escape sequence", "\x1b[2J.wav"},
      {"a leading dash", "-rf.wav"},
      {"a leading dash and a blank", "- x.wav"},
      {"a leading pipe", "|touch X"},
      {"an address", "http:x.ogg"},
      {"an address's folder", "file:x/y.opus"},
      {"a colon beyond the first folder", "a/b:c.wav"},
      {"an absolute name", "/tmp/a b.wav"},
  };
  std::vector<std::string> shells = {"bash"};
  for (const char* other : {"zsh", "ksh"}) {
    if (test::command_installed(other)) shells.push_back(other);
  }
  for (const std::string& shell : shells) {
    for (const auto& [what, name] : names) {
      SCOPED_TRACE(shell + ": " + what);
      const std::string word = shell_word(name);
      EXPECT_FALSE(has_raw_byte(word)) << printable_text(word);
      // Only a colon before the first slash counts: "file:x/y.opus" gives "file:x" and needs "./",
      // while "a/b:c.wav" gives "a" and does not. With no slash, find returns npos and substr
      // keeps the whole name.
      const bool through_dot = name[0] == '-' || name[0] == '|' || name.substr(0, name.find('/')).find(':') !=
                                                                        std::string::npos;
      const test::ScratchFolder scratch;
      const fs::path folder = scratch.path();
      // The word goes into a script so that only the shell under test parses it, not the one
      // std::system starts. With %s and no newline, a word split at its blank shows up: "my
      // song.wav" would read back as "mysong.wav".
      test::write_file(folder / "script", "printf %s " + word + " > read_back\n");
      const std::string command = "cd '" + folder.string() + "' && " + shell + " script 2> shell_errors";
      ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(folder / "shell_errors");
      EXPECT_EQ(test::read_file(folder / "read_back"), through_dot ? "./" + name : name)
          << printable_text(word);
      // A command that ran from inside a name would leave a file such as X here. shell_errors is
      // present even when empty, as the redirection creates it.
      EXPECT_EQ(entries_of(folder), (std::set<std::string>{"script", "read_back", "shell_errors"}));
    }
  }
}

// The forms the words take: as they are, in single quotes, in $'...', and
// through "./".
TEST(ShellWord, NamesTakeTheSimplestFormThatHoldsThem) {
  // After a hex escape, A and b are written as \x41 and \x62, since a shell that reads more than
  // two digits would take them into the escape; g is no hex digit and stays plain.
  const std::pair<std::string, std::string> cases[] = {
      {"in-192k.wav", "in-192k.wav"},
      {"dir/a_b+c,d:e=f@g%h.wav", "dir/a_b+c,d:e=f@g%h.wav"},
      {"my song.wav", "'my song.wav'"},
      {"it's.wav", "'it'\\''s.wav'"},
      {"=ls", "'=ls'"},
      {"Fr\xC3\xBChling.ogg", "$'Fr\\xC3\\xBChling.ogg'"},
      {"a\x7F", "$'a\\x7F'"},
      {"a\x1F", "$'a\\x1F'"},
      {"Interview [1].mp3", "'Interview [1].mp3'"},
      {"\xC3\xA9" "Abg'\\", "$'\\xC3\\xA9\\x41\\x62g\\'\\\\'"},
      {"\xC3\xA9!", "$'\\xC3\\xA9\\x21'"},
      {"-x.wav", "./-x.wav"},
      {"|x", "'./|x'"},
      {"http:x", "./http:x"},
      {"-\xC3\xA9", "$'./-\\xC3\\xA9'"},
  };
  for (const auto& [name, word] : cases) {
    SCOPED_TRACE(printable_text(name));
    EXPECT_EQ(shell_word(name), word);
  }
}

// The copy an offered command writes never replaces a file: the first name
// of stem + ending, stem-2 + ending, ... that nothing holds, a link that leads
// nowhere and the input's own name included.
TEST(UnusedCopyName, SkipsEveryNameThatIsTaken) {
  const test::ScratchFolder scratch;
  const fs::path folder = scratch.path();
  const std::string stem = (folder / "song").string();
  EXPECT_EQ(unused_copy_name(stem, ".wav", "-"), stem + ".wav");
  test::write_file(folder / "song.wav", "kept");
  EXPECT_EQ(unused_copy_name(stem, ".wav", "-"), stem + "-2.wav");
  test::write_file(folder / "song-2.wav", "kept");
  // The link's target does not exist, so a check that follows links would call song-3.wav free.
  fs::create_symlink(folder / "nowhere", folder / "song-3.wav");
  EXPECT_EQ(unused_copy_name(stem, ".wav", "-"), stem + "-4.wav");
  // Nothing has been written at song-4.wav; it is passed over only because it is the input's name.
  EXPECT_EQ(unused_copy_name(stem, ".wav", stem + "-4.wav"), stem + "-5.wav");
  // A folder takes a name just as a file does, and the count starts again at 2 for this stem.
  fs::create_directory(folder / "song-192k.wav");
  EXPECT_EQ(unused_copy_name(stem + "-192k", ".wav", "-"), stem + "-192k-2.wav");
}

}  // namespace
}  // namespace orvalis
