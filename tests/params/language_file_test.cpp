// Language files: the language table, translated labels with kept braced
// parts, untranslatable entries, and names that must never become paths.
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "params/bool_parameter.h"
#include "params/float_parameter.h"
#include "params/language_file.h"
#include "params/parameter_registry.h"
#include "support/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

// Checks how labels are translated from `.orl` files, using small files written into scratch
// folders. A registry is created on such a folder and offers the built-in language plus one row
// per usable file. Loading a language by its row name fills the translation map and changes the
// label variants of the registered entries, which the tests then read back as rendered text. The
// fixture has to write its files, create the registry and add the entries before a test loads a
// language.
void write_file(const std::string& path, const std::string& contents) {
  // Binary mode keeps "\r\n" and "\n" exactly as given on every platform. The temporary stream
  // closes at the end of the statement, so the contents are on disk before a registry reads them.
  std::ofstream(path, std::ios::binary) << contents;
}

TEST(LanguageTableTest, TakesOrlFilesInAnyCaseAndSkipsTheRest) {
  test::ScratchFolder folder;
  for (const char* name : {"Deutsch.orl", "FR.ORL", ".orl", "x.orlx", "notes.txt"}) {
    write_file(folder.path() + "/" + name, "");
  }
  auto registry = ParameterRegistry::unfilled(folder.path());
  // The built-in language, Deutsch and FR: a bare ".orl" leaves no name before the extension and
  // gets no row.
  ASSERT_EQ(registry->language_count(), 3);
  const auto rows = registry->languages();
  EXPECT_STREQ(rows[0].settings_text, "Standard (English)");
  EXPECT_STREQ(rows[1].settings_text, "Deutsch");
  EXPECT_EQ(rows[1].key, 1);
  EXPECT_STREQ(rows[2].display_text, "FR");
}

TEST(LanguageTableTest, WithoutFilesOnlyTheBuiltInLanguage) {
  test::ScratchFolder folder;
  auto registry = ParameterRegistry::unfilled(folder.path() + "/missing");
  ASSERT_EQ(registry->language_count(), 1);
  EXPECT_STREQ(registry->languages()[0].display_text, "Standard (English)");
  // Index 1 is one past the counted rows. The storage holds a closing item there, with null text,
  // which language_count() leaves out.
  const ChoiceItem& terminator = registry->languages().data()[1];
  EXPECT_EQ(terminator.key, 0);
  EXPECT_EQ(terminator.settings_text, nullptr);
}

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A key is the entry's first text up to '|', with braced parts reduced to {}; a suffix such as
    // ".1" picks the variant. Both line endings occur.
    write_file(folder.path() + "/Test.orl",
               "Ratio {}=Rapport {}\r\n"
               "Ratio {}.1=Rp {}\n"
               "Delay {}=Retard {}\n"
               "Enabled =Aktiv\n"
               "Short=\n"
               "Short.1=\n"
               "Two=Deux\n"
               "Two.3=Quatre\n"
               "Bookkeeping=Buchhaltung\n"
               "no equals sign\n"
               "Mode=A=B\n"
               "Gain {}=Verst{}\n" +
                   std::string(511, 'k') + "Tail=translated tail\n");
    write_file(folder.path() + "/Other.orl", "Mode=Other\n");
    registry = ParameterRegistry::unfilled(folder.path());
    add(std::make_unique<FloatParameter>(scratch(), 1, FloatScale{}, 0.5f, EntryNames{},
                                         Texts{"Ratio {1:}|%.1f", "R {1:}|%.1f"}));
    add(std::make_unique<FloatParameter>(scratch(), 2, FloatScale{}, 2.0f, EntryNames{}, Texts{"Delay {(ms)}|%.1f"}));
    add(std::make_unique<BoolParameter>(scratch(), 3, true, EntryNames{}, Texts{"Enabled|%s"}));
    add(std::make_unique<BoolParameter>(scratch(), 4, true, EntryNames{}, Texts{"Short|%s", "S|%s"}));
    add(std::make_unique<BoolParameter>(scratch(), 5, true, EntryNames{}, Texts{"Two|%s", "2|%s"}));
    add(std::make_unique<BoolParameter>(scratch(), 6, true, EntryNames{}, Texts{"Bookkeeping|%s"}));
    // The file does have a line for this label, so hiding the entry is what keeps it untranslated.
    registry->find_parameter(6)->hide();
    add(std::make_unique<BoolParameter>(scratch(), 7, true, EntryNames{}, Texts{"Mode|%s"}));
    add(std::make_unique<BoolParameter>(scratch(), 8, true, EntryNames{}, Texts{"Tail|%s"}));
    add(std::make_unique<BoolParameter>(scratch(), 9, true, EntryNames{}, Texts{"Gain {}|%s"}));
  }
  // Entries are built with the registry's own scratch texts, so the registry must exist before the
  // first add().
  ScratchTexts& scratch() { return registry->scratch_texts(); }
  void add(std::unique_ptr<Parameter> entry) {
    // Read before the move: argument evaluation order is unspecified, so reading it inside the
    // call could find entry already empty.
    const int number = entry->number();
    registry->add(number, std::move(entry), index++);
  }
  std::string shown(int number, int variant) {
    const char* text = registry->find_parameter(number)->display_text(variant);
    // Building a std::string from a null pointer is undefined, so a missing text gets a visible
    // placeholder.
    return text != nullptr ? text : "(none)";
  }

  test::ScratchFolder folder;
  std::unique_ptr<ParameterRegistry> registry;
  int index = 0;
};

