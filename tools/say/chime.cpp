/*
 * Produces the chime that precedes speech, as 16-bit mono samples at the caller's rate.
 * chime_with_gap chooses between a synthesized two-tone gong and a WAV file, then applies the
 * volume and appends silence. A WAV file has its RIFF chunks walked for the format and data
 * chunks. The data frames are then averaged to mono and linearly resampled. Every rejection of a
 * file goes through refuse as a Failure, which chime_with_gap turns into a stderr line and no
 * chime.
 */
#include "chime.h"

#include "failure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <numbers>

namespace say {

namespace {

// A chime is a few seconds; anything much larger is not one.
constexpr std::size_t kMaxChimeFileBytes = std::size_t{16} << 20;

// Filled only by read_format; the zeros are never used for decoding.
struct Format {
    int channels = 0;
    int rate = 0;
    int bits = 0;
};

// Builds a little-endian unsigned value from the highest byte down, e.g. bytes 0x44 0xAC give
// 0xAC44 = 44100; callers keep at + size within bytes.
std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// chime_with_gap catches this and speaks without the chime.
[[noreturn]] void refuse(const std::string& path, const std::string& reason) {
    throw Failure{kExitUsage, "chime " + path + ": " + reason};
}

Format read_format(const std::string& bytes, std::size_t at, std::uint32_t size, const std::string& path) {
    // The fields read lie at offsets 0, 2, 4 and 14, so 16 bytes are needed.
    if (size < 16) refuse(path, "its format chunk is too short");
    const std::uint32_t tag = le(bytes, at, 2);
    // 0xFFFE is the extensible header, which players also use for plain PCM.
    if (tag != 1 && tag != 0xFFFE) refuse(path, "not PCM (format " + std::to_string(tag) + "), convert it to 16-bit PCM");
    Format format{static_cast<int>(le(bytes, at + 2, 2)), static_cast<int>(le(bytes, at + 4, 4)),
                  static_cast<int>(le(bytes, at + 14, 2))};
    if (format.bits != 8 && format.bits != 16)
        refuse(path, std::to_string(format.bits) + "-bit samples, only 8 and 16 bits are played");
    if (format.channels < 1 || format.channels > 8) refuse(path, std::to_string(format.channels) + " channels");
    if (format.rate < 1000 || format.rate > 384000) refuse(path, "a sample rate of " + std::to_string(format.rate) + " Hz");
    return format;
}

// The frames of the data chunk, each the mean of its channels.
std::vector<double> mono_frames(const std::string& bytes, std::size_t at, std::size_t size, const Format& format) {
    // For 16-bit stereo a frame is 4 bytes; a trailing partial frame is dropped by the division,
    // e.g. 10 bytes give 2 frames.
    const std::size_t sample_bytes = static_cast<std::size_t>(format.bits / 8);
    const std::size_t frame_bytes = sample_bytes * static_cast<std::size_t>(format.channels);
    std::vector<double> frames(size / frame_bytes);
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        double sum = 0;
        for (int channel = 0; channel < format.channels; ++channel) {
            const std::size_t offset = at + frame * frame_bytes + static_cast<std::size_t>(channel) * sample_bytes;
            // 8-bit WAV samples are unsigned around 128, 16-bit ones signed.
            sum += format.bits == 8 ? (static_cast<int>(le(bytes, offset, 1)) - 128) * 256.0
                                    : static_cast<std::int16_t>(le(bytes, offset, 2));
        }
        // 8-bit samples were scaled by 256, so both widths share the 16-bit range: 255 becomes 127
        // * 256 = 32512.
        frames[frame] = sum / format.channels;
    }
    return frames;
}

// Linear interpolation: a chime has little above the voice's band, so this is enough.
std::vector<std::int16_t> resample(const std::vector<double>& frames, int from, int to) {
    if (frames.empty()) return {};
    // 22050 frames from 22050 Hz to 44100 Hz give 44100 samples.
    const auto count = static_cast<std::size_t>(static_cast<double>(frames.size()) * to / from);
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double position = static_cast<double>(i) * from / to;
        // Both neighbours are clamped to the last frame, so the tail repeats it instead of reading
        // past the end.
        const auto left = std::min(static_cast<std::size_t>(position), frames.size() - 1);
        const std::size_t right = std::min(left + 1, frames.size() - 1);
        const double value = frames[left] + (frames[right] - frames[left]) * (position - static_cast<double>(left));
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(value, -32768.0, 32767.0)));
    }
    return samples;
}

