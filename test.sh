#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: once in Release, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; in between the fuzz targets run
# briefly over their corpora. The ThreadSanitizer run of the threaded code is
# tools/tsan.sh, kept apart to hold this script inside two-core CI time.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
"$root/tools/install_deps.sh"

"$root/tools/build.sh" build -DCMAKE_BUILD_TYPE=Release
echo "== release build ==" >&2
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

# Every fuzz target replays its corpus and fuzzes for 5 s (clang, ASan, UBSan;
# under a minute on two cores from a fresh clone, 36 to 39 s on the development
# machine, most of it building the targets at -O0): a reader that fails on a
# known input fails here.
# The targets run side by side, one a core (up to three): each still fuzzes
# for its 5 s on a core of its own.
echo "== fuzz targets ==" >&2
FUZZ_JOBS=$((jobs < 3 ? jobs : 3)) "$root/tools/fuzz.sh" --ci

# The sanitizer tree is compiled at -O1 without debug information (the Sanitize
# build type): at -O2 -g its compilation took most of a CI run. Its test
# programs link the release tree's test objects (the test code goes
# uninstrumented either way) around its own instrumented libraries and run its
# own instrumented program.
"$root/tools/build.sh" build-asan -DCMAKE_BUILD_TYPE=Sanitize -DORVALIS_SANITIZE=ON -DORVALIS_BUILD_BENCH=OFF \
  -DORVALIS_TEST_OBJECTS_FROM="$root/build"
