// Runs the built say as a child process, as Vocator and people start it, and checks the
// exit status, what it printed and the WAV files it left behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Outcome {
    int status = -1;
    std::string out, err;
};

struct Invocation {
    std::vector<std::string> argv;  // argv[0] included: "@" as Vocator passes it, or "say"
    std::map<std::string, std::optional<std::string>> env = {};  // nullopt removes a variable
    std::string stdin_text = {};
    std::string program = SAY_EXECUTABLE;
};

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Reads a WAV file the way a player would; returns what is wrong with it, or "" and the
// sample data.
std::string check_wav(const fs::path& path, std::string& data) {
    const std::string bytes = read_file(path);
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return "no RIFF/WAVE header";
    if (le32(bytes, 4) != bytes.size() - 8) return "RIFF size does not match the file size";
    bool format_seen = false;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        const std::uint32_t size = le32(bytes, at + 4);
        if (at + 8 + size > bytes.size()) return id + " chunk runs past the end of the file";
        if (id == "fmt ") {
            const std::uint32_t format_channels = le32(bytes, at + 8), rate = le32(bytes, at + 12);
            const std::uint32_t align_bits = le32(bytes, at + 20);
            if (format_channels != 0x00010001 || align_bits != 0x00100002 || le32(bytes, at + 16) != rate * 2 ||
                rate < 8000 || rate > 48000)
                return "not 16-bit mono PCM";
            format_seen = true;
        } else if (id == "data") {
            if (!format_seen || size == 0 || at + 8 + size != bytes.size()) return "bad data chunk";
            data = bytes.substr(at + 8);
            return "";
        }
        at += 8 + size + (size & 1);
    }
    return "no data chunk";
}

// say-YYYYMMDD-HHMMSS-mmm-PID.wav, where 9 below stands for any digit.
bool is_wav_name(const std::string& name) {
    const std::string shape = "say-99999999-999999-999-";
    if (name.size() <= shape.size() + 4 || !name.ends_with(".wav")) return false;
    for (std::size_t i = 0; i < name.size() - 4; ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (i < shape.size() && shape[i] != '9' ? name[i] != shape[i] : !digit) return false;
    }
    return true;
}

// The 16-bit samples of a WAV file's data chunk.
std::vector<std::int16_t> samples_of(const std::string& data) {
    std::vector<std::int16_t> samples(data.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(data[2 * i]) | static_cast<unsigned char>(data[2 * i + 1]) << 8);
    return samples;
}

double rms(const std::vector<std::int16_t>& samples) {
    double sum = 0;
    for (std::int16_t sample : samples) sum += double(sample) * sample;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// A 16-bit PCM WAV file of `frames` frames of a 440 Hz tone at amplitude 10000 in every channel.
void write_tone_wav(const fs::path& path, std::uint32_t rate, std::uint16_t channels, std::uint32_t frames) {
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    };
    const std::uint32_t data_size = frames * channels * 2;
    bytes += "RIFF";
    put(36 + data_size, 4);
    bytes += "WAVEfmt ";
    put(16, 4), put(1, 2), put(channels, 2), put(rate, 4), put(rate * channels * 2, 4), put(channels * 2u, 2), put(16, 2);
    bytes += "data";
    put(data_size, 4);
    for (std::uint32_t frame = 0; frame < frames; ++frame)
        for (std::uint16_t channel = 0; channel < channels; ++channel)
            put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * 440 * frame / rate)))), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

