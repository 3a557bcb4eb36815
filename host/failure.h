// Why a call failed, for the tool's second look.
//
// The module answers a refused file or a failed frame with null and says
// nothing more. The yafa command links a second copy of the same code (the
// library yafa_module_reasons, built with YAFA_FAILURE_REASONS) and, after
// the module file has refused something, makes the same call there: the
// failing check then names itself through these hooks, and the command can
// tell the user which check it was. Everywhere else (the module file, and
// the static library that tests and benchmarks use) the hooks are nothing
// at all: YAFA_FAILS(condition, ...) is the bare condition, the statement
// forms are empty, and their texts and arguments are never compiled.
//
//   if (YAFA_FAILS(size < content, "chunk DRGB of %u bytes ...", size)) return false;
//   YAFA_FAILURE_IF(anim->Mode > 4, "mode %d is not a YAFA mode", anim->Mode);
//
// The TRUNCATED forms name what the end of the file cut short ("chunk
// INFO"); the command adds where the file ends. The first reason noted
// after ClearFailureReason stands: the innermost check fails first, and the
// callers that pass its failure on note nothing.
#pragma once

#include <stdint.h>

#ifdef YAFA_FAILURE_REASONS

#include <stdarg.h>
#include <stdio.h>

// The recorder, all inline here, so that the module file holds no trace of
// it: not even an empty object of its own. One record a thread: the image
// loaders of the desktop (imagehost/) decode several animations at once on
// different threads, and each call must read the reason its own check noted.
struct FailureRecord {
    char Reason[256];
    bool Noted;
    bool Truncated;
    char Ids[4][20];
    int NextId;
};
inline thread_local FailureRecord gFailureRecord;

// Out of line and cold: the checks' own code stays as the module file has
// it, with the call on the side.
__attribute__((cold, noinline, format(printf, 2, 3))) inline void NoteFailure(bool truncated,
                                                                              const char* format, ...) {
    FailureRecord& r = gFailureRecord;
    if (r.Noted) return;
    r.Noted = true;
    r.Truncated = truncated;
    va_list args;
    va_start(args, format);
    vsnprintf(r.Reason, sizeof r.Reason, format, args);
    va_end(args);
}

inline void ClearFailureReason() {
    gFailureRecord.Noted = false;
    gFailureRecord.Truncated = false;
    gFailureRecord.Reason[0] = '\0';
}

// The reason noted since ClearFailureReason ("" when none), and whether it
// is a truncation ("chunk INFO" then stands for "chunk INFO truncated").
inline const char* FailureReason() { return gFailureRecord.Noted ? gFailureRecord.Reason : ""; }
inline bool FailureIsTruncation() { return gFailureRecord.Noted && gFailureRecord.Truncated; }

// A four-byte id as text: printable ASCII as it is, other bytes as \xNN.
// The text lives until the fourth call after this one.
__attribute__((cold, noinline)) inline const char* FailureId(const uint8_t id[4]) {
    FailureRecord& r = gFailureRecord;
    char* text = r.Ids[r.NextId];
    r.NextId = (r.NextId + 1) % 4;
    char* at = text;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = id[i];
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'')
            *at++ = (char)c;
        else
            at += snprintf(at, 5, "\\x%02X", c);
    }
    *at = '\0';
    return text;
}

#define YAFA_FAILS(condition, ...) ((condition) ? (NoteFailure(false, __VA_ARGS__), true) : false)
#define YAFA_TRUNCATED(condition, ...) ((condition) ? (NoteFailure(true, __VA_ARGS__), true) : false)
#define YAFA_FAILURE_IF(condition, ...) ((condition) ? NoteFailure(false, __VA_ARGS__) : (void)0)
#define YAFA_TRUNCATED_IF(condition, ...) ((condition) ? NoteFailure(true, __VA_ARGS__) : (void)0)
#else
#define YAFA_FAILS(condition, ...) (condition)
#define YAFA_TRUNCATED(condition, ...) (condition)
#define YAFA_FAILURE_IF(condition, ...) ((void)0)
#define YAFA_TRUNCATED_IF(condition, ...) ((void)0)
#endif
