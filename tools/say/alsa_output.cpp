#include "alsa_output.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace say {

namespace {

// ALSA prints its own diagnostics to stderr; we report the one error that matters ourselves.
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

class Pcm {
public:
    Pcm() = default;
    ~Pcm() {
        if (handle_ != nullptr) snd_pcm_close(handle_);
    }
    Pcm(const Pcm&) = delete;
    Pcm& operator=(const Pcm&) = delete;

    // A blocking open of a busy device would wait for as long as the other program holds it,
    // so it is opened non-blocking and tried again here for a bounded while.
    int open(const std::string& device) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyRetryMs);
        for (;;) {
            const int error = snd_pcm_open(&handle_, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
            if (error >= 0) return snd_pcm_nonblock(handle_, 0);
            handle_ = nullptr;
            if ((error != -EBUSY && error != -EAGAIN) || std::chrono::steady_clock::now() >= give_up) return error;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    int play(std::span<const std::int16_t> samples, int sample_rate) {
        // ALSA converts to what the device takes where the device name allows it (plughw:, default).
        constexpr unsigned latency_us = 200000;
        if (const int error = snd_pcm_set_params(handle_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                                 static_cast<unsigned>(sample_rate), 1, latency_us);
            error < 0)
            return error;
        while (!samples.empty()) {
            snd_pcm_sframes_t written = snd_pcm_writei(handle_, samples.data(), samples.size());
            // An underrun (the machine was busy) or a suspend is recovered from; the rest is not.
            if (written < 0) written = snd_pcm_recover(handle_, static_cast<int>(written), 1);
            if (written < 0) return static_cast<int>(written);
            samples = samples.subspan(static_cast<std::size_t>(written));
        }
        return snd_pcm_drain(handle_);
    }

private:
    snd_pcm_t* handle_ = nullptr;
};

}  // namespace

std::string play_on_alsa_device(const std::string& device, std::span<const std::int16_t> samples, int sample_rate) {
    snd_lib_error_set_handler(quiet_alsa);
    Pcm pcm;
    int error = pcm.open(device);
    if (error == -EBUSY || error == -EAGAIN)
        return std::string(snd_strerror(error)) + " (tried for " + std::to_string(kBusyRetryMs / 1000) + " s)";
    if (error >= 0) error = pcm.play(samples, sample_rate);
    return error < 0 ? snd_strerror(error) : "";
}

bool print_alsa_devices(std::FILE* out) {
    snd_lib_error_set_handler(quiet_alsa);
    void** hints = nullptr;
    if (const int error = snd_device_name_hint(-1, "pcm", &hints); error < 0) {
        std::fprintf(stderr, "say: cannot list the ALSA devices: %s\n", snd_strerror(error));
        return false;
    }
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* description = snd_device_name_get_hint(*hint, "DESC");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // No IOID means both directions; input-only devices cannot play.
        if (name != nullptr && (direction == nullptr || std::string_view(direction) == "Output")) {
            std::fprintf(out, "%s\n", name);
            std::string_view text = description != nullptr ? description : "";
            while (!text.empty()) {
                const auto end = text.find('\n');
                std::fprintf(out, "    %.*s\n", static_cast<int>(text.substr(0, end).size()), text.data());
                text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            }
        }
        std::free(name);
        std::free(description);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return true;
}

}  // namespace say
