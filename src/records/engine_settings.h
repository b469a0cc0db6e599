// The engine's settings block: every engine value that a parameter is bound to,
// the engine's own configuration values and the settings records of the stages.
//
// One instance lives as long as the engine. The member initialisers are the
// engine's construction state (what a run without settings file or preset
// starts from); reset_global_defaults() restores the global switches before a
// preset is applied. Values bound to a parameter are named by the parameter's
// key (with the parameter number appended where one key serves several
// numbers); the registry binds each entry to its field by pointer-to-member.
//
// Threads: the registry binding writes it on the main thread while no block
// runs; the block thread reads it between and during blocks. Records are held
// inline; stages receive pointers to their record.
#pragma once

#include <cstdint>

#include "records/agc_settings.h"
#include "records/band_settings.h"
#include "records/bass_settings.h"
#include "records/bs412_settings.h"
#include "records/clip_settings.h"
#include "records/curve_block.h"
#include "records/curve_filter_settings.h"
#include "records/declipper_settings.h"
#include "records/filter_stage_settings.h"
#include "records/final_limiter_settings.h"
#include "records/fm_hiss_settings.h"
#include "records/multiband_compressor_settings.h"
#include "records/mpx_settings.h"
#include "records/multiband_settings.h"
#include "records/noise_gate_settings.h"
#include "records/rds_settings.h"
#include "records/singleband_settings.h"
#include "records/stereo_image_settings.h"
#include "records/tone_settings.h"
#include "records/fft_filter_settings.h"

namespace orvalis {

inline constexpr int kEngineTextSize = 256;  // bytes of every engine text buffer, terminator included

struct EngineSettings {
  // ---- Processing switches (reset before every preset) ---------------------
  std::uint8_t StEnable = 1;   // stereo processing section
  std::uint8_t StAzimEn = 0;   // azimuth correction
  std::uint8_t StImagEn = 0;   // stereo image
  std::uint8_t StBoosEn = 0;   // stereo boost
  std::uint8_t StImDiff = 0;   // stereo image: output only the difference
  std::uint8_t StAzFake = 0;   // channel delay ("fake stereo")
  std::uint8_t AgEnable = 0;   // AGC
  std::uint8_t PACEnab = 0;    // Post Agc Compressor
  std::uint8_t PACDiff = 0;
  std::uint8_t MbEnable = 0;   // older multiband compressor
  std::uint8_t MbDiff = 0;
  std::uint8_t MbLinkAt = 0;   // linked band attack speeds (registry side)
  std::uint8_t MbLinkDc = 0;   // linked band decay speeds (registry side)
  std::uint8_t EqOn = 0;       // graphic equaliser
  std::uint8_t PhEqOn = 0;     // phase equaliser
  std::uint8_t Mb3Enab = 0;    // Vuviviror Evazivodiv 3 (parameter 828)
  std::uint8_t Mb3Enab2176 = 0;  // Vudadud Ovevorad
  std::uint8_t Mb3Enab2177 = 0;  // Vudadud Ovevorad: output only the difference
  std::uint8_t SiEnab = 0;     // classic single-band compressor
  std::uint8_t SiDiff = 0;
  std::uint8_t SiAgc = 0;      // classic single-band compressor in RMS (AGC) style
  std::uint8_t Si2Enab = 0;    // Singleband Compressor 2
  std::uint8_t Si2Diff = 0;
  std::uint8_t NoisEnab = 0;   // noise gate
  std::uint8_t NoisDiff = 0;
  std::uint8_t BpEnable = 0;   // output band-pass filter
  std::uint8_t BbLowPre = 1;   // low-pass before processing
  std::uint8_t BpPost407 = 1;  // post filter (at block orders above 10)
  std::uint8_t BpPost408 = 1;  // post filter artifact switch
  std::int32_t BpPlMode = 0;   // high-pass linearity: 0 automatic, 1 always phase-linear, 2 never
  std::uint8_t FmPreOn = 0;    // FM pre-emphasis
  std::uint8_t FmHiEnab = 0;   // FM hiss filter
  std::uint8_t FmHiDiff = 0;
  std::uint8_t BbEnable = 0;   // bass boost
  std::uint8_t PrEnable = 0;   // phase rotator
  std::uint8_t PrEarly = 0;    // phase rotator at the start of processing
  std::uint8_t AbEnab = 0;     // low-band AGC
  std::uint8_t DcEnable = 0;   // declipper
  std::uint8_t HaEnab = 0;     // hard limit output
  std::uint8_t LdBsPrEn = 0;   // (deprecated) bass protection
  std::uint8_t FmEnab = 0;     // FM processing / composite output
  std::uint8_t LoEnab = 0;     // lossy-compression pre-emphasis
  float LoTime = 15.0f;        // its emphasis time, us
  std::uint8_t LdEnab = 0;     // Dorededi Zededod
  std::uint8_t LdBsDc = 0;     // forced DC removal after the Dorededi Zededod
  std::uint8_t OvEnab = 0;     // oversampled limiting and clipping
  std::uint8_t AmAsymOn = 0;   // AM asymmetry
  std::uint8_t AmAsymDr = 0;   // AM asymmetry direction: 0 top, 1 bottom
  float AmAsymSt = 1.25f;      // AM asymmetry strength, factor
  std::uint8_t GlobByps = 0;   // bypass
  float MainPreA = 1.0f;       // input gain, linear
  float MainPosA = 1.0f;       // post amplifier, linear
  std::uint8_t MainPosL = 1;   // limit the post amplifier to 1
  float LdVal = 0.0f;          // clipper drive minus 1
  float LdValCom = 1.0f;       // clipper drive factor while the composite clipper runs
  float NoisLevl = 1.0f;       // noise gate total level, linear
  // Noise gate relative band levels, linear: index = band number, 1..7, as in the
  // noise gate record (`NoisLvl%d`, #218..224 = 217 + band); index 0 has no parameter.
  float NoisLvl[8] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

