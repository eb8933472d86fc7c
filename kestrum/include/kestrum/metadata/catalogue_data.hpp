// The table data files compiled into the library (generated from
// kestrum/metadata/*.jsonl at configure time). Internal to the catalogue.
#pragma once

#include <cstddef>

namespace kestrum::catalogue_data {

struct DataFile {
    const char* name;  // file name, e.g. "video_intro.jsonl"
    const unsigned char* data;
    std::size_t size;
};

extern const DataFile files[];
extern const std::size_t file_count;

}  // namespace kestrum::catalogue_data
