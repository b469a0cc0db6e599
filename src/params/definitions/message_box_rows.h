// The message boxes of the windowed editions: eight notices and three YES/NO
// questions, registered hidden. Nine are bound to a "Don't show"/"Don't ask"
// setting of the configuration, whose engine value starts the box's don't-show
// state; the copy passes keep the two in step. Texts are kept byte for byte:
// Windows-1252 for the umlauts of the German text, "\n" between body lines.
// The boxes lie after the settings range, so settings files never hold them.
#pragma once

#include "params/row_builders.h"

namespace orvalis::definitions {

// Describes each message box as a constexpr record of title, body, flags and size, and then pairs
// the records with numbers and engine bindings in the table at the end. The is_notice flag
// separates plain notices from questions, and offers_dont_show states whether the box itself
// offers that choice. A binding to an EngineSettings member ties a box to the matching answer row
// in host_and_web_rows.h, while literal(0) gives it a fixed start with no setting behind it. Box
// sizes are constants written beside the text, so a longer body calls for a look at its width and
// height.
inline constexpr MessageBoxTexts kPerformanceWarning{
    .title = "Performance warning",
    .body =
        "Turning multicore processing off will reduce the performance, and may cause the sound to stutter.\n"
        "\n"
        "You should only turn it off if you have a good reason for it!",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 350,
    .box_height = 160,
};

// Row 10429 binds this box to GlobWFmQ, the same member that entry 497 keeps in settings files.
// That is how a don't-show answer can outlast the session although the box itself is not stored.
inline constexpr MessageBoxTexts kFmQualityWarning{
    .title = "FM processing warning",
    .body =
        "Pre-emphasis is needed for FM broadcasts, but it reduces the audio quality.\n"
        "\n"
        "If you don't use an FM transmitter, turn FM processing off to get brighter highs.",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 286,
    .box_height = 170,
};

// The delays are the sample counts divided by a rate of 44100 Hz: 4096 / 44100 is 0.093 seconds
// and 512 / 44100 is 0.012. They are fixed text, so at another rate they are only a guide; at
// 48000 Hz, 4096 samples last 0.085 seconds. The extra spaces before 512 pad the shorter number to
// sit under the others.
inline constexpr MessageBoxTexts kLowLatencyWarning{
    .title = "Low latency quality warning",
    .body =
        "Lowering the latency reduces the audio quality.\n"
        "Only lower the latency if you need a smaller audio delay.\n"
        "\n"
        "- Latency 4096 samples: Best quality, delay 0.093 seconds\n"
        "- Latency 2048 samples: Slightly reduced quality, delay 0.046 seconds\n"
        "- Latency 1024 samples: Clearly reduced quality, delay 0.023 seconds\n"
        "- Latency   512 samples: Bad quality, delay 0.012 seconds",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 350,
    .box_height = 196,
};

// Used where the edition has no sound cards. A newline appears only at the end of a paragraph, so
// each paragraph is one long line, and the text does not fix where it wraps within the 350 wide
// box.
inline constexpr MessageBoxTexts kFmSyncWarning{
    .title = "FM Transmitter Synchronization warning",
    .body =
        "FM Transmitter synchronization should only be used if you are feeding FM transmitters with streaming audio. It slightly speeds up or slows down the playback speed to keep the average buffer filling (hence the delay) very constant. This ensures that the sound card buffer doesn't starve or overflow, and if you use the same settings for multiple transmitters, when synchronization is reached RDS AF switches will be unnoticeable.\n"
        "\n"
        "If you use this when playing audio from a file, which always arrives at maximum speed, it will just continue to speed up in an attempt to get the buffer less full.",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 350,
    .box_height = 256,
};

// Takes the place of the FM wording under the same number, 10428. The two rows must keep opposite
// edition conditions, otherwise one number would be registered twice. Since both are bound to
// GlobWFmS, a don't-show answer given to one wording also counts for the other, and entry 541
// stores it for both.
inline constexpr MessageBoxTexts kSoundCardSyncWarning{
    .title = "Sound card synchronization warning",
    .body =
        "Sound card synchronization should only be used if you are using a different sound card for input than for output. It slightly speeds up or slows down the speed of the input signal to match the output sample rate. This ensures that the sound card output buffer doesn't starve or overflow after a while.\n"
        "\n"
        "Warning: This only synchronizes the input to ONE of the outputs, so you could still have issues if you use different sound cards for different outputs. If synchronizes to FM output if that's enabled, otherwise it synchronizes to Normal output. Does not work with ASIO outputs!",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 350,
    .box_height = 256,
};

// Offers no don't-show choice, and its row is bound to literal(0), so there is no answer to store.
// Making it dismissible would take three changes together: the flag here, a member to bind in the
// row, and an answer row in host_and_web_rows.h. The body quotes the control labels 'Vol test' and
// 'Phase test' as plain text, so renaming those controls means editing it too.
inline constexpr MessageBoxTexts kFmCalibrationInfo{
    .title = "FM Calibration info",
    .body =
        "FM Calibration has been superseded by FM Tilt calibration in the main FM sound card section. Using FM Calibration should not be necessary unless there are problems in the signal path (bad sound card, bad link to transmitter, bad transmitter).\n"
        "\n"
        "You need reliable measurement equipment to measure FM signal deviation!\n"
        "The Volume setting in the main FM sound card settings should be set such that the deviation of the signal is as close as possible to 75 kHz (it's best to test this with a tone around 400 Hz). You can use a lower level if you need to adjust a transmitter that may have listeners, the beep tones generated in the next steps will be loud!\n"
        "\n"
        "1. Tick the 'Vol test' checkbox for each frequency and adjust the volume so the measured deviation of the FM signal is the same (75 kHz) for each frequency.\n"
        "\n"
        "2. Tick the 'Phase test' checkbox of the 19 kHz pilot tone and adjust it so that you hear as little audio as possible on a good quality FM receiver.\n"
        "\n"
        "3. Now tick each 'Phase test' check box and adjust the phase until you hear silence on the left channel on a good quality FM receiver. You may need to *very* slightly adjust the volume levels as well, but they should still have the correct amount of deviation. Start at 640 Hz and go up from there to 10 kHz, then adjust the lower frequencies from 320 Hz downwards. Finally adjust the high frequencies.\n"
        "\n"
        "WARNING: The adjustments in steps 2 and 3 may cause spikes in the signal that is broadcast. There is currently no reliable way to determine whether the corrections match the exact behavior of the path between Orvalis and the transmitter output. Normally you should only need to make very small adjustments, and then the problem is also small, but if you need large phase adjustments it's probably a good idea to check the equipment first.\n"
        "\n"
        "Adjustments at low frequencies can cause artifacts, and should be avoided whenever possible (use FM Tilt Correction in the main FM sound card window for those). Also, this filter causes additional latency.\n"
        "\n"
        "When finished, use the 3 test modes to check that you receive silence on the right channel in each of these test modes. You can also try this before performing the calibrations, there should be a clear improvement in stereo separation.",
    .is_notice = true,
    .offers_dont_show = false,
    .box_width = 600,
    .box_height = 420,
};

// Some strings are split right after an escape because \x takes in every hexadecimal digit that
// follows. Written in one piece, \xFC followed by "ber" would also swallow the b and the e and no
// longer fit a char; the same holds for \xF6 before the c of "chten". No split is needed where the
// next letter is not a hexadecimal digit, as in "f\xFCr" or "L\xE4ndern". Check this whenever a
// word with an umlaut is changed. The run of empty lines divides the English half from the German
// one.
inline constexpr MessageBoxTexts kBs412Information{
    .title = "Important information about BS412 / Wichtige Informationen \xFC" "ber BS412",
    .body =
        "ITU-R.BS412 is a mandatory standard for FM broadcasts in some European countries.\n"
        "\n"
        "The Orvalis BS412 limiter works best if the audio that is fed to it is already very constant in level. So avoid filters like Bass Boost and extreme equalizer settings in Multiband.\n"
        "\n"
        "BS412 allows 3 dB louder stereo sounds than mono sounds, so you might want to enable or increase Stereo Boost. The AGC is aware of this and acts slightly differently when BS412 is enabled.\n"
        "\n"
        "Adjust the BS412 input level slider such that the black line (BS412 output level over 60 seconds) stays close to 0 dB, but the red and green/pink line should not drop too far either (the closer they stay to 0 dB, the more constant the sound is). As a rule of thumb, green/pink line drops below -2 dB should be rare.\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "\n"
        "ITU-R.BS412 ist in einigen europ\xE4ischen L\xE4ndern verpflichted f\xFCr FM Ausstrahlungen.\n"
        "\n"
        "Die Orvalis BS412 Begrenzer funktioniert am besten, wenn die zugef\xFChrte Audio schon sehr konstant in Pegel ist. Also vermeiden Sie bitte Filter wie Bass Boost und extreme Equalizer-Einstellungen in Multiband.\n"
        "\n"
        "BS412 erlaubt 3 dB lautere stereo Sounds als mono Sounds (die AGC beachtet dieses!), also viellecht m\xF6" "chten Sie Stereo Boost ativieren oder verst\xE4rken.\n"
        "\n"
        "Passen Sie den BS412 Eingangspegel ('input level') an, so dass die schwarze Linie (BS412 Ausgangspegel \xFC" "ber 60 Sekunden) nahe zu 0 dB bleibt, aber die rote und gr\xFCn/rosa Linie sollte nicht zu weit fallen (je n\xE4her zu 0 dB sie bleiben, desto mehr konstant der Sound ist). Als Faustregel gilt, die gr\xFCn/rosa Linie sollte selten unter -2 dB fallen.",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 640,
    .box_height = 420,
};

// Like the calibration notice, this one has no don't-show choice and a literal(0) binding, so no
// setting records that it has been read. The asterisks around "anyone" are ordinary characters in
// the body, not formatting in this record.
inline constexpr MessageBoxTexts kRemoteInterfaceWarning{
    .title = "REMOTE INTERFACE WARNING",
    .body =
        "Remote web access is currently experimental. Most importantly, no access protection has been implemented yet. So, unless the network is protected otherwise, *anyone* can access and modify Orvalis settings when remote access is enabled.\n"
        "\n"
        "ORVALIS NEEDS TO BE RESTARTED TO ACTIVATE CHANGES TO THESE SETTINGS!",
    .is_notice = true,
    .offers_dont_show = false,
    .box_width = 256,
    .box_height = 192,
};

// Bound to GlobWCom, whose answer is kept by entry 2162. The menu path in the body is plain text
// with no tie to the heading rows, so moving or renaming the composite clipping group means
// changing this sentence by hand.
inline constexpr MessageBoxTexts kCompositeClipperAdvice{
    .title = "Composite clipper",
    .body =
        "For best audio quality on FM, enable the Composite Clipper!\n"
        "\n"
        "Notes:\n"
        "- It uses more processing power\n"
        "\n"
        "Go to Configuration -> FM Transmitter -> Composite to configure it.",
    .is_notice = true,
    .offers_dont_show = true,
    .box_width = 350,
    .box_height = 190,
};

// With is_notice false this is a YES/NO question, and YES replaces the user's band frequencies
// with defaults. The box offers no don't-show choice of its own, yet row 10501 is bound to
// GlobMBRS, so its don't-show state still starts from the answer in entry 1883.
inline constexpr MessageBoxTexts kMultibandBandsQuestion{
    .title = "Multiband compressor bands",
    .body =
        "You have changed the number of bands for the multiband compressor.\n"
        "\n"
        "Do you want to load the default band frequencies for the new number of bands? If you choose yes, you will loose the currently selected frequencies.",
    .is_notice = false,
    .offers_dont_show = false,
    .box_width = 356,
    .box_height = 136,
};

// Has the same flags and size as the multiband question but its own member, GlobNDRS, stored by
// entry 2454. Because the bindings differ, silencing one of the two questions leaves the other
// active.
inline constexpr MessageBoxTexts kNdBandsQuestion{
    .title = "Vudadud Ovevorad bands",
    .body =
        "You have changed the number of bands for Vudadud Ovevorad.\n"
        "\n"
        "Do you want to load the default band frequencies for the new number of bands? If you choose yes, you will loose the currently selected frequencies.",
    .is_notice = false,
    .offers_dont_show = false,
    .box_width = 356,
    .box_height = 136,
};

// The only record that sets closes; the others leave it out and get the member's default.
// Designated initialisers must follow the order in which the members are declared, so closes has
// to stay after the box size. The row is bound to GlobWClo, the member that entry 2591 keeps as
// the answer to this question.
inline constexpr MessageBoxTexts kCloseWarning{
    .title = "Close warning",
    .body =
        "Do you really want to close Orvalis? If you choose YES, processing will stop!",
    .is_notice = false,
    .offers_dont_show = false,
    .box_width = 400,
    .box_height = 84,
    .closes = true,
};
// Registration order, not numeric order. The synchronisation warning is
// worded for the sound cards where the edition has them; both forms are bound
// to the same setting.
inline constexpr EntryRow kMessageBoxRows[] = {
    message_box(10431, kPerformanceWarning, engine<&EngineSettings::GlobWMul>()),
    message_box(10429, kFmQualityWarning, engine<&EngineSettings::GlobWFmQ>()),
    message_box(10430, kLowLatencyWarning, engine<&EngineSettings::GlobWLoL>()),
    message_box(10428, kFmSyncWarning, engine<&EngineSettings::GlobWFmS>())
        .only_in(RowCondition::no_sound_card_edition),
    message_box(10428, kSoundCardSyncWarning, engine<&EngineSettings::GlobWFmS>())
        .only_in(RowCondition::sound_card_edition),
    message_box(10434, kFmCalibrationInfo, literal(0)),
    message_box(10432, kBs412Information, engine<&EngineSettings::GlobW412>()),
    message_box(10433, kRemoteInterfaceWarning, literal(0)),
    message_box(10520, kCompositeClipperAdvice, engine<&EngineSettings::GlobWCom>()),
    message_box(10501, kMultibandBandsQuestion, engine<&EngineSettings::GlobMBRS>()),
    message_box(10597, kNdBandsQuestion, engine<&EngineSettings::GlobNDRS>()),
    message_box(10609, kCloseWarning, engine<&EngineSettings::GlobWClo>()),
};

}  // namespace orvalis::definitions
