#include "frontend/compressed_input.h"

#include <gtest/gtest.h>

#include <string>

#include "frontend/test_support.h"

namespace orvalis {
namespace ORVALIS_FILE_NAMESPACE {

using Bytes = std::string;

// MPEG audio frames: `header` (four bytes) at the start of every
// `frame_bytes`, zeros between, `count` of them.
Bytes mpeg_frames(const Bytes& header, std::size_t frame_bytes, int count = 2) {
  Bytes frame = header;
  frame.resize(frame_bytes, '\0');
  Bytes frames;
  for (int i = 0; i < count; ++i) frames += frame;
  return frames;
}

// A frame of `frame_bytes` with `header`, then `next` right after it, and
// room behind.
Bytes mpeg_frame_then(const Bytes& header, std::size_t frame_bytes, const Bytes& next) {
  return mpeg_frames(header, frame_bytes, 1) + next + Bytes(64, '\0');
}

// The first bytes of inputs (for Ogg, up to its first packet), and the format
// named, or "" for audio the program processes.
TEST(CompressedFormatOf, NamesCompressedAndContainerSignaturesOnly) {
  struct Case {
    const char* name;
    Bytes head;
    const char* format;
    const char* article;
  };
  // An Ogg page's header (27 bytes, the last the segment count) and its table.
  const Bytes ogg_page = Bytes("OggS\0\x02", 6) + Bytes(20, '\0') + "\x01\x13";
  const Bytes three_segments = Bytes("OggS\0\x02", 6) + Bytes(20, '\0') + "\x03\x01\x02\x03";
  const Case cases[] = {
      {"Ogg Opus", ogg_page + "OpusHead\x01\x02", "Ogg Opus", "an"},
      {"Ogg Vorbis", ogg_page + "\x01vorbis\0", "Ogg Vorbis", "an"},
      {"Ogg Opus after a longer segment table", three_segments + "OpusHead", "Ogg Opus", "an"},
      {"Ogg FLAC: no decoder here", ogg_page + "\x7F" "FLAC\x01\0", "Ogg", "an"},
      {"Ogg cut inside its first packet's name", ogg_page + "OpusHe", "Ogg", "an"},
      {"Ogg cut inside its page header", Bytes("OggS\0\x02\0\0\0\0\0\0", 12), "Ogg", "an"},
      {"FLAC stream", Bytes("fLaC\0\0\0\x22\x10\0\x10\0", 12), "FLAC", "a"},
      {"ID3v2.3 tag", Bytes("ID3\x03\0\0\0\0\x01\x05\xFF\xFB", 12), "MP3", "an"},
      {"ID3v2.2 tag", Bytes("ID3\x02\0\0", 6), "MP3", "an"},
      {"ID3v2.4 tag", Bytes("ID3\x04", 4), "MP3", "an"},
      // MPEG audio without a tag: two frame headers of one version, layer
      // and rate, the second where the first frame ends (its length from the
      // bitrate, the rate and the padding bit).
      {"MPEG-1 layer III, 128 kbit/s, 44.1 kHz: 417 bytes", mpeg_frames("\xFF\xFB\x90\x00", 417), "MP3", "an"},
      {"the same with its padding byte: 418", mpeg_frames("\xFF\xFB\x92\x00", 418), "MP3", "an"},
      {"MPEG-1 layer II, 192 kbit/s, 48 kHz: 576", mpeg_frames("\xFF\xFD\xA4\x00", 576), "MP2", "an"},
      {"MPEG-1 layer I, 384 kbit/s, 44.1 kHz: 416", mpeg_frames("\xFF\xFF\xC0\x00", 416), "MP1", "an"},
      {"MPEG-2 layer III, 64 kbit/s, 22.05 kHz: 208", mpeg_frames("\xFF\xF3\x80\x00", 208), "MP3", "an"},
      {"MPEG-2 layer I, 256 kbit/s, 16 kHz: 768", mpeg_frames("\xFF\xF7\xE8\x00", 768), "MP1", "an"},
      {"MPEG-2.5 layer III, 8 kbit/s, 8 kHz: 72", mpeg_frames("\xFF\xE3\x18\x00", 72), "MP3", "an"},
      {"MPEG-2.5 layer II, 160 kbit/s, 8 kHz, padded: 2881", mpeg_frames("\xFF\xE5\xEA\x00", 2881), "MP2", "an"},
      {"a second frame of another bitrate",
       mpeg_frame_then("\xFF\xFB\x90\x00", 417, "\xFF\xFB\xA0\x00"), "MP3", "an"},
      {"AIFF", Bytes("FORM\0\0\x10\0AIFFCOMM", 16), "AIFF", "an"},
      {"AIFF-C", Bytes("FORM\0\0\x10\0AIFCFVER", 16), "AIFF-C", "an"},
      {"MP4 audio", Bytes("\0\0\0\x20" "ftypM4A \0\0\0\0", 16), "MP4/M4A", "an"},
      {"RIFF AVI", Bytes("RIFF\x10\0\0\0AVI ", 12), "RIFF/AVI", "a"},
      {"RIFF MIDI", Bytes("RIFF\x10\0\0\0RMID", 12), "RIFF/RMID", "a"},
      // Audio and what cannot be told from its start.
      {"RIFF WAVE", Bytes("RIFF\x10\0\0\0WAVE", 12), "", ""},
      {"RIFF too short to tell", Bytes("RIFF\x10\0\0\0", 8), "", ""},
      {"RIFF of no printable form", Bytes("RIFF\x10\0\0\0\x01\x02\x03\x04", 12), "", ""},
      {"RIFF of a blank form", Bytes("RIFF\x10\0\0\0    ", 12), "", ""},
      {"ID3 with no version byte", Bytes("ID3", 3), "", ""},
      {"ID3 with a version never written", Bytes("ID3\x41\0\0", 6), "", ""},
      {"lower-case signature", Bytes("oggs\0\0", 6), "", ""},
      {"signature not at the start", Bytes("\0\0OggS\0\0", 8), "", ""},
      {"shorter than a signature", Bytes("Ogg", 3), "", ""},
      {"empty", Bytes(), "", ""},
      // Raw PCM that starts like an MPEG frame sync: samples of -1, or 0xFBFF.
      {"raw samples of -1", Bytes("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12), "", ""},
      {"raw sample 0xFBFF", Bytes("\xFF\xFB\x90\x64\0\0\0\0\0\0\0\0", 12), "", ""},
      {"raw silence", Bytes(12, '\0'), "", ""},
      // One MPEG frame header alone is no MPEG audio: raw PCM has them by chance.
      {"one frame header, then silence", mpeg_frames("\xFF\xFB\x90\x00", 417, 1) + Bytes(500, '\0'), "", ""},
      {"the second header a byte early",
       mpeg_frames("\xFF\xFB\x90\x00", 416, 1) + mpeg_frames("\xFF\xFB\x90\x00", 417, 1), "", ""},
      {"the second header a byte late",
       mpeg_frames("\xFF\xFB\x90\x00", 418, 1) + mpeg_frames("\xFF\xFB\x90\x00", 417, 1), "", ""},
      {"the input ends inside the second header", mpeg_frames("\xFF\xFB\x90\x00", 417, 1) + "\xFF\xFB\x90", "",
       ""},
      {"a second header of another layer", mpeg_frame_then("\xFF\xFB\x90\x00", 417, "\xFF\xFD\x90\x00"), "", ""},
      {"a second header of another rate", mpeg_frame_then("\xFF\xFB\x90\x00", 417, "\xFF\xFB\x94\x00"), "", ""},
      {"a second header of another version", mpeg_frame_then("\xFF\xFB\x90\x00", 417, "\xFF\xF3\x90\x00"), "",
       ""},
      {"a second header of a reserved bitrate", mpeg_frame_then("\xFF\xFB\x90\x00", 417, "\xFF\xFB\xF0\x00"), "",
       ""},
      // Reserved and free fields: no length to find a second frame by, or
      // no header at all.
      {"free bitrate", mpeg_frames("\xFF\xFB\x00\x00", 417), "", ""},
      {"bitrate index 15", mpeg_frames("\xFF\xFB\xF0\x00", 417), "", ""},
      {"reserved version", mpeg_frames("\xFF\xEB\x90\x00", 417), "", ""},
      {"reserved layer", mpeg_frames("\xFF\xF9\x90\x00", 417), "", ""},
      {"reserved rate", mpeg_frames("\xFF\xFB\x9C\x00", 417), "", ""},
      {"reserved emphasis", mpeg_frames("\xFF\xFB\x90\x02", 417), "", ""},
      {"an IFF form other than AIFF", Bytes("FORM\0\0\x10\08SVXVHDR", 16), "", ""},
      {"ftyp not at byte 4", Bytes("ftypM4A \0\0\0\0", 12), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<CompressedFormat> format = compressed_format_of(c.head);
    if (*c.format == '\0') {
      EXPECT_FALSE(format.has_value()) << format->name;
      continue;
    }
    if (!format) {
      ADD_FAILURE() << "no format named";
      continue;
    }
    EXPECT_EQ(format->name, c.format);
    EXPECT_STREQ(format->article, c.article);
  }
}

// The refusal names the file as every message does and, for what a tool here
// decodes, a command that decodes it at the rate the run's advice names, with
// the type named ahead of the input (sox tells MP3 only by a file's
// extension), the names as a shell reads them back, and a copy's name that
// never is the input's.
TEST(CompressedFormatOf, RefusalNamesTheFileAndACommandThatDecodesIt) {
  const CompressedFormat vorbis{"Ogg Vorbis", "an", Decoder::kSox, "vorbis"};
  const CompressedFormat flac{"FLAC", "a", Decoder::kSox, "flac"};
  const CompressedFormat mp3{"MP3", "an", Decoder::kSox, "mp3", true};
  const CompressedFormat mp2{"MP2", "an", Decoder::kSox, "mp2", true};
  const CompressedFormat aiff{"AIFF", "an", Decoder::kSox, "aiff"};
  const CompressedFormat mp4{"MP4/M4A", "an"};
  const CompressedFormat opus{"Ogg Opus", "an", Decoder::kOpusdec};
  const CompressedFormat other_ogg{"Ogg", "an"};
  const CompressedFormat avi{"RIFF/AVI", "a"};
  const std::string decode = "decode it first, e.g. ";
  const std::string pcm = " -b 16 -e signed-integer -c 2 -r ";
  const std::string mp3_note = " (sox reads MP3 with Debian's libsox-fmt-mp3)";
  const std::string opus_note = " (opusdec comes with Debian's opus-tools)";
  const std::string form = "take its audio out as 16-bit stereo PCM first";
  const MultiplexParts none;
  const MultiplexParts rds{true, true};
  struct Case {
    const char* what;
    CompressedFormat format;
    std::string input_name;
    float rate_hz;
    MultiplexParts multiplex;
    std::string shown;   // the name as the sentence shows it
    std::string advice;  // after "not PCM; "
  };
  const Case cases[] = {
      {"a file", flac, "song.flac", 44100.0f, none, "song.flac",
       decode + "sox -G -t flac song.flac" + pcm + "44100 song.wav"},
      {"the rate in use", vorbis, "music/song.ogg", 192000.0f, none, "music/song.ogg",
       decode + "sox -G -t vorbis music/song.ogg" + pcm + "192000 music/song.wav"},
      {"standard input", vorbis, "-", 48000.0f, none, "<stdin>",
       decode + "sox -G -t vorbis -" + pcm + "48000 -t wav -"},
      {"MP3 from standard input", mp3, "-", 44100.0f, none, "<stdin>",
       decode + "sox -G -t mp3 -" + pcm + "44100 -t wav -" + mp3_note},
      {"MP3 named .wav", mp3, "track.wav", 44100.0f, none, "track.wav",
       decode + "sox -G -t mp3 track.wav" + pcm + "44100 track-2.wav" + mp3_note},
      {"Opus", opus, "talk.opus", 48000.0f, none, "talk.opus",
       decode + "opusdec --rate 48000 --force-stereo --force-wav talk.opus talk.wav" + opus_note},
      {"Opus from standard input", opus, "-", 44100.0f, none, "<stdin>",
       decode + "opusdec --rate 44100 --force-stereo --force-wav - -" + opus_note},
      // One rate a run: where the rate in use cannot carry the multiplex,
      // the decode is to the rate every other message of the run names.
      {"FM with RDS at a rate too low", vorbis, "song.ogg", 44100.0f, rds, "song.ogg",
       "decode it to 192000 Hz and use -r 192000, e.g. sox -G -t vorbis song.ogg" + pcm + "192000 song.wav"},
      {"FM with RDS, Opus at a rate too low", opus, "song.opus", 120000.0f, rds, "song.opus",
       "decode it to 192000 Hz and use -r 192000, e.g. opusdec --rate 192000 --force-stereo --force-wav song.opus "
       "song.wav" + opus_note},
      {"FM with RDS at a rate that carries it", flac, "song.flac", 120001.0f, rds, "song.flac",
       decode + "sox -G -t flac song.flac" + pcm + "120001 song.wav"},
      {"no extension, a point in a folder name", flac, "v1.2/take", 44100.0f, none, "v1.2/take",
       decode + "sox -G -t flac v1.2/take" + pcm + "44100 v1.2/take.wav"},
      {"blanks and quotes", vorbis, "My Song's \"Best\".ogg", 44100.0f, none, "My Song's \\x22Best\\x22.ogg",
       decode + "sox -G -t vorbis 'My Song'\\''s \"Best\".ogg'" + pcm + "44100 'My Song'\\''s \"Best\".wav'"},
      {"control bytes", vorbis, "a\x1b[2J\r.ogg", 44100.0f, none, "a\\x1B[2J\\x0D.ogg",
       decode + "sox -G -t vorbis --no-glob $'a\\x1B[2J\\x0D.ogg'" + pcm + "44100 --no-glob $'a\\x1B[2J\\x0D.wav'"},
      {"only an extension", vorbis, ".ogg", 44100.0f, none, ".ogg",
       decode + "sox -G -t vorbis .ogg" + pcm + "44100 .ogg.wav"},
      {"a leading dash", flac, "-live.flac", 44100.0f, none, "-live.flac",
       decode + "sox -G -t flac ./-live.flac" + pcm + "44100 ./-live.wav"},
      {"MP2", mp2, "news.mp2", 48000.0f, none, "news.mp2",
       decode + "sox -G -t mp2 news.mp2" + pcm + "48000 news.wav (sox reads MP2 with Debian's libsox-fmt-mp3)"},
      {"AIFF", aiff, "take.aif", 44100.0f, none, "take.aif",
       decode + "sox -G -t aiff take.aif" + pcm + "44100 take.wav"},
      // sox takes names for patterns: both of a command's names that hold a
      // character it matches get --no-glob; opusdec matches nothing.
      {"a bracket", mp3, "Interview [1].mp3", 44100.0f, none, "Interview [1].mp3",
       decode + "sox -G -t mp3 --no-glob 'Interview [1].mp3'" + pcm + "44100 --no-glob 'Interview [1].wav'" +
           mp3_note},
      {"braces", vorbis, "Take {1,2}.ogg", 44100.0f, none, "Take {1,2}.ogg",
       decode + "sox -G -t vorbis --no-glob 'Take {1,2}.ogg'" + pcm + "44100 --no-glob 'Take {1,2}.wav'"},
      {"a question mark and a star", flac, "Why?*.flac", 44100.0f, none, "Why?*.flac",
       decode + "sox -G -t flac --no-glob 'Why?*.flac'" + pcm + "44100 --no-glob 'Why?*.wav'"},
      {"a backslash", flac, "a\\b.flac", 44100.0f, none, "a\\x5Cb.flac",
       decode + "sox -G -t flac --no-glob 'a\\b.flac'" + pcm + "44100 --no-glob 'a\\b.wav'"},
      {"a tilde first", flac, "~take.flac", 44100.0f, none, "~take.flac",
       decode + "sox -G -t flac --no-glob '~take.flac'" + pcm + "44100 --no-glob '~take.wav'"},
      {"a tilde further on", flac, "a~b.flac", 44100.0f, none, "a~b.flac",
       decode + "sox -G -t flac 'a~b.flac'" + pcm + "44100 'a~b.wav'"},
      {"a pattern from standard input", flac, "-", 44100.0f, none, "<stdin>",
       decode + "sox -G -t flac -" + pcm + "44100 -t wav -"},
      {"Opus with a bracket", opus, "Mix [2019].opus", 48000.0f, none, "Mix [2019].opus",
       decode + "opusdec --rate 48000 --force-stereo --force-wav 'Mix [2019].opus' 'Mix [2019].wav'" + opus_note},
      {"an Ogg codec no tool here decodes", other_ogg, "a.ogg", 44100.0f, none, "a.ogg", form},
      {"MP4", mp4, "song.m4a", 44100.0f, none, "song.m4a", form},
      {"a form sox does not read", avi, "clip.avi", 44100.0f, none, "clip.avi", form},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Console console;
    report_compressed_input(c.format, RateAdvice{c.rate_hz, c.multiplex, c.input_name}, console.stream());
    EXPECT_EQ(console.text(), "Error: " + c.shown + " is " + c.format.article + " " + c.format.name +
                                  " file, not PCM; " + c.advice + "\n");
  }
}

}  // namespace
}  // namespace orvalis