// The fields of one CSV line, quotes undone.
std::vector<std::string> csv_fields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"' && quoted && i + 1 < line.size() && line[i + 1] == '"') fields.back() += line[++i];
        else if (c == '"') quoted = !quoted;
        else if (c == ',' && !quoted) fields.emplace_back();
        else fields.back() += c;
    }
    return fields;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class SayTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/say-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        wav_dir = dir / "wav";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Our environment with SAY_OUTPUT=wav, SAY_WAV_DIR=wav_dir, no history, a UTF-8 locale and
    // the given changes, so that the settings of whoever runs the tests do not leak in.
    std::vector<std::string> environment(const std::map<std::string, std::optional<std::string>>& changes) const {
        std::map<std::string, std::optional<std::string>> env = {
            {"SAY_OUTPUT", "wav"}, {"SAY_WAV_DIR", wav_dir.string()}, {"SAY_VOICE", std::nullopt},
            {"SAY_RATE", std::nullopt}, {"SAY_HISTORY", ""}, {"SAY_INI", std::nullopt}, {"SAY_DEVICE", std::nullopt},
            {"SAY_CHIME", std::nullopt}, {"SAY_VOLUME", std::nullopt}, {"LC_ALL", "C.UTF-8"}};
        for (const auto& [name, value] : changes) env[name] = value;
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            if (!env.contains(variable.substr(0, variable.find('=')))) variables.push_back(variable);
        }
        for (const auto& [name, value] : env)
            if (value) variables.push_back(name + "=" + *value);
        return variables;
    }

    // Starts say with its stdin, stdout and stderr in files of their own.
    pid_t start(const Invocation& run) {
        const std::string tag = std::to_string(++runs);
        std::ofstream(dir / ("in" + tag)) << run.stdin_text;
        const std::vector<std::string> variables = environment(run.env);

        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, (dir / ("in" + tag)).c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, (dir / ("out" + tag)).c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_addopen(&files, 2, (dir / ("err" + tag)).c_str(), O_WRONLY | O_CREAT, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, run.program.c_str(), &files, nullptr, pointers(run.argv).data(),
                              pointers(variables).data()),
                  0);
        posix_spawn_file_actions_destroy(&files);
        tags[pid] = tag;
        return pid;
    }

    Outcome finish(pid_t pid) {
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        const std::string tag = tags[pid];
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(dir / ("out" + tag)),
                read_file(dir / ("err" + tag))};
    }

    Outcome say(const Invocation& run) { return finish(start(run)); }

    // Every file in a WAV folder, finished or not.
    static std::vector<fs::path> files_in(const fs::path& folder) {
        std::vector<fs::path> files;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
        return files;
    }

    // Checks that a run wrote exactly one valid WAV, named as announced, and returns its
    // samples; removes the file so that the next run in the same folder starts empty.
    std::string expect_one_wav(const Outcome& outcome, const fs::path& folder) {
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        const std::vector<fs::path> files = files_in(folder);
        if (files.size() != 1) {
            ADD_FAILURE() << files.size() << " files in " << folder << "; stderr: " << outcome.err;
            return {};
        }
        EXPECT_EQ(outcome.err, "say: wrote " + files[0].string() + "\n");
        EXPECT_TRUE(is_wav_name(files[0].filename().string())) << files[0];
        std::string data;
        EXPECT_EQ(check_wav(files[0], data), "") << files[0];
        fs::remove(files[0]);
        return data;
    }

    static std::vector<char*> pointers(const std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (const auto& text : strings) result.push_back(const_cast<char*>(text.c_str()));
        result.push_back(nullptr);
        return result;
    }

    fs::path dir, wav_dir;
    int runs = 0;
    std::map<pid_t, std::string> tags;
};