echo "== sanitizer build ==" >&2
# The runs of the whole program on long synthetic programmes (the R128 passes
# to their target among them), the loudness meter's comparison over the long
# reference sequences, the RDS bit clock's hour of samples, the BS412 minute
# window, the FFT-order sweep (some two hundred engines, each planning from an
# empty table), the value-set presets applied over a changed registry (two
# hundred and fifty engines), the worker pool's two hundred start-stop rounds, the sweep of
# every float setting and curve point far outside its range (its lean form,
# SettingExtremesLean, runs here), every preset and every
# direct-write body run whole, every preset's sound fingerprint, the program
# runs that warn about headers and
# rates, the whole-program runs that must read the clock within one second
# (one core against the pipeline, every stage on; the engine's own pipeline
# tests run here; and an interrupted live run against the run on its input
# cut at the same sample), and the longest
# engine runs and one-core-against-all comparisons of the level, limiting,
# clipping and multiplex stages are left to the Release build: under the
# sanitizers they take minutes and check nothing that the shorter engine,
# stage, contract and allocation tests do not run there already. So are the
# slowest of the rest whose every line of src/ the others reach under the
# sanitizers too, with inputs of no other kind (measured with a coverage
# build: the feeds' fed-or-resting comparisons, the treble-chain and stage
# switch sweeps, the one-core/all-cores and bytes-kept comparisons, the
# program's refusals of files and names and its settings-file round trips,
# the web server's idle time-out); the offered resample and decode commands
# run by the tools they name on real files of every format and on names sox
# takes for patterns beside the files they match (what sox and
# opusdec do with the program's words; the hostile names run through the
# sanitized program and the shells, on the same lines); and the
# browser's clicking through every
# switch and page, whose requests the page test, the web tests and the
# request corpus send the sanitized server as well. Tests of hostile or
# out-of-range values stay: there the values, not the lines, are the point.
#
# Every engine allocates some hundred megabytes for the worst case, most of it
# never touched, and the sanitizer runtime marks the shadow of each large block
# at allocation and at release. Two runtime options keep it from handing shadow
# pages back to the system only to fault them in again for the next engine:
# shadow ranges up to 4 MB are cleared in place rather than remapped (a remap
# is a system call and a cross-core TLB flush for every thread), and freed
# small blocks are not returned to the system on a timer. Neither changes what
# is detected; they took over a third off the system time of the engine and
# program tests.
ASAN_OPTIONS=detect_leaks=1:clear_shadow_mmap_threshold=4194304:allocator_release_to_os_interval_ms=-1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  GTEST_FILTER='-*EngineRun*.*:*PresetFingerprint*.*:R128Program.*:LoudnessMeterTest.AgreesWithAnIndependentMeter*:RdsEncoderTest.BitClockKeepsTimeOverAnHour:FftOrdersTest.*:FmMultiplexTest.AnFmStationGivesTheSameBytesOnOneCoreAndOnAll:AgcStagesTest.AgcLeavesQuietToneAndBringsLoudToneDown:ChainTrebleStagesTest.TrebleLimitersCutLoudTrebleOnly:ProgramRun.LimitersKeepTheOutputAsLongAsTheInput:SettingsFileRun.EachStageSwitchedOnByASettingsFileChangesTheAudio:SettingsFileRun.NumbersUseAPointUnderACommaLocale:R128Passes.ReachTheTargetOverTheTemporaryFile:Bs412LimiterTest.GainFollowsTheMinuteAndRestartsWithANewRate:WorkerPoolTest.StopRightAfterStartEndsAllWorkersWithOneDoneEach:FmMultiplexTest.EachRateCarriesWhatItsBandHolds:CompositeClipperEngineTest.OneCoreAndAllCoresGiveTheSameBytesAcrossASettingsChange:CompositeClipperEngineTest.MaskOptionBringsTheRfSpectrumTowardsItsMask:CompositeClipperEngineTest.ChannelCoresLeaveRoomForPilotAndRds:RdsProgramRun.*:*SettingExtremes.*:DirectPresetsSound.*:PresetRun.EveryPresetResolvesAppliesAndExportsCompletely:ProgramRun.FmMultiplexAtARateTooLowForItIsWarnedAboutOnce:ProgramRun.AWaveHeaderThatDisagreesWithWhatIsProcessedIsNamedOnce:PipelineRun.AFileRunThatPipelinesWritesTheBytesOfOneCore:EngineRingFeedsTest.TheAudioIsTheSameWhetherTheRingsAreFedOrRest:EngineRingFeedsTest.AfterARestTheFeedsShowWhatTheyWouldHaveShown:ChainTrebleStagesTest.EverySwitchOnKeepsTheOutputFiniteAndBounded:ChainTrebleStagesTest.FilterStagesShapeTheOutputAsSet:ChainTrebleStagesTest.BassBoostClipLevelFollowsTheBassBandsMaxima:ChainTrebleStagesTest.EqualiserFeedsTheOlderMultibandCompressor:EngineTest.EngineModeInputGainAndPostAmplifierScaleTheOutput:AgcStagesTest.PhaseEqualiserBesideTheAgcFeedsOnlyTheReference:CompositeClipperEngineTest.LoudProgrammeKeepsTheMultiplexWithinFullModulationWithPilotAndRds:TestToneEngineTest.DormantTonesKeepTheOutputBytes:PipelineUseTest.OnlyChainsWhoseCostTheGroupsShareRunPipelined:ClipEngineTest.BassProtectionKeepsTheBassFromModulatingTheMids:ProgramRun.CompressedInputIsRefusedWithNothingWritten:ProgramRun.DirectoryAsInputIsAReadError:ProgramRun.ExportNamingTheInputOrOutputIsRefusedBeforeAnythingIsWritten:ProgramRun.InputAndOutputThroughStandardStreamsAreRefusedWhenTheSameFile:ProgramRun.SettingsFilesAreLoadedFromTheNamedOrTheDefaultFile:SettingsFileRun.ANamedFileThatIsNoSettingsFileStopsTheRun:SettingsFileRun.SettingsFilesThatAreNoRegularFilesAreNotRead:SettingsFileRun.ExportsAndLoadsBackByteForByte:SettingsFileRun.TheDefaultSettingsFileIsReadFromTheProfileFolder:ValueSetExport.APresetsStatedValuesReachTheExportedSettings:PresetRun.APresetIsAppliedTheSameEachTimeAndASettingsFileBesideItIsIgnored:WebServerSockets.ASilentClientIsDroppedAfterTheTimeOut:OfferedCommands.ResamplingMakesAnInputTheRunTakes:OfferedCommands.DecodingMakesAnInputTheRunTakesForEveryFormat:OfferedCommands.NamesThatArePatternsToSoxOpenOnlyTheNamedFiles:OfferedCommands.ConvertingMakesAnInputTheRunTakesForEveryRefusedWaveForm:OfferedCommands.ACafOfACodecSoxDoesNotReadGetsNoCommand:ProgramRun.AWaveOfOtherSamplesThanSixteenBitStereoPcmIsRefusedWithNothingWritten:InterruptRun.AnInterruptedOutputEqualsTheRunOnTheInputCutThere:DispatchedValueSetsOverAChangedRegistry.*' \
  ctest --test-dir "$root/build-asan" --output-on-failure -j "$jobs" -E '^web_switches_in_browser$'
