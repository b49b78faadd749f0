#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// What a fuzzer hands to its target, with the log silenced: the readers under test warn about
// bad input on nearly every run, and the fuzzer would spend its time writing those lines.
class FuzzInput
{
public:
    static QByteArray bytes(const uint8_t* data, size_t size);
    // For a target that reads the fuzzer's bytes as they are.
    static void silenceLog();
};