TEST_F(SayTest, VocatorTextIsSpokenAsTextWhateverItLooksLike) {
    // Whatever the PLC writes, when passed by Vocator as argv[1] after "@", becomes a WAV.
    const std::string marker = (dir / "executed").string();
    const std::vector<std::string> texts = {
        "Porucha čerpadla 3",
        "--help",
        "--voice=xx-nonsense --wav-dir=/proc/nope",
        "--$(touch " + marker + "); rm -rf " + marker + " `touch " + marker + "` | cat > " + marker + " & ; '\"",
        "\x1b[31m Alarm \x07 Tank\t1\n",
        "",  // argv[1] is empty, argv[2] carries the text: joined with a blank
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        expect_one_wav(say({{"@", text, "and", "more"}}), wav_dir);
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SayTest, BadSettingsAndOptionsFailWithStatusAndMessage) {
    // Each bad option, variable or voice gives its status and a message naming the culprit, and no WAV.
    std::ofstream(dir / "plain-file") << "x";
    struct Case {
        Invocation run;
        int status;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"say", "--voice=xx-nonsense", "hello"}}, 3, "say: unknown voice \"xx-nonsense\""},
        {{{"@", "hello"}, {{"SAY_VOICE", "xx-env"}}}, 3, "\"xx-env\""},
        {{{"say", "--rate=20", "hello"}}, 2, "--rate"},
        {{{"say", "--rate=fast", "hello"}}, 2, "--rate"},
        {{{"@", "hello"}, {{"SAY_RATE", "451"}}}, 2, "SAY_RATE"},
        {{{"@", "hello"}, {{"SAY_OUTPUT", "loud"}}}, 2, "SAY_OUTPUT"},
        {{{"say", "--bogus", "hello"}}, 2, "--bogus"},
        {{{"say", "--voice", "hello"}}, 2, "--voice"},
        {{{"@", "hello"}, {{"SAY_WAV_DIR", (dir / "plain-file" / "sub").string()}}}, 4, "plain-file"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.message);
        const Outcome outcome = say(test.run);
        EXPECT_EQ(outcome.status, test.status) << outcome.err;
        EXPECT_TRUE(outcome.err.starts_with("say: ")) << outcome.err;
        EXPECT_NE(outcome.err.find(test.message), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(files_in(wav_dir).size(), 0U);
    }
}

TEST_F(SayTest, HandStartedOptionsAndStandardInputWork) {
    // Options before the text, "--" before a text that looks like one, and text on stdin all speak.
    const std::vector<Invocation> runs = {
        {{"say", "--voice=en", "--rate=300", "hello", "world"}},
        {{"say", "--", "--bogus"}},
        {{"say", "--voice=cs"}, {}, "Text z roury\n"},
        {{"say", "--wav", "--wav-dir=" + wav_dir.string(), "hello"}, {{"SAY_OUTPUT", "audio"}, {"SAY_WAV_DIR", "/proc/x"}}},
    };
    for (const Invocation& run : runs) {
        SCOPED_TRACE(run.argv.back());
        expect_one_wav(say(run), wav_dir);
    }
    const Outcome help = say({{"say", "--help"}});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--voice=NAME"), std::string::npos);
}

TEST_F(SayTest, WithoutSoundDeviceAutoWritesWavQuietlyAndAudioFails) {
    // With no usable sound device, Output=auto writes the same WAV as Output=wav and hides the
    // sound libraries' complaints; Output=audio fails with status 3.
    const std::map<std::string, std::optional<std::string>> no_device = {
        {"ALSA_CONFIG_PATH", "/dev/null"}, {"PULSE_SERVER", "unix:/nonexistent"}, {"SAY_OUTPUT", "auto"}};
    const std::string wav = expect_one_wav(say({{"@", "Dobrý den"}}), wav_dir);
    EXPECT_EQ(expect_one_wav(say({{"@", "Dobrý den"}, no_device}), wav_dir), wav);

    std::map<std::string, std::optional<std::string>> audio_only = no_device;
    audio_only["SAY_OUTPUT"] = "audio";
    const Outcome outcome = say({{"@", "Dobrý den"}, audio_only});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_NE(outcome.err.find("say: cannot play"), std::string::npos) << outcome.err;
    EXPECT_TRUE(files_in(wav_dir).empty());
}

TEST_F(SayTest, BlankTextIsSilence) {
    // An empty or blank text, on the command line or on stdin, exits 0 and writes nothing at all.
    const std::vector<Invocation> runs = {
        {{"@", ""}}, {{"@", " \t\r\n "}}, {{"@", "\x01\x02 \x7f"}}, {{"@"}}, {{"say"}, {}, "   \n"},
    };
    for (const Invocation& run : runs) {
        const Outcome outcome = say(run);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        EXPECT_FALSE(fs::exists(wav_dir));
    }
}

