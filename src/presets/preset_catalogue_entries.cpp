// The fixed texts of the built-in presets' catalogue, category by category.
//
// Entry texts are single-byte ISO-8859-1 and are stored exactly as written: a
// blank ("") is a separator line, a text beginning with '@' a sub-heading, any
// other text a preset; all three count in the entry indices. Contributed presets
// read "<contributor> - <title>", then " FM" where the preset was made for FM,
// then " (<name> mod)" where someone else modified it, then the version in
// parentheses. Entries that share contributor and title are versions of one
// preset; what a version changes when it is applied is the dispatcher's matter.
//
// The front end selects a preset by any case-insensitive piece of its text, so no
// preset text may be contained in another of its category; only the AM
// transmitters' plain names are (their whole names still select them).
#include "presets/preset_catalogue_entries.h"

namespace orvalis {

namespace {

// GENERIC PRESETS
constexpr const char* kGenericEntries[] = {
    "Constant volume, increased stereo",  // 0
    "  Same but reduced noise",  // 1
    "Speech",  // 2
    "",  // 3
    "@GENERIC PRESETS - USER PRESETS",  // 4
    "Hallam Breck - Warm Talk (soft)",  // 5
    "Ines Varga-Toll - Dense Pop (soft)",  // 6
    "Oskar Lindquell - Clear Voice (soft)",  // 7
    "Maren Fjeldstrup - Night Drive (soft)",  // 8
    "Delphine Okoro-Vale - Open Mids (soft)",  // 9
    "Rufus Tallowby - Bright Lounge Mix (soft)",  // 10
    "Sanne Brekkemoor - Soft Edge (soft)",  // 11
    "Jasper Quillfeather - Deep Bass Plus (soft)",  // 12
    "Edda Marrowfield - Calm Morning (soft)",  // 13
    "Niko Halvardsen - Steady Rock (soft)",  // 14
    "Yara Pellingham - Punchy Dance (soft)",  // 15
    "Corwin Deltmere - Smooth Jazz Hour (soft)",  // 16
    "Lotte Vanbrakel - Wide Field (soft)",  // 17
    "Anselm Griebnitz - Crisp Highs (soft)",  // 18
    "Petra Sollwaith - Gentle Classic (soft)",  // 19
    "Milo Ferncastle - Loud and Proud (soft)",  // 20
    "Tamsin Oberlade - Club Mix v3 (soft)",  // 21
    "Gideon Rookwell - Open Air v2 (soft)",  // 22
    "Liesel Karnbrook - Airy Top (soft)",  // 23
    "Fabian Ostrowe-Lind - Full Body (soft)",  // 24
    "Wren Callowmoor - Late Evening (soft)",  // 25
    "Dario Venteschi - Country Road (soft)",  // 26
    "Ottilie Hargreave-Pym - Sunday Brunch (soft)",  // 27
    "Bastian Moorlock - Urban Beat (soft)",  // 28
    "Signe Tallquist-Ebb - Silver Lining (soft)",  // 29
    "Emrys Pendlecote - Quiet Room",  // 30
    "Halvor Strandebek - Heavy Guitars (soft)",  // 31
    "Noor Alcantrey - Golden Oldies (soft)",  // 32
    "Hallam Breck - Pure Vocal (soft)",  // 33
    "Ines Varga-Toll - Fast Attack (soft)",  // 34
    "Oskar Lindquell - Slow Release (soft)",  // 35
    "Perrin Ashgrove - Even Keel",  // 36
    "Perrin Ashgrove - Big Hall (soft)",  // 37
    "Maren Fjeldstrup - Small Studio (soft)",  // 38
    "Delphine Okoro-Vale - Rolling Hills (soft)",  // 39
    "Perrin Ashgrove - Blue Hour (soft)",  // 40
    "Rufus Tallowby - Iron Floor (soft)",  // 41
    "Sanne Brekkemoor - Velvet Curtain (soft)",  // 42
    "Jasper Quillfeather - Coastal Breeze (soft)",  // 43
    "Edda Marrowfield - Harbour Lights (soft)",  // 44
    "Perrin Ashgrove - Stone Bridge (soft)",  // 45
    "Niko Halvardsen - Morning Coffee (soft)",  // 46
    "Yara Pellingham - Copper Wire (Perrin Ashgrove mod) (soft)",  // 47
    "Corwin Deltmere - Paper Lantern (soft)",  // 48
    "Lotte Vanbrakel - Green Valley (soft)",  // 49
    "Anselm Griebnitz - Winter Frost (soft)",  // 50
    "Petra Sollwaith - Summer Haze (soft)",  // 51
    "Milo Ferncastle - Autumn Leaves (soft)",  // 52
    "Tamsin Oberlade - Spring Rain (soft)",  // 53
    "",  // 54
    "@GENERIC PRESETS - LOW LATENCY",  // 55
    "Watching a movie (12 ms)",  // 56
    "Gideon Rookwell - Evening Star (soft, 13 ms)",  // 57
};

// WEB RADIO STATIONS
constexpr const char* kWebEntries[] = {
    "Hallam Breck - Warm Talk",  // 0
    "Ines Varga-Toll - Dense Pop",  // 1
    "Oskar Lindquell - Clear Voice",  // 2
    "Liesel Karnbrook - Easy Listening",  // 3
    "Maren Fjeldstrup - Night Drive",  // 4
    "Delphine Okoro-Vale - Open Mids",  // 5
    "Rufus Tallowby - Bright Lounge Mix",  // 6
    "Sanne Brekkemoor - Soft Edge",  // 7
    "Jasper Quillfeather - Deep Bass Plus",  // 8
    "Edda Marrowfield - Calm Morning",  // 9
    "Niko Halvardsen - Steady Rock",  // 10
    "Yara Pellingham - Punchy Dance",  // 11
    "Corwin Deltmere - Smooth Jazz Hour",  // 12
    "Lotte Vanbrakel - Wide Field",  // 13
    "Anselm Griebnitz - Crisp Highs",  // 14
    "Petra Sollwaith - Gentle Classic",  // 15
    "Milo Ferncastle - Loud and Proud",  // 16
    "Tamsin Oberlade - Club Mix v3",  // 17
    "Gideon Rookwell - Open Air v2",  // 18
    "Liesel Karnbrook - Airy Top",  // 19
    "Fabian Ostrowe-Lind - Full Body",  // 20
    "Wren Callowmoor - Late Evening",  // 21
    "Dario Venteschi - Country Road",  // 22
    "Ottilie Hargreave-Pym - Sunday Brunch",  // 23
    "Bastian Moorlock - Urban Beat",  // 24
    "Signe Tallquist-Ebb - Silver Lining",  // 25
    "Halvor Strandebek - Heavy Guitars",  // 26
    "Noor Alcantrey - Golden Oldies",  // 27
    "Hallam Breck - Pure Vocal",  // 28
    "Ines Varga-Toll - Fast Attack",  // 29
    "Oskar Lindquell - Slow Release",  // 30
    "Perrin Ashgrove - Big Hall",  // 31
    "Maren Fjeldstrup - Small Studio",  // 32
    "Delphine Okoro-Vale - Rolling Hills",  // 33
    "Perrin Ashgrove - Blue Hour",  // 34
    "Rufus Tallowby - Iron Floor",  // 35
    "Sanne Brekkemoor - Velvet Curtain",  // 36
    "Jasper Quillfeather - Coastal Breeze",  // 37
    "Edda Marrowfield - Harbour Lights",  // 38
    "Perrin Ashgrove - Stone Bridge",  // 39
    "Niko Halvardsen - Morning Coffee",  // 40
    "Yara Pellingham - Copper Wire (Perrin Ashgrove mod)",  // 41
    "Corwin Deltmere - Paper Lantern",  // 42
    "Lotte Vanbrakel - Green Valley",  // 43
    "Anselm Griebnitz - Winter Frost",  // 44
    "Petra Sollwaith - Summer Haze",  // 45
    "Milo Ferncastle - Autumn Leaves Extended",  // 46
    "Tamsin Oberlade - Spring Rain",  // 47
    "Fabian Ostrowe-Lind - Night Shift (late hours)",  // 48
};

// FM RADIO STATIONS - EUROPE (50 us)
constexpr const char* kFmEuropeEntries[] = {
    "Hallam Breck - Warm Talk FM (Europe, Stereo)",  // 0
    "Oskar Lindquell - Clear Voice FM (Europe, Stereo)",  // 1
    "Wren Callowmoor - Drive Time FM (Europe, Stereo)",  // 2
    "Liesel Karnbrook - Easy Listening FM (Europe, Stereo)",  // 3
    "Maren Fjeldstrup - Night Drive FM (Europe, Stereo)",  // 4
    "Delphine Okoro-Vale - Open Mids FM (Europe, Stereo)",  // 5
    "Quarnholt FM (Europe, Stereo)",  // 6
    "Niko Halvardsen - Steady Rock FM (Europe, Stereo)",  // 7
    "Yara Pellingham - Punchy Dance FM (Europe, Stereo)",  // 8
    "Corwin Deltmere - Smooth Jazz Hour FM (Europe, Stereo)",  // 9
    "Lotte Vanbrakel - Wide Field FM (Europe, Stereo)",  // 10
    "Anselm Griebnitz - Crisp Highs FM (Europe, Stereo)",  // 11
    "Petra Sollwaith - Gentle Classic FM (Europe, Stereo)",  // 12
    "Dario Venteschi - Extreme Night FM (Europe, Stereo)",  // 13
    "Ottilie Hargreave-Pym - Power Hour FM (Europe, Stereo)",  // 14
    "Bastian Moorlock - Plain Speech FM (Europe, Stereo)",  // 15
    "Milo Ferncastle - Loud and Proud FM (Europe, Stereo)",  // 16
    "Tamsin Oberlade - Club Mix v3 FM (Europe, Stereo)",  // 17
    "Gideon Rookwell - Open Air v2 FM (Europe, Stereo)",  // 18
    "Liesel Karnbrook - Airy Top FM (Europe, Stereo)",  // 19
    "Fabian Ostrowe-Lind - Full Body FM (Europe, Stereo)",  // 20
    "Hallam Breck - Pure Vocal FM (Europe, Stereo)",  // 21
    "Signe Tallquist-Ebb - Lively News FM (Europe, Stereo)",  // 22
    "Emrys Pendlecote - Top Forty FM (Europe, Stereo)",  // 23
    "Oskar Lindquell - Slow Release (Europe, Stereo)",  // 24
    "Halvor Strandebek - Oak Barrel (Europe, Stereo)",  // 25
    "Jasper Quillfeather - Coastal Breeze (Europe, Stereo)",  // 26
    "Noor Alcantrey - Fine Grain (Tobin Quarrie mod) (Europe, Stereo)",  // 27
    "Niko Halvardsen - Morning Coffee (Europe, Stereo)",  // 28
    "Ines Varga-Toll - Lake Shore (Europe, Stereo)",  // 29
    "Tamsin Oberlade - Spring Rain (Europe, Stereo)",  // 30
    "",  // 31
    "@FM EUROPE - BS412 PRESETS",  // 32
    "Yara Pellingham - Punchy Dance FM (BS412, Stereo)",  // 33
    "Corwin Deltmere - Smooth Jazz Hour FM (BS412, Stereo)",  // 34
    "Tamsin Oberlade - Club Mix v2 FM (BS412, Stereo)",  // 35
    "Gideon Rookwell - Open Air FM (BS412, Stereo)",  // 36
    "Oskar Lindquell - Deep Space FM (BS412, Stereo)",  // 37
    "Tobin Quarrie - Fr\xFC" "hling Breeze (BS412, Stereo)",  // 38
    "Maren Fjeldstrup - Ridge Line (BS412, Stereo)",  // 39
    "Hallam Breck - Pure Vocal FM (Tobin Quarrie mod) (BS412, Stereo)",  // 40
    "Signe Tallquist-Ebb - Lively News FM (BS412, Stereo)",  // 41
    "Emrys Pendlecote - Top Forty FM (Tobin Quarrie mod) (BS412, Stereo)",  // 42
    "",  // 43
    "@FM EUROPE - LOW LATENCY",  // 44
    "Hallam Breck - Quick Response (13 ms, Europe, Stereo)",  // 45
    "Gideon Rookwell - Evening Star (13 ms, Europe, Stereo)",  // 46
};

// FM RADIO STATIONS - US (75 us)
constexpr const char* kFmUsEntries[] = {
    "Hallam Breck - Warm Talk FM (US, Stereo)",  // 0
    "Oskar Lindquell - Clear Voice FM (US, Stereo)",  // 1
    "Wren Callowmoor - Drive Time FM (US, Stereo)",  // 2
    "Liesel Karnbrook - Easy Listening FM (US, Stereo)",  // 3
    "Maren Fjeldstrup - Night Drive FM (US, Stereo)",  // 4
    "Delphine Okoro-Vale - Open Mids FM (US, Stereo)",  // 5
    "Quarnholt FM (US, Stereo)",  // 6
    "Niko Halvardsen - Steady Rock FM (US, Stereo)",  // 7
    "Yara Pellingham - Punchy Dance FM (US, Stereo)",  // 8
    "Corwin Deltmere - Smooth Jazz Hour FM (US, Stereo)",  // 9
    "Lotte Vanbrakel - Wide Field FM (US, Stereo)",  // 10
    "Anselm Griebnitz - Crisp Highs FM (US, Stereo)",  // 11
    "Petra Sollwaith - Gentle Classic FM (US, Stereo)",  // 12
    "Dario Venteschi - Extreme Night FM (US, Stereo)",  // 13
    "Ottilie Hargreave-Pym - Power Hour FM (US, Stereo)",  // 14
    "Bastian Moorlock - Plain Speech FM (US, Stereo)",  // 15
    "Milo Ferncastle - Loud and Proud FM (US, Stereo)",  // 16
    "Tamsin Oberlade - Club Mix v3 FM (US, Stereo)",  // 17
    "Gideon Rookwell - Open Air v2 FM (US, Stereo)",  // 18
    "Liesel Karnbrook - Airy Top FM (US, Stereo)",  // 19
    "Fabian Ostrowe-Lind - Full Body FM (US, Stereo)",  // 20
    "Hallam Breck - Pure Vocal FM (US, Stereo)",  // 21
    "Signe Tallquist-Ebb - Lively News FM (US, Stereo)",  // 22
    "Emrys Pendlecote - Top Forty FM (US, Stereo)",  // 23
    "Oskar Lindquell - Slow Release (US, Stereo)",  // 24
    "Halvor Strandebek - Oak Barrel (US, Stereo)",  // 25
    "Jasper Quillfeather - Coastal Breeze (US, Stereo)",  // 26
    "Noor Alcantrey - Fine Grain (Tobin Quarrie mod) (US, Stereo)",  // 27
    "Niko Halvardsen - Morning Coffee (US, Stereo)",  // 28
    "Tamsin Oberlade - Spring Rain (US, Stereo)",  // 29
    "",  // 30
    "@FM US - LOW LATENCY",  // 31
    "Hallam Breck - Quick Response (13 ms, US, Stereo)",  // 32
    "Gideon Rookwell - Evening Star (13 ms, US, Stereo)",  // 33
};

// AM RADIO STATIONS
constexpr const char* kAmEntries[] = {
    "AM Transmitter - Europe",  // 0
    "AM Transmitter - Europe - More bass",  // 1
    "AM Transmitter - North America",  // 2
    "AM Transmitter - North America - More bass",  // 3
    "",  // 4
    "@AM RADIO - REDUCED CPU USAGE (SOFTER)",  // 5
    "Soft AM Transmitter - Europe",  // 6
    "Soft AM Transmitter - North America",  // 7
};

// A row's position here is the category index that callers pass around, so rows may not be
// reordered. Each span takes its length from the array it is built from: 58, 49, 47, 34 and 8
// entries, 196 in all, with no count to keep by hand. Inserting or removing a text shifts every
// later index in that category. The Europe and US lists run in step only up to index 28: Europe
// has "Ines Varga-Toll - Lake Shore" at 29 and "Tamsin Oberlade - Spring Rain" at 30, while the US
// list has "Spring Rain" at 29, so an index cannot be carried from one to the other.
constexpr PresetCategoryTexts kCategories[] = {
    {"GENERIC PRESETS", kGenericEntries},
    {"WEB RADIO STATIONS", kWebEntries},
    {"FM RADIO STATIONS - EUROPE (50 us)", kFmEuropeEntries},
    {"FM RADIO STATIONS - US (75 us)", kFmUsEntries},
    {"AM RADIO STATIONS", kAmEntries},
};

}  // namespace

// The array converts to a span whose size, five, comes from its type, so a new row is picked up
// here and in the loop of PresetCatalogue::build without another change. Nothing is copied or
// allocated, and the call cannot fail. The table, the entry arrays and the literals all have
// static storage, so the view stays valid for the whole run even though their names are private to
// this source file. PresetCatalogue::build makes a std::string from each pointer, which needs
// every text to be non-null and zero-terminated; a separator is therefore "" and never a null
// pointer, and it still takes up an index.
std::span<const PresetCategoryTexts> builtin_preset_category_texts() { return kCategories; }

}  // namespace orvalis
