// say: speaks one text with espeak-ng, on the sound device or into a WAV file.
//
// Vocator starts us with argv[0] = "@", the whole message as argv[1] in its code page (named by
// SAY_CODEPAGE), no options, standard input closed, and it reads our standard output until we
// close it. Settings then come from the SAY_* environment variables and from say.ini.

#include "alsa_output.h"
#include "chime.h"
#include "espeak.h"
#include "failure.h"
#include "history.h"
#include "settings.h"
#include "wav.h"
#include "wav_folder.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef SAY_VERSION
#define SAY_VERSION "unknown"
#endif

namespace {

using namespace say;

constexpr std::size_t kMaxStdinBytes = std::size_t{1} << 20;

constexpr const char* kUsage =
    "Usage: say [OPTION]... TEXT...\n"
    "Speaks TEXT with espeak-ng, on the sound device or into a WAV file.\n"
    "With no TEXT and standard input not a terminal, reads the text from standard input.\n"
    "\n"
    "  --voice=NAME      espeak-ng voice, e.g. cs or en (default cs; see --list-voices)\n"
    "  --rate=WPM        speed in words per minute, 80 to 450\n"
    "  --volume=N        loudness, 0 to 200 (default 100)\n"
    "  --pitch=N         pitch, 0 to 100 (default espeak-ng's, 50)\n"
    "  --chime=FILE      a WAV file played before the text, or builtin for our gong\n"
    "  --chime-gap=MS    silence between chime and text (default 300)\n"
    "  --device=NAME     play on this ALSA device ourselves, e.g. default or\n"
    "                    plughw:CARD=PCH,DEV=0 (see --list-devices)\n"
    "  --history=FILE    the CSV file of announcements (empty: none)\n"
    "  --wav-dir=DIR     folder for WAV files (default $TMPDIR/vocator-say); only the newest\n"
    "                    KeepWavFiles (default 100) of ours are kept there\n"
    "  --wav             always write a WAV file, do not try the sound device\n"
    "  --list-voices     list the espeak-ng voices and end\n"
    "  --list-devices    list the ALSA playback devices and end\n"
    "  --help            show this help\n"
    "  --version         show the version\n"
    "  --                end of options\n"
    "\n"
    "Settings also come from the environment: SAY_VOICE, SAY_RATE, SAY_VOLUME, SAY_PITCH,\n"
    "SAY_CHIME, SAY_CHIME_GAP, SAY_DEVICE, SAY_HISTORY, SAY_WAV_DIR, SAY_OUTPUT (auto, audio,\n"
    "wav), SAY_KEEP_WAV_FILES; and from section [say] of say.ini (Voice, Rate, Volume, Pitch,\n"
    "Chime, ChimeGap, Device, History, WavDir, Output, KeepWavFiles). SAY_INI names the ini\n"
    "file, else it is say.ini beside this program. The command line wins over the\n"
    "environment, the environment over say.ini. Chime, Device and History are off when set\n"
    "empty; relative paths in say.ini are taken from its folder. The history is\n"
    "announcements.csv beside say.ini unless History or SAY_HISTORY says otherwise.\n"
    "Without Device and Chime, espeak-ng plays on its own; with a chime and no Device, on\n"
    "ALSA's default. A device that fails (busy past 3 s, missing) gives a WAV file instead.\n"
    "The text is in the code page SAY_CODEPAGE names (Vocator sets it), else in the locale's.\n"
    "\n"
    "Exit status: 0 done, 2 usage or setting error, 3 espeak-ng, voice or device failure,\n"
    "4 WAV write failure.\n";

struct Request {
    enum class Action { Speak, Help, Version, ListVoices, ListDevices } action = Action::Speak;
    std::vector<Setting> options;     // applied over say.ini and the environment
    std::optional<std::string> text;  // none: no text argument was given at all
};

// The options that take a value, and the setting each one sets.
constexpr std::pair<std::string_view, const char*> kValueOptions[] = {
    {"--voice", "voice"},   {"--rate", "rate"},           {"--volume", "volume"},   {"--pitch", "pitch"},
    {"--chime", "chime"},   {"--chime-gap", "chimegap"},  {"--device", "device"},   {"--history", "history"},
    {"--wav-dir", "wavdir"}};

const char* setting_of_option(std::string_view name) {
    for (const auto& [option, key] : kValueOptions)
        if (option == name) return key;
    return nullptr;
}

Request parse_command_line(int argc, char** argv) {
    Request request;
    int first_text = 1;
    // Vocator's "@" means argv[1] is the PLC's message: a message such as "--help" is to be
    // spoken, not obeyed, so there are no options at all then.
    const bool from_vocator = argc > 0 && std::string_view(argv[0]) == "@";
    for (; !from_vocator && first_text < argc; ++first_text) {
        const std::string_view arg = argv[first_text];
        if (arg == "--") {
            ++first_text;
            break;
        }
        if (!arg.starts_with("--")) break;
        const auto equals = arg.find('=');
        const std::string name(arg.substr(0, equals));
        const bool has_value = equals != std::string_view::npos;
        const std::string value = has_value ? std::string(arg.substr(equals + 1)) : std::string();
        if (name == "--help" && !has_value) request.action = Request::Action::Help;
        else if (name == "--version" && !has_value) request.action = Request::Action::Version;
        else if (name == "--list-voices" && !has_value) request.action = Request::Action::ListVoices;
        else if (name == "--list-devices" && !has_value) request.action = Request::Action::ListDevices;
        else if (name == "--wav" && !has_value) request.options.push_back({"output", "wav", name});
        else if (const char* key = setting_of_option(name); key != nullptr && has_value)
            request.options.push_back({key, value, name});
        else throw Failure{kExitUsage, "bad option " + std::string(arg) + " (see say --help)"};
    }
    for (int i = first_text; i < argc; ++i) {
        if (!request.text) request.text.emplace();
        else *request.text += ' ';
        *request.text += argv[i];
    }
    return request;
}

std::string read_stdin_bounded() {
    std::string text;
    char chunk[65536];
    while (text.size() <= kMaxStdinBytes) {
        const ssize_t count = read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(chunk, static_cast<std::size_t>(count));
    }
    if (text.size() > kMaxStdinBytes) {
        text.resize(kMaxStdinBytes);
        std::fputs("say: standard input is longer than 1 MiB, speaking only the first 1 MiB\n", stderr);
    }
    return text;
}

std::string input_charset() {
    // Vocator names the code page it encoded our command line with: its own ini file may say
    // windows-1250 while the locale we inherit says UTF-8.
    if (const char* code_page = std::getenv("SAY_CODEPAGE"); code_page != nullptr && *code_page != '\0')
        return code_page;
    // A C/POSIX locale says ASCII, which in practice means nobody set a locale, not that the
    // PLC sends ASCII: the text is then taken as UTF-8.
    const std::string codeset = nl_langinfo(CODESET);
    return codeset.empty() || codeset == "ANSI_X3.4-1968" ? "UTF-8" : codeset;
}

// Converts to UTF-8 for espeak-ng. Even UTF-8 input goes through iconv, which finds the
// invalid sequences. Each bad byte becomes a blank: the listener hears a short gap, where
// U+FFFD or "?" would be read out as some symbol's name.
std::string to_utf8(std::string input, const std::string& charset) {
    const auto failed = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));
    iconv_t converter = iconv_open("UTF-8", charset.c_str());
    if (converter == failed) {
        std::fprintf(stderr, "say: unknown code page \"%s\", the text is taken as UTF-8\n", charset.c_str());
        converter = iconv_open("UTF-8", "UTF-8");
    }
    if (converter == failed) return input;

    std::string output;
    char* in = input.data();
    std::size_t in_left = input.size();
    char chunk[4096];
    while (in_left > 0) {
        char* out = chunk;
        std::size_t out_left = sizeof chunk;
        const std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
        const int error = errno;
        output.append(chunk, static_cast<std::size_t>(out - chunk));
        if (result == static_cast<std::size_t>(-1) && error != E2BIG) {
            output += ' ';  // EILSEQ, or EINVAL for a sequence cut off at the end
            ++in;
            --in_left;
        }
    }
    char* out = chunk;
    std::size_t out_left = sizeof chunk;
    iconv(converter, nullptr, nullptr, &out, &out_left);
    output.append(chunk, static_cast<std::size_t>(out - chunk));
    iconv_close(converter);
    return output;
}