  // ---- FM transmitter, MPX and SCA (reset only with the full reset) -------
  std::uint8_t FmEncSte = 0;   // stereo encoding (pilot and subcarrier)
  std::uint8_t FmEncRds = 0;   // RDS encoding
  std::uint8_t FmPreOut = 0;   // output pre-emphasised
  std::uint8_t COMPOS = 0;     // composite clipper selected
  float FmPilVol = 9.0f;       // pilot level, percent of the composite
  float FmRdsVol = 4.5f;       // RDS level, percent of the composite
  float LdVarnLv = 0.91f;      // mask output level
  // Reset with or without the full reset:
  std::int32_t FmMpxOv = 2;    // MPX oversampling mode
  float FmOverdr = 1.0f;       // FM overdrive, factor
  std::uint8_t LdVarno = 0;    // ITU-R SM.1268 mask
  std::uint8_t B412On = 0;     // BS412 limiter
  std::uint8_t GlobPolE = 0;   // poll a file for settings

  // ---- Block, rate and mode (construction only) ----------------------------
  std::int32_t GlobLate = 12;    // block order: 2^12 = 4096 samples
  float GlobQual = 1.0f;         // quality: overlap = 8 * floor(N/16 * GlobQual)
  std::uint8_t GlobMCor = 1;     // multicore processing allowed by the user

  // ---- Configuration (windowed and web editions) ---------------------------
  std::int32_t WebPort = 8080;
  std::uint8_t WebEnab = 0;
  std::uint8_t WebSmall = 0;
  std::int32_t ScSync = 1;
  std::int32_t PresAct = -1;
  std::uint8_t HACK_Dua = 0;
  std::int32_t LANGUAGE = 0;            // interface-language choice key
  std::int32_t GlobWPX = -1000;
  std::int32_t GlobWPY = -1000;
  std::int32_t GlobWPWi = -1000;
  std::int32_t GlobWPHi = -1000;
  std::uint8_t GlobWPMx = 0;
  std::uint8_t GlobFull = 0;
  std::uint8_t GlobWLoL = 0;  // don't-show-again switches of the message boxes
  std::uint8_t GlobWFmQ = 0;
  std::uint8_t GlobWFmS = 0;
  std::uint8_t GlobW412 = 0;
  std::uint8_t GlobMBRS = 0;
  std::uint8_t GlobNDRS = 0;
  std::uint8_t GlobWClo = 0;
  std::uint8_t GlobWMul = 0;
  std::uint8_t GlobWCom = 0;
  std::uint8_t GlobIcon = 0;
  std::uint8_t GlobWinE = 0;
  std::uint8_t GlobDWav = 0;
  std::uint8_t VwRf = 0;        // RF spectrum view
  float GlobWinT = 1.0f;
  float GlobDSyT = 0.0f;        // display delay for the host's output latency, seconds
  std::uint8_t GlobDSyF = 1;
  std::uint8_t GlobDGho = 1;
  float GlobRefr = 1.0f;        // display refresh speed factor
  std::int32_t MODE = 1;        // operating mode
  // Recent files: index i = file number - 1 (0..19), as the keys `PresF%03d` with
  // i + 1 and the parameter numbers 2812 + i count them.
  char PresF[20][kEngineTextSize] = {};
  char GlobPolF[kEngineTextSize] = {};  // polled settings file

