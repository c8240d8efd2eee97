/*
 * Wraps espeak-ng for this process. The constructor initializes the library and applies voice,
 * rate, volume and pitch, and the destructor terminates it. play() sends the speech to espeak-ng's
 * own sound output. synthesize() collects the samples through collect_samples into a Sink, which
 * the callback reaches through current_sink only during that call. print_voices initializes and
 * terminates espeak-ng by itself, without an Espeak object.
 */
#include "espeak.h"

#include "failure.h"
#include "wav.h"

#include <espeak-ng/speak_lib.h>

#include <cstdlib>

namespace say {

namespace {

// A null path makes espeak-ng look for its data in its default place. The error context is filled
// only on failure, and it must be cleared once its message has been read.
void initialize() {
    espeak_ng_InitializePath(nullptr);
    espeak_ng_ERROR_CONTEXT context = nullptr;
    const espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status != ENS_OK) {
        const std::string message = status_message(status, context);
        espeak_ng_ClearErrorContext(&context);
        throw Failure{kExitSpeech, "cannot initialize espeak-ng: " + message};
    }
}

// The third argument 0 sets the value absolutely rather than relative to the current one.
void set_parameter(espeak_PARAMETER parameter, int value, const char* name) {
    if (espeak_ng_SetParameter(parameter, value, 0) != ENS_OK)
        throw Failure{kExitSpeech, std::string("espeak-ng refused ") + name + " " + std::to_string(value)};
}

struct Sink {
    std::vector<std::int16_t> samples;
    bool too_long = false;
};
// espeak-ng's synth callback has no context argument of its own, so it finds its sink here.
Sink* current_sink = nullptr;

// espeak-ng calls this with each block of samples, and a null wav marks the end. Returning 1
// aborts the synthesis. too_long records why, so synthesize() reports kExitWav instead of an
// espeak-ng status. With a limit of 450, 400 samples kept and a block of 100 arriving, too_long is
// set and the 400 stay.
int collect_samples(short* wav, int count, espeak_EVENT*) {
    if (wav == nullptr || count <= 0 || current_sink == nullptr) return 0;
    if (current_sink->samples.size() + static_cast<std::size_t>(count) > kMaxWavSamples) {
        current_sink->too_long = true;
        return 1;  // stops the synthesis
    }
    current_sink->samples.insert(current_sink->samples.end(), wav, wav + count);
    return 0;
}

espeak_ng_STATUS speak(const std::string& text) {
    // Plain UTF-8 text, no SSML, no phoneme input: the PLC's message is spoken as written.
    const espeak_ng_STATUS status = espeak_ng_Synthesize(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                                         espeakCHARS_UTF8, nullptr, nullptr);
    // The size passed includes the terminating NUL. Synchronize waits until synthesis has ended,
    // so every sample has reached the callback before this returns.
    return status != ENS_OK ? status : espeak_ng_Synchronize();
}

// The languages of a voice: each a priority byte, then a name ended by NUL; an empty name ends
// the list.
std::string languages_of(const espeak_VOICE& voice) {
    std::string languages;
    // A null list also ends the loop, as does a zero priority byte at the start of an entry.
    // Entries for cs and sk give "cs,sk".
    for (const char* entry = voice.languages; entry != nullptr && *entry != '\0';) {
        const std::string name = entry + 1;
        if (name.empty()) break;
        if (!languages.empty()) languages += ',';
        languages += name;
        // Steps over the priority byte, the name and its NUL to reach the next priority byte.
        entry += 1 + name.size() + 1;
    }
    return languages;
}

}  // namespace

// espeak-ng prints its message into an in-memory stream; the message is empty if open_memstream
// fails. The buffer is complete only after fclose, and trim drops the trailing newline.
std::string status_message(espeak_ng_STATUS status, espeak_ng_ERROR_CONTEXT context) {
    char* text = nullptr;
    std::size_t length = 0;
    if (FILE* stream = open_memstream(&text, &length)) {
        espeak_ng_PrintStatusCodeMessage(status, stream, context);
        std::fclose(stream);
    }
    std::string message(text != nullptr ? trim(std::string_view(text, length)) : std::string_view());
    std::free(text);
    return message;
}

Espeak::Espeak(const Settings& settings) {
    initialize();
    // espeak-ng is initialized from here on, and a throwing constructor never reaches the
    // destructor, so the catch must terminate it.
    try {
        const espeak_ng_STATUS voice = espeak_ng_SetVoiceByName(settings.voice.c_str());
        if (voice != ENS_OK)
            throw Failure{kExitSpeech, (voice == ENS_VOICE_NOT_FOUND ? "unknown voice \"" : "cannot use voice \"") +
                                           settings.voice + "\": " + status_message(voice)};
        // A rate of 0 or a negative pitch keeps espeak-ng's own value; volume is always set.
        if (settings.rate != 0) set_parameter(espeakRATE, settings.rate, "rate");
        set_parameter(espeakVOLUME, settings.volume, "volume");
        if (settings.pitch >= 0) set_parameter(espeakPITCH, settings.pitch, "pitch");
    } catch (...) {
        espeak_ng_Terminate();
        throw;
    }
}

Espeak::~Espeak() { espeak_ng_Terminate(); }

espeak_ng_STATUS Espeak::play(const std::string& text) {
    // Output is set up again on every call, so play() and synthesize() can each pick their own
    // output on the same object.
    const auto mode = static_cast<espeak_ng_OUTPUT_MODE>(ENOUTPUT_MODE_SYNCHRONOUS | ENOUTPUT_MODE_SPEAK_AUDIO);
    const espeak_ng_STATUS status = espeak_ng_InitializeOutput(mode, 0, nullptr);
    return status != ENS_OK ? status : speak(text);
}

std::vector<std::int16_t> Espeak::synthesize(const std::string& text) {
    if (const espeak_ng_STATUS status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        status != ENS_OK)
        throw Failure{kExitSpeech, "cannot set up espeak-ng for synthesis: " + status_message(status)};
    Sink sink;
    current_sink = &sink;
    espeak_SetSynthCallback(collect_samples);
    const espeak_ng_STATUS status = speak(text);
    // Cleared before anything can throw, so that no later callback writes into the local sink once
    // it is gone.
    current_sink = nullptr;
    // Checked before the status, so an aborted synthesis is reported as too long whatever status
    // the abort produced.
    if (sink.too_long) throw Failure{kExitWav, "the text is too long for one WAV file"};
    if (status != ENS_OK) throw Failure{kExitSpeech, "espeak-ng failed: " + status_message(status)};
    return std::move(sink.samples);
}

int Espeak::sample_rate() { return espeak_ng_GetSampleRate(); }

void print_voices(std::FILE* out) {
    initialize();
    std::fprintf(out, "%-16s %-28s %s\n", "LANGUAGE", "NAME", "FILE");
    // The list is ended by a null entry. A voice without a name or identifier prints an empty
    // column.
    for (const espeak_VOICE* const* voice = espeak_ListVoices(nullptr); voice != nullptr && *voice != nullptr; ++voice) {
        const char* name = (*voice)->name != nullptr ? (*voice)->name : "";
        const char* file = (*voice)->identifier != nullptr ? (*voice)->identifier : "";
        std::fprintf(out, "%-16s %-28s %s\n", languages_of(**voice).c_str(), name, file);
    }
    espeak_ng_Terminate();
}

}  // namespace say
