#pragma once

#include "tools/log/relaxedvalue.h"

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>
#include <utility>

namespace vireo {
namespace logbook {

constexpr int LOGGER_MAX = 20;

// The setting a queued change carries in LogLine::type.
enum LoggerChangeKind {
    ChangeEnable = 1,
    ChangeName = 2,
    ChangePath = 3,
    ChangeLevel = 4,
    ChangeFileLine = 5,
    ChangeDisplay = 6,
    ChangeOutFile = 7,
    ChangeLimitSize = 8,
    ChangeMonthDir = 9,
    ChangeReserve = 10,
};

// One logger's settings and the writer's state of its current file. The settings read by
// logging threads (enable, level, fileline) may change while they read them.
struct LoggerRecord {
    std::string key;
    std::string name;
    std::string path = "./log/";
    RelaxedValue<std::int32_t> level = 1;
    bool display = true;
    bool outfile = true;
    bool monthdir = false;
    std::uint32_t limitsize = 100; // megabytes
    RelaxedValue<bool> enable = false;
    RelaxedValue<bool> fileline = true;
    std::int64_t reserve = 0; // keep time of files in seconds; 0 keeps them

    // Writer-thread state of the current file.
    std::int64_t fileOpenTime = 0;
    std::int64_t fileDay = 0;    // local midnight that starts the file's day
    std::int64_t fileDayEnd = 0; // local midnight that ends it
    std::uint32_t fileIndex = 0;
    std::uint64_t fileBytes = 0;
    std::FILE *file = nullptr;
    std::list<std::pair<std::int64_t, std::string>> history; // files opened in this run, oldest first
};

} // namespace logbook
} // namespace vireo