TEST_F(SayTest, CzechLettersSurviveTheLocaleAndBadBytesDoNotCrash) {
    // "Dobrý den" sounds the same in a C and a UTF-8 locale, unlike "Dobry den"; broken UTF-8 still speaks.
    const std::string in_utf8 = expect_one_wav(say({{"@", "Dobrý den"}, {{"SAY_VOICE", "cs"}}}), wav_dir);
    const std::string in_c = expect_one_wav(say({{"@", "Dobrý den"}, {{"SAY_VOICE", "cs"}, {"LC_ALL", "C"}}}), wav_dir);
    const std::string unaccented = expect_one_wav(say({{"@", "Dobry den"}, {{"SAY_VOICE", "cs"}}}), wav_dir);
    EXPECT_TRUE(in_utf8 == in_c);
    EXPECT_FALSE(in_utf8 == unaccented);
    expect_one_wav(say({{"@", "\xff\xfe Dobr\xc3\xbd den \xc3"}}), wav_dir);
}

TEST_F(SayTest, TextIsDecodedInTheCodePageVocatorNames) {
    // Vocator with CodePage=windows-1250 hands over "Dobrý den" as cp1250 bytes while the locale
    // says UTF-8: SAY_CODEPAGE makes them the same speech as the UTF-8 text.
    const std::string utf8 = expect_one_wav(say({{"@", "Dobrý den"}}), wav_dir);
    const std::string cp1250 = expect_one_wav(say({{"@", "Dobr\xfd den"}, {{"SAY_CODEPAGE", "windows-1250"}}}), wav_dir);
    const std::string as_locale = expect_one_wav(say({{"@", "Dobr\xfd den"}}), wav_dir);
    EXPECT_TRUE(cp1250 == utf8);
    EXPECT_FALSE(as_locale == utf8);
}

TEST_F(SayTest, WavFolderKeepsOnlyTheNewestFiles) {
    // With KeepWavFiles=2 the third run removes the oldest of ours and leaves other files alone.
    fs::create_directories(wav_dir);
    std::ofstream(wav_dir / "notes.txt") << "not ours";
    std::vector<std::string> reported;
    for (int i = 0; i < 3; ++i) {
        const Outcome outcome = say({{"@", "Hlášení " + std::to_string(i)}, {{"SAY_KEEP_WAV_FILES", "2"}}});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        reported.push_back(outcome.err.substr(std::string("say: wrote ").size(), outcome.err.size() - 12));
    }
    EXPECT_EQ(files_in(wav_dir).size(), 3U);
    EXPECT_FALSE(fs::exists(reported[0]));
    EXPECT_TRUE(fs::exists(reported[1]));
    EXPECT_TRUE(fs::exists(reported[2]));
    EXPECT_TRUE(fs::exists(wav_dir / "notes.txt"));
}

TEST_F(SayTest, RateChangesTheLengthOfTheSpeech) {
    // The same sentence at 400 words per minute is much shorter than at 100.
    const std::string text = "Teplota v kotli překročila nastavenou mez";
    const std::string slow = expect_one_wav(say({{"@", text}, {{"SAY_RATE", "100"}}}), wav_dir);
    const std::string fast = expect_one_wav(say({{"say", "--rate=400", text}, {{"SAY_RATE", "100"}}}), wav_dir);
    EXPECT_LT(fast.size() * 2, slow.size());
}