// Volume is a percentage computed in int: 100 keeps a sample, 50 halves it, and results beyond 16
// bits are clamped.
void scale(std::vector<std::int16_t>& samples, int volume) {
    for (std::int16_t& sample : samples)
        sample = static_cast<std::int16_t>(std::clamp(sample * volume / 100, -32768, 32767));
}

}  // namespace

std::vector<std::int16_t> builtin_chime(int sample_rate) {
    // Two struck tones, a major third apart and falling, each with a few softer partials and
    // a decay, so that it sounds like a gong rather than a beep.
    struct Tone {
        double frequency, start, length;
    };
    // The second tone starts 0.1 s before the first ends, so they overlap; the whole chime lasts
    // 1.35 s.
    constexpr Tone tones[] = {{659.26, 0.0, 0.55}, {523.25, 0.45, 0.9}};
    constexpr double partials[][2] = {{1.0, 1.0}, {2.0, 0.35}, {3.0, 0.12}, {4.2, 0.05}};
    constexpr double attack = 0.004, peak = 0.32 * 32767;
    const double total = tones[1].start + tones[1].length;
    std::vector<double> mix(static_cast<std::size_t>(total * sample_rate), 0.0);
    for (const Tone& tone : tones)
        for (std::size_t i = 0; i < static_cast<std::size_t>(tone.length * sample_rate); ++i) {
            const double t = static_cast<double>(i) / sample_rate;
            // Rises linearly over 4 ms, then decays to e^-4.5, about 1%, by the tone's end.
            const double envelope = std::min(1.0, t / attack) * std::exp(-4.5 * t / tone.length);
            double value = 0;
            for (const auto& [ratio, weight] : partials)
                value += weight * std::sin(2 * std::numbers::pi * tone.frequency * ratio * t);
            const auto at = i + static_cast<std::size_t>(tone.start * sample_rate);
            // Guards against rounding putting the last index of the second tone past the mix.
            if (at < mix.size()) mix[at] += value * envelope;
        }
    std::vector<std::int16_t> samples(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
        samples[i] = static_cast<std::int16_t>(std::lround(std::clamp(mix[i] * peak / 1.52, -32768.0, 32767.0)));
    return samples;
}

std::vector<std::int16_t> read_wav_chime(const std::string& path, int sample_rate) {
    std::ifstream file(path, std::ios::binary);
    if (!file) refuse(path, "cannot be read");
    std::string bytes;
    // One byte more than the limit is requested, so an oversized file shows up as a gcount above
    // it.
    bytes.resize(kMaxChimeFileBytes + 1);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() > kMaxChimeFileBytes) refuse(path, "larger than 16 MiB");
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        refuse(path, "not a WAV file");
    std::optional<Format> format;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        // A data chunk cut short (a file copied in part) is played as far as it goes.
        const std::size_t size = std::min<std::size_t>(le(bytes, at + 4, 4), bytes.size() - at - 8);
        if (id == "fmt ") format = read_format(bytes, at + 8, static_cast<std::uint32_t>(size), path);
        else if (id == "data") {
            if (!format) refuse(path, "its data comes before its format");
            // The first data chunk ends the walk; later chunks are ignored.
            return resample(mono_frames(bytes, at + 8, size, *format), format->rate, sample_rate);
        }
        at += 8 + size + (size & 1);
    }
    refuse(path, "no sound data in it");
}

std::vector<std::int16_t> chime_with_gap(const Settings& settings, int sample_rate) {
    // An empty setting means no chime at all.
    if (settings.chime.empty()) return {};
    std::vector<std::int16_t> samples;
    try {
        // "builtin" matches in any case; any other value is taken as a WAV path.
        samples = lowercase(settings.chime) == "builtin" ? builtin_chime(sample_rate)
                                                         : read_wav_chime(settings.chime, sample_rate);
    } catch (const Failure& failure) {
        std::fprintf(stderr, "say: %s; speaking without it\n", failure.message.c_str());
        return {};
    }
    scale(samples, settings.volume);
    // Appends chime_gap_ms of silence, e.g. 250 ms at 22050 Hz adds 5512 zero samples.
    samples.resize(samples.size() + static_cast<std::size_t>(settings.chime_gap_ms) * static_cast<std::size_t>(sample_rate) / 1000, 0);
    return samples;
}

}  // namespace say