  // ---- Settings records ------------------------------------------------------
  HighpassOrderSettings highpass_order;
  NoiseGateSettings noise_gate;
  AgcSettings agc;
  StereoImageSettings stereo_image_a;
  CurveFilterSettings preemphasis;       // `FmPreTm` is its emphasis_choice
  MultibandCompressorSettings multiband_compressor;
  FftFilterSettings output_filter;       // `BpLowFrq` is lowpass_hz, `BpHigFrq` highpass_hz
  PhaseRotatorSettings phase_rotator;
  SinglebandCompressorSettings singleband_peak;
  ChannelDelaySettings channel_delay;
  SinglebandAgcSettings singleband_rms;
  FmHissSettings fm_hiss;
  DeesserLimitSettings deesser_limit;
  DeesserSlopeSettings deesser_slope;
  LowBandAgcSettings bass_agc;
  LowLatencySettings low_latency;        // phase rotator look-ahead and look-back
  DeclipperSettings declipper;
  ClipSettings extra_loudness;
  FinalLimiterSettings final_limiter;
  BassBoostSettings bass_boost;
  Bs412Settings bs412;
  BassProtectionSettings bass_protection;
  StereoBoostReverbSettings stereo_boost_reverb;
  BandSettings post_agc_band = band_construction_defaults(kBandKindPostAgc);
  BandSettings singleband2_band = band_construction_defaults(kBandKindSingleband2);
  MultibandSettings mb3 = MultibandSettings::create(false);  // Vuviviror Evazivodiv 3
  CurveBlock EqPeq = make_curve_block(9, 1, 0, 1);     // graphic equaliser curve
  CurveBlock PhEqPeq = make_curve_block(10, 0, 1, 1);  // phase equaliser curve
  MultibandSettings nd = MultibandSettings::create(true);  // Vudadud Ovevorad
  RdsSettings rds;                       // the RDS encoder's station data
  MpxSettings mpx;                       // the MPX encoder's sideband and multipath options

  // ---- Values no parameter is bound to -----------------------------------------
  // The engine derives or writes these itself (construction, the resets, the
  // reconfiguration, the chain, the start-up environment, the R128 passes). They
  // sit apart so that no registry row can bind one of them.
  struct Derived {
    // Chain switches, off after every reset.
    std::uint8_t lookahead_mode = 0;     // look-ahead mode of the final limiter (never set)

    // SCA generator and output path (reset only with the full reset).
    std::uint8_t sca1_enabled = 0;   // 67 kHz subcarrier
    std::uint8_t sca2_enabled = 0;   // 92 kHz subcarrier
    float sca1_volume = 10.0f;       // percent of the composite
    float sca2_volume = 10.0f;       // percent of the composite
    float sca_lowpass_hz = 7000.0f;  // SCA input low-pass
    // The main output path's extra mode: its test tones and the test-signal
    // stage's spectral copy may work. Nothing in this program sets it.
    std::uint8_t output_path_mode = 0;
    float monitor_ring_scale = 0.707f;  // factor on samples written into the monitor rings

    // Block, rate and mode (construction; the R128 passes set the mode and gain).
    std::int32_t channel_count = 2;
    std::int32_t sample_rate_hz = 44100;
    float sample_rate = 44100.0f;  // Hz
    std::int32_t engine_mode = 3;  // 3 normal, 1 R128 measuring pass, 2 further R128 pass
    float r128_gain = 1.0f;        // linear gain of the further R128 passes
    std::uint8_t multicore_allowed = 0;  // the environment allows several cores (set at start-up)

    // Front-end state.
    std::int32_t interface_language = 0;  // key of the language last applied; 0 = built-in texts
    char language_folder[kEngineTextSize] = {};
    char web_skin_prefix[kEngineTextSize] = {};
    std::uint8_t sound_card_selection[3] = {};
    // Set by the web interface's layout refresh: every RDS group builder is to
    // take the first builder's flags and alternative frequencies again. The
    // engine does it between blocks (Engine::apply_settings) and clears it.
    std::uint8_t rds_builders_restore = 0;

    // Records the engine fills itself.
    // Second stereo image stage: the reconfiguration copies record A into it when
    // the image moves behind the stereo boost.
    StereoImageSettings stereo_image_b;
    // The chain's second output filter; the reconfiguration sets its low-pass from
    // `BpLowFrq`.
    FftFilterSettings second_output_filter;
    CurveFilterSettings preemphasis_twin;  // the chain copies `FmPreTm` into it
    ToneSettings test_tones;               // kept at its construction values by this program
    // Records handed to the three SCA filters (input low-pass and the two band-passes).
    FftFilterSettings sca_lowpass_filter;
    FftFilterSettings sca_band_1_filter;
    FftFilterSettings sca_band_2_filter;
    std::uint8_t spare_record = 0;  // handed to the output combiner, read by nobody
  };
  Derived derived;
};

// Writes the global switch and level defaults. With `full` (engine construction)
// also the FM transmitter, MPX and SCA configuration; without it (before every
// built-in preset) those stay as they are, so a preset never changes the
// transmitter set-up. `FmMpxOv`, `FmOverdr`, `LdVarno`, `B412On` and `GlobPolE`
// are reset either way.
void reset_global_defaults(EngineSettings& settings, bool full);

}  // namespace orvalis
