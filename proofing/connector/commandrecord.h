#pragma once
#include <cstdint>

// The command record carried by "nspalendi:sendcommand" and
// "nspalendi:command": 540 bytes, every word in the sender's byte order.
// The connector and whatever answers as the proofing server share the mask
// of the check word: an answer's value word counts only when the check word
// equals value ^ COMMAND_CHECK_MASK.
enum : uint32_t {
    COMMAND_MARKER_LITTLE = 0x49494949, // "IIII"
    COMMAND_MARKER_BIG = 0x4D4D4D4D,    // "MMMM"
    COMMAND_CHECK_MASK = 0xA5C3,
};

enum {
    COMMAND_RECORD_SIZE = 540,
    COMMAND_OFFSET_MARKER = 0,
    COMMAND_OFFSET_LENGTH = 4,
    COMMAND_OFFSET_TICKET = 8,
    COMMAND_OFFSET_CHECK = 16,
    COMMAND_OFFSET_VALUE = 20,
    COMMAND_OFFSET_TEXT = 24,
    COMMAND_OFFSET_PATH = 282,
    COMMAND_TEXT_SIZE = 258,
};