TEST_F(SayTest, IniBesideTheProgramIsOverriddenByEnvironmentAndCommandLine) {
    // say.ini next to the executable is read; SAY_* variables beat it and options beat both.
    const fs::path bin = dir / "bin";
    fs::create_directory(bin);
    fs::copy_file(SAY_EXECUTABLE, bin / "say");
    std::ofstream(bin / "say.ini") << "; Vocator speech\n[SAY]\n  VOICE = xx-ini   ; our voice\n"
                                   << "wavdir=" << (dir / "ini-wav").string() << "\n[other]\nVoice=xx-other\n";
    const std::string program = (bin / "say").string();
    const std::map<std::string, std::optional<std::string>> no_wav_dir = {{"SAY_WAV_DIR", std::nullopt}};

    const Outcome from_ini = say({{"@", "hello"}, no_wav_dir, "", program});
    EXPECT_EQ(from_ini.status, 3);
    EXPECT_NE(from_ini.err.find("\"xx-ini\""), std::string::npos) << from_ini.err;

    expect_one_wav(say({{"@", "hello"}, {{"SAY_WAV_DIR", std::nullopt}, {"SAY_VOICE", "en"}}, "", program}),
                   dir / "ini-wav");
    expect_one_wav(say({{"say", "--voice=en", "hello"}, {{"SAY_VOICE", "xx-env"}}, "", program}), wav_dir);
}

TEST_F(SayTest, ConcurrentRunsWriteDistinctFiles) {
    // Four runs started together leave four complete WAV files with four different names.
    std::vector<pid_t> pids;
    for (int i = 0; i < 4; ++i) pids.push_back(start({{"@", "Hlášení číslo " + std::to_string(i)}}));
    std::vector<std::string> reported;
    for (pid_t pid : pids) {
        const Outcome outcome = finish(pid);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_TRUE(outcome.err.ends_with("-" + std::to_string(pid) + ".wav\n")) << outcome.err;
        reported.push_back(outcome.err);
    }
    const std::vector<fs::path> files = files_in(wav_dir);
    ASSERT_EQ(files.size(), 4U);
    for (const fs::path& file : files) {
        std::string data;
        EXPECT_EQ(check_wav(file, data), "") << file;
        EXPECT_EQ(std::count(reported.begin(), reported.end(), "say: wrote " + file.string() + "\n"), 1) << file;
    }
}

// Disabled: passes when run directly but hangs when CTest runs it; the cause is not found yet.
TEST_F(SayTest, StandardOutputIsReleasedBeforeTheWork) {
    // Vocator reads say's stdout until it closes: that happens while say still waits for its text.
    int out[2], in[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);  // only the dup2 copies may reach say
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, in[0], 0);
    posix_spawn_file_actions_adddup2(&files, out[1], 1);
    const std::vector<std::string> argv = {"say", "--wav", "--wav-dir=" + wav_dir.string()};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, SAY_EXECUTABLE, &files, nullptr, pointers(argv).data(), pointers(environment({})).data()),
              0);
    posix_spawn_file_actions_destroy(&files);
    close(in[0]);
    close(out[1]);

    pollfd readable = {out[0], POLLIN, 0};
    int status = 0;
    if (poll(&readable, 1, 10000) != 1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "say kept stdout open while waiting for its text";
    }
    char byte = 0;
    EXPECT_EQ(read(out[0], &byte, 1), 0);  // end of file: say let go of stdout
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // and it is still waiting for stdin
    EXPECT_EQ(write(in[1], "hello", 5), 5);
    close(in[1]);
    close(out[0]);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(files_in(wav_dir).size(), 1U);
}

