// "Classic Multiband Compressor": the older FFT multiband compressor's
// switches, equaliser and clipping options, voice protection, band locking,
// artifact protection, post filter, the interface link switches, the
// deprecated total level control and ten bands with a meter each.
//
// The bands are counted 1..10 in keys and texts, but the settings names count
// them from -1 (band number minus 2): files written that way must keep
// reading. The record's per-band arrays are indexed by the band number.
#pragma once

#include "params/definitions/processing_layout_rows.h"
#include "params/row_builders.h"

namespace orvalis::definitions {

// This count drives the band loop below, but nothing else is tied to it. The voice protection
// ranges repeat the 10 as literals, and the second half of layout block "BOTTOM 2B" loops ten
// times over meter 10024 on its own, so all of these must change together. The entry numbers leave
// no slack either: 35, 45, 55, 65 and 75 start exactly ten apart, and 85 is already MbComLim.
inline constexpr int kClassicBands = 10;
// Added to the band number in the long names only: band 1 becomes "Band -1" and band 10 becomes
// "Band 8". The short keys take no offset, so the same band 1 has the key MbFrqB01.
inline constexpr int kClassicNameOffset = -2;

using MC = MultibandCompressorSettings;

// For settings that exist once for the whole compressor. MbEnable, MbDiff and the two link
// switches do not go through here, because they are fields of the engine settings themselves and
// not of this record.
template <auto Field>
constexpr EngineBinding classic_mb() {
  return engine<&ES::multiband_compressor, Field>();
}

// Band b's slot of a per-band array (slot 0 belongs to no band).
template <auto Field>
constexpr EngineBinding classic_mb_band() {
  // The index base has to agree with the start value 1 given to the band loop. Band 1 then uses
  // slot 1 and band 10 uses slot 10, so each array bound this way needs at least eleven elements.
  return engine<&ES::multiband_compressor, Field>().indexed_from(1);
}

// The band's pair of level histories over 18 dB, minima since the last read.
inline constexpr DisplaySetup kClassicBandMeter{
    DisplaySource::multiband_compressor_bands, 0, -1, 18.0f, 11, 0, 0, {}, true};

// Shared by MbComLim, MbLckB12 and MbFiMax. Exponent and multiplier are both 1, so the number
// shown is the number stored: 0.25 reads "0.25".
inline constexpr FloatScale kClassicFraction{0.0f, 1.0f, 1.0f, 2, 1.0f, 1.0f};
// Decibels are relative to 1.0 and the multiplier 100 gives the percentage, so a stored 1.0 reads
// "+0.00 dB (100%)". The range begins just above zero, which has no finite decibel value, and runs
// on to 50 so that the positions meaning "no clipping" can be entered.
inline constexpr DecibelScale kClassicClip{{0.0001f, 20.0f, 50.0f, 0, 5.0f, 100.0f}, 1.0f};

// Row order carries meaning: a section row sets where the values after it are stored, and the rows
// between band_loop and end_loop are repeated for each band. Texts inside the loop are formatted
// twice, first with the band number and later with the value, so percent signs meant for the
// second pass are doubled. For band 3, "Clp{%2d}|%%+.2f dB" becomes "Clp{ 3}|%+.2f dB", and the
// "%%%%" of the longer clip text shrinks to "%%" and finally prints one percent sign. A single
// percent sign before a value format would be used up in the first pass.
inline constexpr EntryRow kClassicMultibandRows[] = {
    heading(10223, 2, {"Classic Multiband Compressor"}),
    section("Multiband Compressor"),
    panel(10090, "General", 1),
    value(33, "MbEnable", "Enabled", {"Enabled|%s"}, Switch{}, engine<&ES::MbEnable>()),
    value(34, "MbDiff", "Difference", {"Difference|%s"}, Switch{}, engine<&ES::MbDiff>()),
    panel(10093, "Equalizer", 1),
    value(91, "MbEnEq", "Equalizer enabled", {"Equalizer|%s"}, Switch{}, classic_mb<&MC::MbEnEq>()),
    value(92, "MbEnEqBf", "Equalize after multiband compression",
          {"Equalize after multiband|%s", "Equalize after MB|%s", "Eq after MB|%s"}, Switch{},
          classic_mb<&MC::MbEnEqBf>()),
    value(90, "MbEnClip", "Clipping enabled", {"Clip bands|%s"}, Switch{}, classic_mb<&MC::MbEnClip>()),
    panel(10094, "Type", 1),
    value(85, "MbComLim", "Above Top Limiter", {"Limit <--> Compress|%4.2f", "Limit/Compr|%4.2f", "L/C|%4.2f"},
          kClassicFraction, classic_mb<&MC::MbComLim>()),
    panel(10091, "Settings", 1),
    value(290, "MbFlat", "Flat frequency response enabled", {"Flat frequency response|%s", "Flat freq response|%s"},
          Switch{}, classic_mb<&MC::MbFlat>()),
    columns(1),
    panel(10095, "Loud voices", 1),
    value(405, "MbVoicPr", "Voice protection strength", {"Voice protection|%+.2f dB (%.0f%%)"},
          DecibelScale{{1.0f, 2.5f, 5.0f, 0, 1.0f, 100.0f}, 1.0f}, classic_mb<&MC::MbVoicPr>()),
    value(455, "MbVoicB1", "Voice protection first band",
          {"Voice protection from|band %d", "Protect from|band %d", "From|band %d"}, IntRange{1, 10, 10},
          classic_mb<&MC::MbVoicB1>()),
    value(456, "MbVoicB2", "Voice protection last band",
          {"Voice protection upto|band %d", "Protect upto|band %d", "Upto|band %d"}, IntRange{1, 10, 10},
          classic_mb<&MC::MbVoicB2>()),
    panel(10096, "Link bands", 1),
    value(406, "MbLckB12", "Band 1+2 locking strength", {"Lock band 1+2|%4.2f", "Lock 1+2|%4.2f"},
          kClassicFraction, classic_mb<&MC::MbLckB12>()),
    panel(10097, "Artifact protection", 1),
    value(334, "MbSteeOn", "Channel separation steepness protection enabled",
          {"Steepness protection|%s", "Protect|%s"}, Switch{}, classic_mb<&MC::MbSteeOn>()),
    value(331, "MbSteep", "Channel separation steepness (maximum artifact strength)",
          {"Max steepness|%.2f%%", "Max steep|%.2f%%"}, FloatScale{0.0f, 2.5f, 10.0f, 2, 1.0f, 1.0f},
          classic_mb<&MC::MbSteep>()),
    panel(10098, "Distortion cleanup", 1),
    value(87, "MbPost", "Postprocessing enabled", {"Post filter (cleanup distortion)|%s", "Post filter|%s"}, Switch{},
          classic_mb<&MC::MbPost>()),
    columns(1),
    panel(10099, "User interface behavior", 1),
    value(88, "MbLinkAt", "Attack speeds linked", {"Link upspeeds|%s", "Link up|%s"}, Switch{},
          engine<&ES::MbLinkAt>()),
    value(89, "MbLinkDc", "Decay speeds linked", {"Link downspeeds|%s", "Link down|%s"}, Switch{},
          engine<&ES::MbLinkDc>()),
    panel(10100, "Total level control (DEPRECATED)", 1),
    value(93, "MbFiMax", "Final limiter value", {"Total soft limit|%4.2f", "Total lim|%4.2f"}, kClassicFraction,
          classic_mb<&MC::MbFiMax>()),
    value(94, "MbFiDow", "Final limiter decay speed", {"Total downspeed|%5.3f", "Ttl down spd|%5.3f"},
          FloatScale{0.0f, 1.0f, 1.0f, 4, 10.0f, 1.0f}, classic_mb<&MC::MbFiDow>()),
    value(95, "MbFiClp", "Final limiter clipping", {"Total clip level|%+.2f dB (%.0f%%)", "Ttl clip level|%+.2f dB"},
          DecibelScale{{0.0f, 20.0f, 50.0f, 0, 5.0f, 100.0f}, 1.0f}, classic_mb<&MC::MbFiClp>()),
    heading(10225, 3, {"Bands"}),
    columns(6),
    panel(10092, "Bands", 6),
    band_loop(kClassicBands, 1),
    // The slider's curve runs the other way round (negative exponent).
    value(320, banded("MbFrqB%02d"), banded("Center frequency - Band %d", kClassicNameOffset),
          {banded("Band {%2d} frequency|%%.0f Hz"), banded("Frq%2d|%%.0f Hz")},
          FloatScale{0.0f, 24000.0f, 44100.0f, 0, -3.0f, 1.0f}, classic_mb_band<&MC::MbFrqB>()).width(82),
    value(75, banded("MbEquB%02d"), banded("Equalizer position - Band %d", kClassicNameOffset),
          {banded("Band {%2d} equalizer|%%+4.2f dB (x%%4.2f)"), banded("Eq{%2d}|%%+4.2f dB")},
          DecibelScale{{0.0001f, 10.0f, 25.0f, 2, 4.0f, 1.0f}, 1.0f}, classic_mb_band<&MC::MbEquB>()).width(84),
    value(35, banded("MbMaxB%02d"), banded("Maximum volume - Band %d", kClassicNameOffset),
          {banded("Band {%2d} soft limit|%%5.0f"), banded("Lim{%2d}|%%5.0f")},
          FloatScale{1.0f, 10000.0f, 32768.0f, 0, 1.0f, 1.0f}, classic_mb_band<&MC::MbMaxB>()).width(84),
    value(45, banded("MbUp_B%02d"), banded("Attack speed - Band %d", kClassicNameOffset),
          {banded("Band {%2d} upspeed|%%8.6f"), banded("Up{%2d}|%%8.6f")},
          FloatScale{0.0f, 1.0f, 1.0f, 4, 20.0f, 1.0f}, classic_mb_band<&MC::MbUp_B>()).width(104),
    value(55, banded("MbDowB%02d"), banded("Decay speed - Band %d", kClassicNameOffset),
          {banded("Band {%2d} downspeed|%%7.5f"), banded("Dn{%2d}|%%7.5f")},
          FloatScale{0.0f, 1.0f, 1.0f, 4, 10.0f, 1.0f}, classic_mb_band<&MC::MbDowB>()).width(104),
    // A position of 20 or more means no clipping for the band.
    value(65, banded("MbClpB%02d"), banded("Relative clip position - Band %d", kClassicNameOffset),
          {banded("Band {%2d} clip|%%+.2f dB (%%.0f%%%%)"), banded("Clp{%2d}|%%+.2f dB")}, kClassicClip,
          classic_mb_band<&MC::MbClpB>()).width(82).rule(RowRule::band_clip_check),
    display(TypeCode::dual_meter, 10024, kClassicBandMeter).width(60),
    end_loop(),
};

}  // namespace orvalis::definitions
