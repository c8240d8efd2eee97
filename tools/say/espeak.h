// espeak-ng set up with the voice, rate, volume and pitch of the settings.
#pragma once

#include "settings.h"

#include <espeak-ng/espeak_ng.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace say {

std::string status_message(espeak_ng_STATUS status, espeak_ng_ERROR_CONTEXT context = nullptr);

// Not yet tied to an output. The espeak_ng_* calls are used because they report failures:
// espeak_Initialize() succeeds even when the data files are missing, and so does playback
// set-up without a sound device.
class Espeak {
public:
    explicit Espeak(const Settings& settings);
    ~Espeak();
    Espeak(const Espeak&) = delete;
    Espeak& operator=(const Espeak&) = delete;

    // Plays on espeak-ng's own sound output; a missing device only shows here, as a failed
    // synthesis.
    espeak_ng_STATUS play(const std::string& text);

    // Returns the speech as 16-bit mono samples at sample_rate().
    std::vector<std::int16_t> synthesize(const std::string& text);

    static int sample_rate();
};

// One line per installed voice: its languages (what Voice takes), its name, its file.
void print_voices(std::FILE* out);

}  // namespace say