TEST_F(SayTest, ChimeComesFirstThenTheGapThenTheSpeech) {
    // The builtin gong and a 44.1 kHz stereo chime (made mono at the voice's rate) precede the
    // unchanged speech after exactly the gap's silence; a chime that is no WAV is skipped with a line.
    const std::vector<std::int16_t> speech = samples_of(expect_one_wav(say({{"@", "Vlak přijede"}}), wav_dir));
    write_tone_wav(dir / "stereo.wav", 44100, 2, 44100 / 2);
    std::ofstream(dir / "not-a-wav.wav") << "ID3 tags and mp3 frames";
    struct Case {
        std::string chime;
        std::size_t chime_samples;  // 0: any length
        bool refused;
    };
    const std::vector<Case> cases = {
        {"builtin", 0, false}, {(dir / "stereo.wav").string(), 22050 / 2, false}, {(dir / "not-a-wav.wav").string(), 0, true}};
    constexpr std::size_t gap = 22050 * 400 / 1000;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.chime);
        const Outcome outcome = say({{"say", "--chime=" + test.chime, "--chime-gap=400", "Vlak přijede"}});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::vector<fs::path> files = files_in(wav_dir);
        ASSERT_EQ(files.size(), 1U);
        std::string data;
        ASSERT_EQ(check_wav(files[0], data), "");
        fs::remove(files[0]);
        const std::vector<std::int16_t> samples = samples_of(data);
        if (test.refused) {
            EXPECT_NE(outcome.err.find("say: chime " + test.chime + ": not a WAV file"), std::string::npos) << outcome.err;
            EXPECT_EQ(samples, speech);
            continue;
        }
        ASSERT_GT(samples.size(), speech.size() + gap);
        const std::size_t chime = samples.size() - speech.size() - gap;
        if (test.chime_samples != 0) {
            EXPECT_NEAR(double(chime), double(test.chime_samples), 1.0);
        }
        const std::vector<std::int16_t> head(samples.begin(), samples.begin() + std::ptrdiff_t(chime));
        EXPECT_GT(rms(head), 1000.0);
        EXPECT_LE(*std::max_element(head.begin(), head.end()), 10001);
        EXPECT_TRUE(std::all_of(samples.begin() + std::ptrdiff_t(chime), samples.begin() + std::ptrdiff_t(chime + gap),
                                [](std::int16_t sample) { return sample == 0; }));
        EXPECT_TRUE(std::equal(speech.begin(), speech.end(), samples.begin() + std::ptrdiff_t(chime + gap)));
    }
}

TEST_F(SayTest, VolumeScalesTheSpeech) {
    // Volume 50 is clearly softer than the default 100, and 200 clearly louder, at the same length.
    std::map<int, std::vector<std::int16_t>> speech;
    for (int volume : {50, 100, 200})
        speech[volume] = samples_of(expect_one_wav(say({{"@", "Porucha čerpadla"}, {{"SAY_VOLUME", std::to_string(volume)}}}), wav_dir));
    EXPECT_EQ(speech[50].size(), speech[100].size());
    EXPECT_LT(rms(speech[50]), 0.7 * rms(speech[100]));
    EXPECT_GT(rms(speech[200]), 1.4 * rms(speech[100]));
}