TEST_F(TranslationTest, LabelsAreTranslatedWithTheirKeptTextAndFormat) {
  registry->load_language(folder.path(), "Test");
  // "Ratio {1:}|%.1f" is looked up as "Ratio {}", gives "Rapport {}", takes back "1:" and keeps
  // its format, so 0.5 shows as "Rapport 1:|0.5".
  EXPECT_EQ(shown(1, 0), "Rapport 1:|0.5");
  EXPECT_EQ(shown(1, 1), "Rp 1:|0.5");
  EXPECT_EQ(shown(2, 0), "Retard (ms)|2.0");
  EXPECT_EQ(shown(3, 0), "Enabled|YES") << "the blank belongs to the key";
  EXPECT_EQ(shown(6, 0), "Bookkeeping|YES") << "an untranslated entry keeps its text";
  EXPECT_EQ(shown(7, 0), "A=B|YES") << "further '=' belong to the value";
  EXPECT_EQ(shown(8, 0), "translated tail|YES") << "after a 511-character piece the rest is a line of its own";
  EXPECT_EQ(registry->translations().at("Tail"), "translated tail");
  EXPECT_EQ(shown(9, 0), "Verst|YES") << "with nothing kept, {} disappears";
}

TEST_F(TranslationTest, EmptyTranslationsDropVariantsAndLaterOnesAddThem) {
  registry->load_language(folder.path(), "Test");
  // Both translations are empty: the second variant is dropped, but variant 0 stays with an empty
  // label.
  EXPECT_EQ(registry->find_parameter(4)->translated_count(), 1);
  EXPECT_EQ(shown(4, 0), "|YES");
  const Parameter& two = *registry->find_parameter(5);
  // "Two.3" reaches past the two registered variants, so the count grows to 4 and the gap at index
  // 2 is empty. Variant 3 has no registered format to take over and ends at the '|'.
  EXPECT_EQ(two.translated_count(), 4);
  EXPECT_EQ(two.translated_variant(3), "Quatre|");
  EXPECT_EQ(two.translated_variant(2), "");
}

TEST_F(TranslationTest, BuiltInLanguageRestoresTheRegisteredTexts) {
  registry->load_language(folder.path(), "Test");
  registry->load_language(folder.path(), "");
  EXPECT_TRUE(registry->translations().empty());
  EXPECT_EQ(shown(1, 0), "Ratio 1:|0.5");
  EXPECT_EQ(shown(2, 0), "Delay (ms)|2.0");
  // Loading "Test" had cut this entry to one variant, so the count shows that dropped variants
  // return too.
  EXPECT_EQ(registry->find_parameter(4)->translated_count(), 2);
}

TEST_F(TranslationTest, OnlyNamesOfTheLanguageTableAreRead) {
  const std::string sub = folder.path() + "/sub";
  std::filesystem::create_directory(sub);
  write_file(sub + "/Evil.orl", "Mode=Evil\n");
  // "sub/Evil" and "./Other" lead to files that exist, and "sub\\Evil" would too once backslashes
  // become slashes, so a name must be refused for not being in the table, not because opening
  // fails.
  for (const char* name : {"sub/Evil", "../" , "./Other", "..\\Other", "Missing", "sub\\Evil"}) {
    SCOPED_TRACE(name);
    registry->load_language(folder.path(), name);
    EXPECT_TRUE(registry->translations().empty());
    EXPECT_EQ(shown(7, 0), "Mode|YES");
  }
  registry->load_language(folder.path(), "Other");
  EXPECT_EQ(shown(7, 0), "Other|YES");
}

TEST(LanguagePathTest, BackslashesBecomeSlashesAndLongPathsAreCut) {
  EXPECT_EQ(language_file_path("c:\\lang", "Deutsch"), "c:/lang/Deutsch.orl");
  EXPECT_EQ(language_file_path("", "FR"), "/FR.orl");
  // The full path would have 306 characters (300 + "/X.orl"), so the cut at 255 also loses the
  // name and extension.
  EXPECT_EQ(language_file_path(std::string(300, 'd'), "X").size(), 255u);
  EXPECT_FALSE(is_plain_language_name("a/b"));
  EXPECT_FALSE(is_plain_language_name(".."));
  EXPECT_TRUE(is_plain_language_name("Deutsch"));
}

}  // namespace
}  // namespace orvalis
