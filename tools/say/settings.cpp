/*
 * Builds the Settings of one run from three layers applied in order: the [say] section of the ini
 * file, the SAY_* variables, then the command-line options. Each layer overrides the keys it sets.
 * Every value passes through apply(), which checks it and throws a usage Failure naming where the
 * value came from. The ini file is SAY_INI, else say.ini beside the executable. Its folder anchors
 * relative chime and history paths and the default history file.
 */
#include "settings.h"

#include "failure.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <utility>

namespace say {

namespace {

// The ini keys, the environment variables over them, and the words of the warning line.
constexpr std::pair<const char*, const char*> kKeys[] = {
    {"voice", "SAY_VOICE"},   {"rate", "SAY_RATE"},           {"volume", "SAY_VOLUME"},
    {"pitch", "SAY_PITCH"},   {"wavdir", "SAY_WAV_DIR"},      {"output", "SAY_OUTPUT"},
    {"keepwavfiles", "SAY_KEEP_WAV_FILES"},                   {"chime", "SAY_CHIME"},
    {"chimegap", "SAY_CHIME_GAP"},                            {"device", "SAY_DEVICE"},
    {"history", "SAY_HISTORY"}};
constexpr const char* kKeyNames = "Voice, Rate, Volume, Pitch, WavDir, Output, KeepWavFiles, Chime, ChimeGap, Device or History";

// Accepts only a whole decimal integer within low to high. "12x" fails on its trailing character,
// and a leading "+" is rejected by from_chars.
std::optional<int> number_in(const std::string& value, int low, int high) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc{} || end != value.data() + value.size() || number < low || number > high) return std::nullopt;
    return number;
}

// SAY_RATE=500 gives: rate "500" in SAY_RATE is not a number of words per minute from 80 to 450.
int checked_number(const Setting& setting, const char* name, int low, int high, const char* unit = "") {
    if (const std::optional<int> number = number_in(setting.value, low, high)) return *number;
    throw Failure{kExitUsage, std::string(name) + " \"" + setting.value + "\" in " + setting.origin + " is not a number" +
                                  unit + " from " + std::to_string(low) + " to " + std::to_string(high)};
}

// Every setting is checked here, whichever source it came from, so that a bad value is
// reported together with the place it was found.
void apply(Settings& settings, const Setting& setting) {
    const std::string& key = setting.key;
    const std::string& value = setting.value;
    // Empty switches these off; for the others an empty value leaves the setting as it was.
    if (key == "chime") settings.chime = value;
    else if (key == "device") settings.device = value;
    else if (key == "history") settings.history = value;
    // Chime, device and history are already stored whatever their value, so they end here. For
    // every other key, an empty value keeps what an earlier layer set.
    if (value.empty() || key == "chime" || key == "device" || key == "history") return;
    // A key that matches no branch changes nothing.
    if (key == "voice") settings.voice = value;
    else if (key == "rate") settings.rate = checked_number(setting, "rate", 80, 450, " of words per minute");
    else if (key == "volume") settings.volume = checked_number(setting, "Volume", 0, 200);
    else if (key == "pitch") settings.pitch = checked_number(setting, "Pitch", 0, 100);
    else if (key == "chimegap") settings.chime_gap_ms = checked_number(setting, "ChimeGap", 0, kMaxChimeGapMs, " of ms");
    else if (key == "keepwavfiles") settings.keep_wav_files = checked_number(setting, "KeepWavFiles", 1, kMaxKeepWavFiles);
    else if (key == "wavdir") settings.wav_dir = value;
    else if (key == "output") {
        // Case is ignored: WAV and Wav also select wav.
        const std::string mode = lowercase(value);
        if (mode == "auto") settings.output = Output::Auto;
        else if (mode == "audio") settings.output = Output::Audio;
        else if (mode == "wav") settings.output = Output::Wav;
        else throw Failure{kExitUsage, "output \"" + value + "\" in " + setting.origin + " must be auto, audio or wav"};
    }
}

