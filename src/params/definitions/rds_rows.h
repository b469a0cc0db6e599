// The RDS group of the FM transmitter section: PI, PS, programme type, the
// RadioText, the flags and 25 alternative frequencies. None of these values is
// restored by a reset: they are the station's identity.
#pragma once

#include <array>

#include "params/row_builders.h"

namespace orvalis::definitions {

using RDS = RdsSettings;

// Programme types with their RDS names (Europe, 50 us pre-emphasis).
inline constexpr ChoiceItem kProgrammeTypesRds[] = {
    {0, "0", "None"},
    {1, "1", "News"},
    {2, "2", "Current Affairs (Affairs)"},
    {3, "3", "Information (Info)"},
    {4, "4", "Sport"},
    {5, "5", "Education (Educate)"},
    {6, "6", "Drama"},
    {7, "7", "Cultures (Culture)"},
    {8, "8", "Science"},
    {9, "9", "Varied Speech (Varied)"},
    {10, "10", "Pop Music (Pop M)"},
    {11, "11", "Rock Music (Rock M)"},
    {12, "12", "Easy Listening (Easy M)"},
    {13, "13", "Light Classics M (Light M)"},
    {14, "14", "Serious Classical (Classics)"},
    {15, "15", "Other Music (Other M)"},
    {16, "16", "Weather & Metr (Weather)"},
    {17, "17", "Finance"},
    {18, "18", "Children's Progs (Children)"},
    {19, "19", "Social Affairs (Social)"},
    {20, "20", "Religion"},
    {21, "21", "Phone In"},
    {22, "22", "Travel & Touring (Travel)"},
    {23, "23", "Leasure & Hobby (Leasure)"},
    {24, "24", "Jazz Music (Jazz)"},
    {25, "25", "Country Music (Country)"},
    {26, "26", "National Music (Nation M)"},
    {27, "27", "Oldies Music (Oldies)"},
    {28, "28", "Folk Music (Folk M)"},
    {29, "29", "Documentary (Document)"},
    {30, "30", "Alarm Test (TEST)"},
    {31, "31", "Alarm - Alarm ! (Alarm !)"},
};

// The same keys and settings texts with the RBDS names (North America, 75 us).
inline constexpr ChoiceItem kProgrammeTypesRbds[] = {
    {0, "0", "None"},
    {1, "1", "News"},
    {2, "2", "Information"},
    {3, "3", "Sports"},
    {4, "4", "Talk"},
    {5, "5", "Rock"},
    {6, "6", "Classic Rock"},
    {7, "7", "Adult Hits"},
    {8, "8", "Soft rock"},
    {9, "9", "Top 40"},
    {10, "10", "Country"},
    {11, "11", "Oldies"},
    {12, "12", "Soft"},
    {13, "13", "Nostalgia"},
    {14, "14", "Jazz"},
    {15, "15", "Classical"},
    {16, "16", "Rhythm and blues"},
    {17, "17", "Soft rhythm and blues"},
    {18, "18", "Language"},
    {19, "19", "Religious music"},
    {20, "20", "Religious talk"},
    {21, "21", "Personality"},
    {22, "22", "Public"},
    {23, "23", "College"},
    {24, "24", "Spanish Talk"},
    {25, "25", "Spanish Music"},
    {26, "26", "Hip Hop"},
    {27, "27", "Unassigned (27)"},
    {28, "28", "Unassigned (28)"},
    {29, "29", "Weather"},
    {30, "30", "Emergency test"},
    {31, "31", "Emergency"},
};

// Alternative frequencies by the code the encoder sends: 0 none, 1..204 the FM
// band in 100 kHz steps from 87.6 MHz, 205..219 LF and 220..339 MF in 9 kHz
// steps from 153 and 531 kHz (an LF/MF code is sent as key - 204 after the
// filler code).
inline constexpr int kAfRows = 340;
// Last key of the FM range, and also the base of the LF range, whose first key is this one plus 1.
// Key 204 gives 875 + 204 = 1079 tenths, or 107.9 MHz.
inline constexpr int kAfLastFm = 204;
// First MF key; the LF range ends just before it, at key 219, which is 153 + 9 * 14 = 279 kHz.
// Moving this border changes the LF count and every MF frequency.
inline constexpr int kAfFirstMf = 220;

// Owns the characters of the frequency texts, indexed by key. The choice items hold plain pointers
// to text, so the characters need a home that lives as long as the items do. Eight characters are
// enough: the longest text, such as 107.9, takes five plus the terminator.
struct AfTexts {
  std::array<std::array<char, 8>, kAfRows> text{};
};

// Writes a number as text at compile time, with the last digits after a point if decimals is above
// 0. The value must not be negative, and digits, point and terminator together must fit the eight
// characters, since nothing here checks the length.
constexpr void write_decimal(std::array<char, 8>& out, int value, int decimals) {
  char digits[8] = {};
  int count = 0;
  // The body runs at least once, so 0 still yields one digit. The second condition pads with zeros
  // until a digit stands before the point: 5 with one decimal collects 5 and 0 and becomes 0.5.
  do {
    // The lowest digit comes out first, so 876 is collected as 6, 7, 8 and has to be written back
    // in reverse.
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || count <= decimals);
  // Counted apart from the digit index, because the point takes a place of its own in the output.
  int at = 0;
  for (int i = count - 1; i >= 0; --i) {
    out[static_cast<std::size_t>(at++)] = digits[i];
    // Index i is also the number of digits still to come, so the point goes in when exactly the
    // decimals remain: 876 with one decimal writes 8, 7, the point, then 6, giving 87.6. The test
    // for decimals above 0 keeps a whole number such as 153 from ending in a point.
    if (i == decimals && decimals > 0) out[static_cast<std::size_t>(at++)] = '.';
  }
  // The text is later read through a plain character pointer, so it must be terminated whatever
  // the array held before.
  out[static_cast<std::size_t>(at)] = '\0';
}

// Turns each key into its frequency text by the three ranges of the code table. The branches test
// the borders in rising order, so the second one may take for granted that the key is above the FM
// range.
constexpr AfTexts make_af_texts() {
  AfTexts texts;
  // Key 0 means no frequency and is written apart; the FM formula in the loop would turn it into
  // 87.5.
  write_decimal(texts.text[0], 0, 0);
  for (int key = 1; key < kAfRows; ++key) {
    auto& out = texts.text[static_cast<std::size_t>(key)];
    if (key <= kAfLastFm) {
      // Key 1 gives 876 and the text 87.6. Working in whole tenths avoids rounding.
      write_decimal(out, 875 + key, 1);  // tenths of a MHz
    } else if (key < kAfFirstMf) {
      // The extra 1 makes the first LF key count as step 0: key 205 gives 153 and key 206 gives
      // 162.
      write_decimal(out, 153 + 9 * (key - kAfLastFm - 1), 0);  // kHz
    } else {
      // Key 220 gives 531, and the last key, 339, gives 531 + 9 * 119 = 1602.
      write_decimal(out, 531 + 9 * (key - kAfFirstMf), 0);  // kHz
    }
  }
  return texts;
}

// Must be a namespace constant defined before the items are built: they point into it, and
// pointers to a function's local copy would not outlive the call.
inline constexpr AfTexts kAfTexts = make_af_texts();

// Pairs each key with its text. The key equals the position in the array, so the items come out in
// rising key order without gaps.
constexpr std::array<ChoiceItem, kAfRows> make_af_items() {
  std::array<ChoiceItem, kAfRows> items{};
  for (int key = 0; key < kAfRows; ++key) {
    const char* text = kAfTexts.text[static_cast<std::size_t>(key)].data();
    // No frequency is stored as "0" but shown as a blank frequency.
    items[static_cast<std::size_t>(key)] = ChoiceItem{key, text, key == 0 ? "--.-" : text};
  }
  return items;
}

// The list behind entry 127, whose row is repeated for the alternative frequencies, so the repeats
// share these 340 items.
inline constexpr std::array<ChoiceItem, kAfRows> kAlternativeFrequencies = make_af_items();

// A 16-bit code entered as up to four hexadecimal digits, 0 to FFFF; the texts of the PI row print
// it with %X to match.
inline constexpr HexDigits kPiCode{IntRange{0, 65535, 65535}, 4};
// One capacity for both the PS text and the RadioText. Changing it affects both rows.
inline constexpr TextCapacity kRdsProgram{kRdsTextSize};

// Station data: never reset.
constexpr EntryRow station(EntryRow row) { return row.not_resettable(); }

// Builds the row in a function because the second list is set through a plain member, which needs
// a named row to assign to before the remaining settings are chained on.
constexpr EntryRow programme_type_choice() {
  EntryRow row = choice(117, "FmRdsPty", "RDS PTY", {"PTY|%s"}, kProgrammeTypesRds, 64,
                        engine<&EngineSettings::rds, &RDS::FmRdsPty>());
  // Both lists hold keys 0 to 31 with the same stored texts, so changing lists leaves the stored
  // number valid and alters just its name: 10 is Pop Music in one and Country in the other.
  row.alternate_items = kProgrammeTypesRbds;
  // Sets the same no-reset mark that station() gives the other values. The rule is what chooses
  // between the two lists.
  return row.not_resettable().rule(RowRule::pty_list_from_preemphasis);
}

// Every stored value here is barred from reset, through station() or in programme_type_choice(); a
// new value row needs the same mark. The rows between band_loop and end_loop are repeated
// kRdsAfCount times. Their texts go through formatting twice: the band number is filled in first
// and turns %%s into %s, which then takes the frequency, so band 3 leaves "RDS Alt Freq {3}|%s". A
// single %s there would be consumed in the first pass. Entry 121 also appears by number on the
// processing page, so it cannot be renumbered here alone.
inline constexpr EntryRow kRdsRows[] = {
    section("FM Transmitter"),
    heading(10246, 2, {"RDS"}),
    column_break(false, true, 6),
    panel(10072, "RDS", 6),
    station(value(119, "FmRdsPi", "RDS PI", {"RDS PI|%X", "PI|%X"}, kPiCode,
                  engine<&EngineSettings::rds, &RDS::FmRdsPi>())),
    station(value(2799, "FmRdsPS", "RDS PS text", {"RDS PS text|%s", "PS text|%s", "PS|%s"}, kRdsProgram,
                  engine<&EngineSettings::rds, &RDS::FmRdsPS>())).width(300),
    programme_type_choice(),
    station(value(118, "FmRdsDPt", "RDS Dynamic PTY", {"Dynamic PTY|%s"}, Switch{},
                  engine<&EngineSettings::rds, &RDS::FmRdsDPt>())),
    column_break(true, false, 0),
    station(value(125, "FmRdsRad", "RDS RadioText Enabled", {"RDS RadioText on|%s", "RadioText on|%s", "RT on|%s"},
                  Switch{}, engine<&EngineSettings::rds, &RDS::FmRdsRad>())),
    station(value(2800, "FmRdsRT", "RDS RadioText text", {"RDS RadioText|%s", "RadioText|%s", "RT|%s"},
                  kRdsProgram, engine<&EngineSettings::rds, &RDS::FmRdsRT>())).width(400),
    station(value(544, "FmRdsLat", "RDS decode Windows-1252",
                  {"Windows-1252 input|%s", "Windows-1252|%s", "Win-1252|%s"}, Switch{},
                  engine<&EngineSettings::rds, &RDS::FmRdsLat>())),
    column_break(true, false, 0),
    station(value(120, "FmRdsTp", "RDS TP", {"RDS TP|%s", "TP|%s"}, Switch{},
                  engine<&EngineSettings::rds, &RDS::FmRdsTp>())),
    station(value(121, "FmRdsTa", "RDS TA", {"RDS TA|%s", "TA|%s"}, Switch{},
                  engine<&EngineSettings::rds, &RDS::FmRdsTa>())),
    station(value(122, "FmRdsMus", "RDS Music", {"RDS Music|%s", "Music|%s"}, Switch{},
                  engine<&EngineSettings::rds, &RDS::FmRdsMus>())),
    station(value(123, "FmRdsArt", "RDS Artificial Head", {"RDS Artificial Head|%s", "Artificial Head|%s", "Art Hd|%s"},
                  Switch{}, engine<&EngineSettings::rds, &RDS::FmRdsArt>())),
    station(value(124, "FmRdsCom", "RDS Compressed", {"RDS Compressed|%s", "Compressed|%s", "Compr|%s"}, Switch{},
                  engine<&EngineSettings::rds, &RDS::FmRdsCom>())),
    station(value(126, "FmRdsClo", "RDS ClockTime Enabled", {"RDS ClockTime|%s", "ClockTime|%s", "Time|%s"},
                  Switch{}, engine<&EngineSettings::rds, &RDS::FmRdsClo>())),
    column_break(false, false, 0),
    // The alternative frequencies share the key of the pre-emphasis time.
    band_loop(kRdsAfCount),
    station(choice(127, "FmPreTm", banded("RDS Alternative frequency %d"),
                   {banded("RDS Alt Freq {%d}|%%s"), banded("Alt Freq {%d}|%%s"), banded("AF{%2d}|%%s")},
                   kAlternativeFrequencies, 512, engine<&EngineSettings::rds, &RDS::FmPreTm127>())),
    end_loop(),
    reference(10260).width(500),
};

}  // namespace orvalis::definitions
