#pragma once

#include <string>

// Sees every line the log writer outputs: head, message, suffix and CR LF.
class LogCallbackSink
{
public:
    virtual ~LogCallbackSink() = default;
    virtual void onLogLine(const std::string &line) = 0;
};