bool is_key(const std::string& key) {
    for (const auto& [name, variable] : kKeys)
        if (key == name) return true;
    return false;
}

std::string own_directory() {
    // argv[0] is "@" when Vocator starts us, so ask the kernel where we are.
    std::string path(4096, '\0');
    // readlink adds no NUL and cuts long paths without saying so. A result that fills the whole
    // buffer therefore counts as failure, and an empty folder means no default ini file.
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return {};
    path.resize(static_cast<std::size_t>(length));
    // Keeps what lies before the last slash: /opt/say/say gives /opt/say.
    return path.substr(0, path.rfind('/'));
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    // "say.ini" gives ".", "/say.ini" gives "/", and "conf/say.ini" gives "conf".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file named in say.ini lies beside it unless its path says otherwise.
std::string beside_ini(const std::string& key, const std::string& value, const std::string& ini_folder) {
    // builtin, in any case, names the generated gong and not a file, so it gets no prefix.
    // Absolute and empty values stay as given. Chime = gong.wav in /etc/say/say.ini becomes
    // /etc/say/gong.wav.
    const bool is_file = (key == "chime" && lowercase(value) != "builtin") || key == "history";
    if (!is_file || value.empty() || value.front() == '/') return value;
    return ini_folder + "/" + value;
}

// Section [say] of a small ini file: names are case-insensitive, ";" starts a comment at the
// start of a line or after a blank. A missing file is fine: it is optional.
void read_ini(Settings& settings, const std::string& path) {
    std::ifstream file(path);
    std::string line;
    bool in_say_section = false;
    for (int number = 1; std::getline(file, line); ++number) {
        if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // editors' BOM
        for (std::size_t i = 0; i < line.size(); ++i)
            if (line[i] == ';' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line.resize(i);
                break;
            }
        const std::string_view text = trim(line);
        const std::string origin = path + " line " + std::to_string(number);
        if (text.empty()) continue;
        // Any section header decides whether the following lines are read. Only [say] counts, in
        // any case and with blanks inside the brackets.
        if (text.front() == '[' && text.back() == ']') {
            in_say_section = lowercase(trim(text.substr(1, text.size() - 2))) == "say";
            continue;
        }
        if (!in_say_section) continue;
        const auto equals = text.find('=');
        const std::string key = lowercase(trim(text.substr(0, equals)));
        // A line without "=", or with an unknown key, costs a warning and is skipped. A bad value
        // for a known key throws from apply() instead.
        if (equals == std::string_view::npos || !is_key(key)) {
            std::fprintf(stderr, "say: ignoring %s: not %s = value\n", origin.c_str(), kKeyNames);
            continue;
        }
        const std::string value(trim(text.substr(equals + 1)));
        apply(settings, {key, beside_ini(key, value, folder_of(path)), origin});
    }
}

// Only variables that exist are applied. A variable set to an empty string still reaches apply()
// and so switches chime, device or history off.
void read_environment(Settings& settings) {
    for (const auto& [key, variable] : kKeys)
        if (const char* value = std::getenv(variable)) apply(settings, {key, value, variable});
}

}  // namespace

// Only ASCII letters change; the bytes of multi-byte UTF-8 characters pass through as they are.
std::string lowercase(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Returns a view into the argument, so it must not outlive the string it came from. All-blank text
// gives an empty view.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string ini_file_path() {
    // A SAY_INI that is set but empty counts as unset.
    if (const char* named = std::getenv("SAY_INI"); named != nullptr && *named != '\0') return named;
    const std::string dir = own_directory();
    return dir.empty() ? std::string() : dir + "/say.ini";
}

Settings read_settings(const std::vector<Setting>& options) {
    Settings settings;
    const std::string ini = ini_file_path();
    if (!ini.empty()) {
        // Set before the ini is read, so that a History key there, even an empty one, can replace
        // it. Without an ini path there is no default history.
        settings.history = folder_of(ini) + "/announcements.csv";
        read_ini(settings, ini);
    }
    read_environment(settings);
    for (const Setting& option : options) apply(settings, option);
    return settings;
}

}  // namespace say