// Control characters from a PLC string are noise, not speech; NUL would also cut the text.
std::string blank_control_characters(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
}

// The sound libraries write several lines to stderr when there is no sound device, which is
// the normal case on a server. Hold them back while we try, and let them through only when
// they matter: the sound was played, or sound was the only output asked for.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        buffer_ = memfd_create("say-stderr", MFD_CLOEXEC);
        if (buffer_ >= 0) saved_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_ < 0 || dup2(buffer_, STDERR_FILENO) < 0) release();
    }
    ~StderrCapture() { std::fputs(stop().c_str(), stderr); }  // on the way out of a failure
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts stderr back and returns what was written to it meanwhile.
    std::string stop() {
        std::string captured;
        if (saved_ < 0) return captured;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        char chunk[4096];
        ssize_t count = 0;
        while (captured.size() < 65536 &&
               (count = pread(buffer_, chunk, sizeof chunk, static_cast<off_t>(captured.size()))) > 0)
            captured.append(chunk, static_cast<std::size_t>(count));
        release();
        return captured;
    }

private:
    void release() {
        if (saved_ >= 0) close(saved_);
        if (buffer_ >= 0) close(buffer_);
        saved_ = buffer_ = -1;
    }
    int buffer_ = -1;
    int saved_ = -1;
};