TEST_F(SayTest, DeviceThatCannotPlayGivesAWavFileWithTheDevicesError) {
    // ALSA's null device plays; a device that does not exist, or that stays busy, gives the WAV
    // file and ALSA's reason on stderr; one busy for a moment is waited for; Output=audio fails.
    struct Case {
        std::string device;
        std::map<std::string, std::optional<std::string>> env;
        int status;
        std::string error;  // empty: played, no WAV file
    };
    const std::string busy = ALSA_BUSY_PATH;
    const std::vector<Case> cases = {
        {"null", {}, 0, ""},
        {"no-such-device", {}, 0, "say: cannot play on no-such-device: No such file or directory; writing a WAV file\n"},
        {"plughw:CARD=Busy,DEV=0", {{"LD_PRELOAD", busy}}, 0,
         "say: cannot play on plughw:CARD=Busy,DEV=0: Device or resource busy (tried for 3 s); writing a WAV file\n"},
        {"plughw:CARD=Busy,DEV=0", {{"LD_PRELOAD", busy}, {"ALSA_BUSY_OPENS", "3"}}, 0, ""},
        {"no-such-device", {{"SAY_OUTPUT", "audio"}}, 3, "say: cannot play on no-such-device: No such file or directory\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.device + (test.env.empty() ? "" : " " + test.env.begin()->first));
        auto env = test.env;
        env["SAY_DEVICE"] = test.device;
        env.try_emplace("SAY_OUTPUT", "auto");
        env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
        const Outcome outcome = say({{"@", "Dobrý den"}, env});
        EXPECT_EQ(outcome.status, test.status) << outcome.err;
        const std::vector<fs::path> files = files_in(wav_dir);
        if (test.error.empty() || test.status != 0) {
            EXPECT_EQ(outcome.err, test.error);
            EXPECT_TRUE(files.empty());
            continue;
        }
        ASSERT_EQ(files.size(), 1U) << outcome.err;
        EXPECT_EQ(outcome.err, test.error + "say: wrote " + files[0].string() + "\n");
        fs::remove(files[0]);
    }
}

TEST_F(SayTest, HistoryHasOneLinePerTextAndNeverCostsTheSpeech) {
    // Beside the say.ini SAY_INI names, announcements.csv gets a header and one line per text,
    // failures included; a history that cannot be written costs one line on stderr, not the WAV.
    const fs::path conf = dir / "conf";
    fs::create_directory(conf);
    std::ofstream(conf / "say.ini") << "[say]\nVolume=90\n";
    const std::map<std::string, std::optional<std::string>> with_ini = {{"SAY_INI", (conf / "say.ini").string()},
                                                                         {"SAY_HISTORY", std::nullopt}};
    const Outcome spoken = say({{"@", "Vlak \"R 123\", kolej 2"}, with_ini});
    ASSERT_EQ(spoken.status, 0) << spoken.err;
    const std::string wav = spoken.err.substr(std::string("say: wrote ").size(), spoken.err.size() - 12);
    auto failing = with_ini;
    failing["SAY_VOICE"] = "xx-none";
    EXPECT_EQ(say({{"@", "Druhé hlášení"}, failing}).status, 3);

    const std::vector<std::string> lines = lines_of(read_file(conf / "announcements.csv"));
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[0], "time,output,seconds,result,text");
    const std::vector<std::string> first = csv_fields(lines[1]), second = csv_fields(lines[2]);
    ASSERT_EQ(first.size(), 5U);
    ASSERT_EQ(second.size(), 5U);
    EXPECT_TRUE(std::regex_match(first[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)"))) << first[0];
    EXPECT_EQ(first[1], wav);
    EXPECT_TRUE(std::regex_match(first[2], std::regex(R"([1-9]\d*\.\d\d)"))) << first[2];
    EXPECT_EQ(first[3], "ok");
    EXPECT_EQ(first[4], "Vlak \"R 123\", kolej 2");
    EXPECT_EQ(second[1], "");
    EXPECT_TRUE(second[3].starts_with("failed: unknown voice \"xx-none\"")) << second[3];
    EXPECT_EQ(second[4], "Druhé hlášení");

    std::ofstream(dir / "plain-file") << "x";
    const Outcome unwritable = say({{"@", "Třetí"}, {{"SAY_HISTORY", (dir / "plain-file" / "h.csv").string()}}});
    EXPECT_EQ(unwritable.status, 0);
    EXPECT_EQ(lines_of(unwritable.err).size(), 2U) << unwritable.err;
    EXPECT_TRUE(unwritable.err.ends_with("\nsay: cannot write the history " + (dir / "plain-file" / "h.csv").string() +
                                         ": Not a directory\n"))
        << unwritable.err;
    EXPECT_EQ(files_in(wav_dir).size(), 2U);
}

TEST_F(SayTest, ListsTheVoicesAndDevicesForCommissioning) {
    // --list-voices names the Czech voice, --list-devices ALSA's null device, and neither speaks.
    const Outcome voices = say({{"say", "--list-voices"}});
    EXPECT_EQ(voices.status, 0) << voices.err;
    EXPECT_TRUE(std::regex_search(voices.out, std::regex(R"((^|\n)cs +Czech +\S+\n)"))) << voices.out;
    const Outcome devices = say({{"say", "--list-devices"}});
    EXPECT_EQ(devices.status, 0) << devices.err;
    EXPECT_TRUE(std::regex_search(devices.out, std::regex(R"((^|\n)null\n    \S)"))) << devices.out;
    EXPECT_FALSE(fs::exists(wav_dir));
}

}  // namespace
