// The meter codes and resource ids that billing filters accept, in the order
// that error messages list them. Header only: the fake platform's billing
// area serves the same values.
#pragma once

#include <array>
#include <string_view>

namespace vexamoor::billing {

inline constexpr std::array<std::string_view, 14> kMeterCodes = {
    "bytes",         "cache_hits", "decisions", "diarization_seconds", "documents",
    "input_tokens",  "output_tokens", "pages",  "questions",           "requests",
    "runs",          "runtime_seconds", "total_tokens", "transcription_seconds",
};

// Each a category, a colon and a name: llm (8), embedding (3), audio (2),
// automation (2), and ask, decision, document and rerank (one each).
inline constexpr std::array<std::string_view, 19> kResourceIDs = {
    "llm:chat-fast",       "llm:chat-medium",       "llm:chat-large",    "llm:code",
    "llm:reasoning",       "llm:summarize",         "llm:vision",        "llm:vision-fast",
    "embedding:small",     "embedding:large",       "embedding:multilingual",
    "audio:transcribe",    "audio:diarize",
    "automation:run",      "automation:decide",
    "ask:answer",          "decision:evaluate",     "document:parse",    "rerank:standard",
};

}  // namespace vexamoor::billing
