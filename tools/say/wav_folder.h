// The folder of WAV files: unique names, whole files only, and only the newest kept.
#pragma once

#include "settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace say {

// WavDir, else $TMPDIR/vocator-say.
std::string wav_directory(const Settings& settings);

// Writes the samples as a new WAV file in the folder (created when missing) and returns its
// path; throws Failure when it cannot.
std::string write_wav_file(const std::string& dir, const std::vector<std::int16_t>& samples, int sample_rate);

// Of our finished WAV files only the newest `keep` stay, and part files of killed runs go.
void prune_wav_folder(const std::string& dir, int keep);

}  // namespace say
