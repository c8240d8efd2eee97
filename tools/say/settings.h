// The settings of one run: section [say] of say.ini, then the SAY_* environment, then the
// command line, each over the one before.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace say {

enum class Output { Auto, Audio, Wav };

inline constexpr int kDefaultKeepWavFiles = 100;
inline constexpr int kMaxKeepWavFiles = 100000;
inline constexpr int kMaxChimeGapMs = 10000;

struct Settings {
    std::string voice = "cs";
    int rate = 0;          // words per minute; 0 keeps espeak-ng's own default
    int volume = 100;      // espeak-ng's amplitude, 0 to 200
    int pitch = -1;        // 0 to 100; -1 keeps espeak-ng's own default
    std::string wav_dir;   // empty: $TMPDIR/vocator-say
    Output output = Output::Auto;
    int keep_wav_files = kDefaultKeepWavFiles;
    std::string chime;     // empty: none; "builtin": our gong; else a WAV file
    int chime_gap_ms = 300;
    std::string device;    // an ALSA device we play on ourselves; empty: espeak-ng's own output
    std::string history;   // the CSV file of announcements; empty: none
};

// One setting as found somewhere; origin names that place for error messages.
struct Setting {
    std::string key;  // the lower-case ini key, e.g. voice or chimegap
    std::string value;
    std::string origin;
};

// SAY_INI, else say.ini beside this executable.
std::string ini_file_path();

// Reads say.ini and the environment and applies the options over them; throws Failure with
// the place of a bad value.
Settings read_settings(const std::vector<Setting>& options);

std::string lowercase(std::string_view text);
std::string_view trim(std::string_view text);

}  // namespace say