// espeak-ng cannot be used again in a process where playback failed: the synthesizer keeps
// the unfinished utterance, and setting it up anew hangs. So playback is tried in a child
// process, and this one stays clean for writing the WAV file. Returns whether it was played.
bool play_on_sound_device(Espeak& espeak, const std::string& text, Output output) {
    StderrCapture capture;  // the child shares our stderr, and so the capture
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) throw Failure{kExitSpeech, std::string("cannot start playback: ") + std::strerror(errno)};
    if (child == 0) {
        const espeak_ng_STATUS status = espeak.play(text);
        if (status != ENS_OK) std::fprintf(stderr, "say: %s\n", status_message(status).c_str());
        std::fflush(stderr);
        _exit(status == ENS_OK ? 0 : 1);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    const bool played = WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0;
    const std::string chatter = capture.stop();
    if (played || output == Output::Audio) std::fputs(chatter.c_str(), stderr);
    return played;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Chime, gap and speech as one run of samples, for our own playback and for the WAV file.
std::vector<std::int16_t> announcement_samples(Espeak& espeak, const std::string& text, const Settings& settings) {
    std::vector<std::int16_t> samples = chime_with_gap(settings, Espeak::sample_rate());
    std::vector<std::int16_t> speech = espeak.synthesize(text);
    if (samples.empty()) return speech;
    if (samples.size() + speech.size() > kMaxWavSamples) throw Failure{kExitWav, "the text is too long for one WAV file"};
    samples.insert(samples.end(), speech.begin(), speech.end());
    return samples;
}

// Speaks the text where the settings say, falling back to a WAV file where that is allowed,
// and tells what came of it.
Announcement speak(const std::string& text, const Settings& settings) {
    Espeak espeak(settings);
    // The chime needs our own playback; espeak-ng's plays speech alone.
    const bool own_playback = !settings.device.empty() || !settings.chime.empty();
    std::string result = "ok";
    if (settings.output != Output::Wav && !own_playback) {
        const auto start = std::chrono::steady_clock::now();
        if (play_on_sound_device(espeak, text, settings.output)) return {"espeak-ng", seconds_since(start), "ok", text};
        if (settings.output == Output::Audio)
            throw Failure{kExitSpeech, "cannot play on the sound device (SAY_OUTPUT=auto would write a WAV file)"};
        result = "no sound device";
    }
    const int sample_rate = Espeak::sample_rate();
    const std::vector<std::int16_t> samples = announcement_samples(espeak, text, settings);
    const double seconds = static_cast<double>(samples.size()) / sample_rate;
    if (settings.output != Output::Wav && own_playback) {
        const std::string device = settings.device.empty() ? "default" : settings.device;
        const std::string error = play_on_alsa_device(device, samples, sample_rate);
        if (error.empty()) return {device, seconds, "ok", text};
        if (settings.output == Output::Audio) throw Failure{kExitSpeech, "cannot play on " + device + ": " + error};
        std::fprintf(stderr, "say: cannot play on %s: %s; writing a WAV file\n", device.c_str(), error.c_str());
        result = "not played on " + device + ": " + error;
    }
    const std::string dir = wav_directory(settings);
    const std::string path = write_wav_file(dir, samples, sample_rate);
    prune_wav_folder(dir, settings.keep_wav_files);
    std::fprintf(stderr, "say: wrote %s\n", path.c_str());
    return {path, seconds, result, text};
}

void redirect_to_dev_null(int fd) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
        dup2(null, fd);
        close(null);
    }
}

int run(int argc, char** argv) {
    // Any of 0-1-2 that we were started without gets /dev/null, so that no file opened
    // later lands there by accident.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0) redirect_to_dev_null(fd);
    // Whoever reads our stderr may go away; the text should still be spoken.
    std::signal(SIGPIPE, SIG_IGN);
    // The code page of the text and the language of the system's error texts; the other
    // categories do not touch what we print, and loading them costs a part of each run.
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");

    const Request request = parse_command_line(argc, argv);
    switch (request.action) {
    case Request::Action::Help: std::fputs(kUsage, stdout); return 0;
    case Request::Action::Version: std::puts("say (Vocator) " SAY_VERSION); return 0;
    case Request::Action::ListVoices: print_voices(stdout); return 0;
    case Request::Action::ListDevices: return print_alsa_devices(stdout) ? 0 : kExitSpeech;
    case Request::Action::Speak: break;
    }
    // Vocator reads our stdout until it closes (and waits for our exit), and nothing more goes
    // there: let go of it now, so that no sound server a library might start keeps it open.
    std::fflush(stdout);
    redirect_to_dev_null(STDOUT_FILENO);

    const Settings settings = read_settings(request.options);

    std::string raw_text;
    if (request.text) raw_text = *request.text;
    else if (!isatty(STDIN_FILENO)) raw_text = read_stdin_bounded();
    else throw Failure{kExitUsage, "no text to speak (see say --help)"};

    const std::string text = blank_control_characters(to_utf8(raw_text, input_charset()));
    if (trim(text).empty()) return 0;  // silence is a valid message
    try {
        record_in_history(settings.history, speak(text, settings));
    } catch (const Failure& failure) {
        record_in_history(settings.history, {{}, 0, "failed: " + failure.message, text});
        throw;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "say: %s\n", failure.message.c_str());
        return failure.status;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "say: %s\n", error.what());
        return 1;
    }
}
